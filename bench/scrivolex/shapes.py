#!/usr/bin/env python3
"""Writes Word documents of the shapes real documents take, each stressing one
thing a reader does per element rather than per byte: many sections (heading,
paragraphs, bullets and a small table each), many headings, many small tables,
long lists, many runs per paragraph and many footnotes.
Usage: shapes.py OUTDIR"""
import random
import sys
import zipfile
from xml.sax.saxutils import escape

from gen import RELS, W, content_types, rels, sentence

rng = random.Random(7)
CT_MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml"


def para(text, style=None, num=None, runs=1, note=None):
    ppr = ""
    if style or num is not None:
        ppr = "<w:pPr>"
        if style:
            ppr += f'<w:pStyle w:val="{style}"/>'
        if num is not None:
            ppr += f'<w:numPr><w:ilvl w:val="{num[1]}"/><w:numId w:val="{num[0]}"/></w:numPr>'
        ppr += "</w:pPr>"
    words = text.split(" ")
    step = max(1, len(words) // runs)
    body = ""
    for i in range(0, len(words), step):
        b = "<w:b/>" if (i // step) % 3 == 1 else ""
        body += f'<w:r><w:rPr>{b}<w:sz w:val="22"/></w:rPr><w:t xml:space="preserve">{escape(" ".join(words[i:i + step]))} </w:t></w:r>'
    if note is not None:
        body += f'<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="{note}"/></w:r>'
    return f"<w:p>{ppr}{body}</w:p>"


def table(rows, cols):
    cell = '<w:tc><w:tcPr><w:tcW w:w="1500" w:type="dxa"/></w:tcPr>{}</w:tc>'
    trs = "".join("<w:tr>" + "".join(cell.format(para(sentence(2))) for _ in range(cols)) + "</w:tr>" for _ in range(rows))
    grid = '<w:gridCol w:w="1500"/>' * cols
    return f'<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tblGrid>{grid}</w:tblGrid>{trs}</w:tbl>'


def level(i):
    fmt, text = ("bullet", "•") if i % 2 == 0 else ("decimal", "%" + str(i + 1) + ".")
    return f'<w:lvl w:ilvl="{i}"><w:start w:val="1"/><w:numFmt w:val="{fmt}"/><w:lvlText w:val="{text}"/></w:lvl>'


def write(path, body, notes=()):
    styles = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="{W}">'
              '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>' +
              "".join(f'<w:style w:type="paragraph" w:styleId="Heading{i}"><w:name w:val="heading {i}"/><w:basedOn w:val="Normal"/>'
                      f'<w:pPr><w:outlineLvl w:val="{i - 1}"/></w:pPr></w:style>' for i in range(1, 4)) +
              '</w:styles>')
    numbering = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering xmlns:w="{W}">'
                 '<w:abstractNum w:abstractNumId="0">' +
                 "".join(level(i) for i in range(3)) +
                 '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}" xmlns:r="{RELS}">'
                f'<w:body>{body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>')
    parts = [("word/document.xml", document, f"{CT_MAIN}.document.main+xml", None),
             ("word/styles.xml", styles, f"{CT_MAIN}.styles+xml", "styles"),
             ("word/numbering.xml", numbering, f"{CT_MAIN}.numbering+xml", "numbering")]
    if notes:
        fn = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:footnotes xmlns:w="{W}">' +
              "".join(f'<w:footnote w:id="{i}">{para(t)}</w:footnote>' for i, t in notes) + "</w:footnotes>")
        parts.append(("word/footnotes.xml", fn, f"{CT_MAIN}.footnotes+xml", "footnotes"))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types([("/" + p, t) for p, _, t, _ in parts]))
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")]))
        z.writestr("word/_rels/document.xml.rels",
                   rels([(f"rId{i + 2}", r, p.split("/")[1]) for i, (p, _, _, r) in enumerate(parts) if r]))
        for p, text, _, _ in parts:
            z.writestr(p, text)


def sections(n=700):
    out = []
    for s in range(n):
        out.append(para(f"Section {s + 1} " + sentence(3), style="Heading1" if s % 10 == 0 else "Heading2"))
        out += [para(sentence(rng.randint(10, 25))) for _ in range(12)]
        out += [para(sentence(6), num=(1, 0)) for _ in range(3)]
        out.append(table(6, 5))
    return "".join(out)


SHAPES = {
    "sections": lambda: (sections(), ()),
    "headings": lambda: ("".join(para(sentence(4), style=f"Heading{1 + i % 3}") + para(sentence(8)) for i in range(8000)), ()),
    "tables": lambda: ("".join(table(3, 3) + para(sentence(5)) for _ in range(2500)), ()),
    "lists": lambda: ("".join(para(sentence(8), num=(1, i % 3)) for i in range(15000)), ()),
    "runs": lambda: ("".join(para(sentence(60), runs=60) for _ in range(2500)), ()),
    "footnotes": lambda: ("".join(para(sentence(20), note=i + 1) for i in range(4000)),
                          [(i + 1, sentence(12)) for i in range(4000)]),
}

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for name, make in SHAPES.items():
        body, notes = make()
        write(f"{out}/shape-{name}.docx", body, notes)
