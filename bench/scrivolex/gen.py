#!/usr/bin/env python3
"""Writes the benchmark documents by writing their XML parts directly:
a ~3 MB docx of 5,000 paragraphs and 50 tables, and xlsx files of 200,000
and 1,000,000 cells in the usual shared-strings form."""
import random
import sys
import zipfile
from xml.sax.saxutils import escape

RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"

rng = random.Random(42)
SYLLABLES = ["ka", "lo", "ri", "men", "tas", "vu", "dor", "pel", "quin", "sa", "te", "bra", "nox", "li", "gor", "ze"]


def word():
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4)))


def sentence(n):
    return " ".join(word() for _ in range(n))


def content_types(overrides):
    o = "".join(f'<Override PartName="{p}" ContentType="{t}"/>' for p, t in overrides)
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="{CT}">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            f'<Default Extension="xml" ContentType="application/xml"/>{o}</Types>')


def rels(items):
    r = "".join(f'<Relationship Id="{i}" Type="{RELS}/{t}" Target="{target}"/>' for i, t, target in items)
    return f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="{PKG_RELS}">{r}</Relationships>'


def docx(path):
    parts = []
    # Run properties as a word processor writes them.
    base = '<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Times New Roman"/><w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-GB"/>'
    run_props = [f'<w:rPr>{base}</w:rPr>', f'<w:rPr><w:b/>{base}</w:rPr>', f'<w:rPr><w:i/>{base}</w:rPr>']
    for i in range(5000):
        if i % 100 == 0:
            # a table every 100 paragraphs: 50 tables of 20 rows x 5 cells
            rows = []
            for _ in range(20):
                cells = "".join(f'<w:tc><w:tcPr><w:tcW w:w="1800" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>{escape(sentence(3))}</w:t></w:r></w:p></w:tc>' for _ in range(5))
                rows.append(f"<w:tr>{cells}</w:tr>")
            parts.append('<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tblGrid>' +
                         '<w:gridCol w:w="1800"/>' * 5 + "</w:tblGrid>" + "".join(rows) + "</w:tbl>")
        runs = "".join(f'<w:r w:rsidR="00A1B2C3">{rng.choice(run_props)}<w:t xml:space="preserve">{escape(sentence(rng.randint(8, 30)))} </w:t></w:r>'
                       for _ in range(rng.randint(6, 18)))
        style = '<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>' if i % 250 == 0 else '<w:pPr><w:spacing w:after="120"/></w:pPr>'
        parts.append(f'<w:p w:rsidR="00A1B2C3" w:rsidRDefault="00A1B2C3">{style}{runs}</w:p>')
    body = "".join(parts)
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}" xmlns:r="{RELS}">'
                f'<w:body>{body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>')
    styles = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="{W}">'
              '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
              '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/></w:style>'
              '</w:styles>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types([
            ("/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"),
            ("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml")]))
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")]))
        z.writestr("word/_rels/document.xml.rels", rels([("rId1", "styles", "styles.xml")]))
        z.writestr("word/document.xml", document)
        z.writestr("word/styles.xml", styles)


def col_name(c):
    s = ""
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def xlsx(path, cells):
    cols = 10
    rows = cells // cols
    strings = [sentence(rng.randint(1, 3)) for _ in range(max(1000, cells // 20))]
    out = []
    for r in range(1, rows + 1):
        cs = []
        for c in range(1, cols + 1):
            ref = f"{col_name(c)}{r}"
            k = c % 4
            if k == 0:
                cs.append(f'<c r="{ref}" t="s"><v>{rng.randrange(len(strings))}</v></c>')
            elif k == 1:
                cs.append(f'<c r="{ref}"><v>{rng.randint(0, 100000)}</v></c>')
            elif k == 2:
                cs.append(f'<c r="{ref}" s="1"><v>{rng.random() * 1000:.4f}</v></c>')
            else:
                cs.append(f'<c r="{ref}" s="2"><v>{rng.randint(36000, 46000)}</v></c>')
        out.append(f'<row r="{r}" spans="1:{cols}">{"".join(cs)}</row>')
    sheet = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="{S}" xmlns:r="{RELS}">'
             f'<dimension ref="A1:{col_name(cols)}{rows}"/><sheetData>{"".join(out)}</sheetData></worksheet>')
    sst = "".join(f"<si><t>{escape(s)}</t></si>" for s in strings)
    sst = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="{S}" count="{len(strings)}" uniqueCount="{len(strings)}">{sst}</sst>'
    styles = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns="{S}">'
              '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
              '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="4" applyNumberFormat="1"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>')
    workbook = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="{S}" xmlns:r="{RELS}">'
                '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types([
            ("/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"),
            ("/xl/worksheets/sheet1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"),
            ("/xl/sharedStrings.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"),
            ("/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml")]))
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        z.writestr("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml"),
                                                       ("rId2", "sharedStrings", "sharedStrings.xml"),
                                                       ("rId3", "styles", "styles.xml")]))
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/sharedStrings.xml", sst)
        z.writestr("xl/styles.xml", styles)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    docx(f"{out}/bench.docx")
    xlsx(f"{out}/bench-200k.xlsx", 200_000)
    xlsx(f"{out}/bench-1m.xlsx", 1_000_000)
