#!/usr/bin/env python3
"""Writes long.docx for the PDF benchmark by writing its XML parts directly:
about 35 pages of headings at three sizes, justified paragraphs, tables of
five columns and a section set in two columns, so that LibreOffice's PDF of it
has the layouts the PDF reader must take apart."""
import random
import sys
import zipfile
from xml.sax.saxutils import escape

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
rng = random.Random(7)
SYL = ["ka", "lo", "ri", "men", "tas", "vu", "dor", "pel", "quin", "sa", "te", "bra", "nox", "li", "gor", "ze"]


def word():
    return "".join(rng.choice(SYL) for _ in range(rng.randint(1, 4)))


def sentence(n):
    return " ".join(word() for _ in range(n))


def para(text, style=None, jc=None):
    ppr = ""
    if style or jc:
        ppr = "<w:pPr>" + (f'<w:pStyle w:val="{style}"/>' if style else "") + (f'<w:jc w:val="{jc}"/>' if jc else "") + "</w:pPr>"
    return f'<w:p>{ppr}<w:r><w:t xml:space="preserve">{escape(text)}</w:t></w:r></w:p>'


def table(rows, cols):
    trs = "".join("<w:tr>" + "".join(f'<w:tc><w:tcPr><w:tcW w:w="1800" w:type="dxa"/></w:tcPr>{para(word())}</w:tc>'
                                     for _ in range(cols)) + "</w:tr>" for _ in range(rows))
    return ('<w:tbl><w:tblPr><w:tblW w:w="9000" w:type="dxa"/></w:tblPr><w:tblGrid>' + '<w:gridCol w:w="1800"/>' * cols +
            "</w:tblGrid>" + trs + "</w:tbl>")


def style(sid, name, size, bold):
    rpr = f'<w:rPr>{"<w:b/>" if bold else ""}<w:sz w:val="{size}"/></w:rPr>'
    return (f'<w:style w:type="paragraph" w:styleId="{sid}"><w:name w:val="{name}"/><w:basedOn w:val="Normal"/>'
            f'<w:pPr><w:spacing w:before="240" w:after="120"/></w:pPr>{rpr}</w:style>')


def main(path):
    body = []
    for chapter in range(1, 17):
        body.append(para(f"Chapter {chapter} {sentence(3)}", "Heading1"))
        for section in range(1, 4):
            body.append(para(f"Section {chapter}.{section} {sentence(2)}", "Heading2"))
            for _ in range(3):
                body.append(para(sentence(rng.randint(40, 90)) + ".", jc="both"))
            body.append(para(f"Detail {sentence(2)}", "Heading3"))
            body.append(para(sentence(rng.randint(30, 60)) + "."))
        body.append(table(8, 5))
    # The last part in two columns: the section break ends the one-column part.
    body.append(f'<w:p><w:pPr><w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:cols w:num="1"/></w:sectPr></w:pPr></w:p>')
    for _ in range(12):
        body.append(para(sentence(rng.randint(40, 80)) + ".", jc="both"))
    sect = '<w:sectPr><w:type w:val="continuous"/><w:pgSz w:w="11906" w:h="16838"/><w:cols w:num="2" w:space="567"/></w:sectPr>'
    document = f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{W}" xmlns:r="{RELS}"><w:body>{"".join(body)}{sect}</w:body></w:document>'
    styles = (f'<?xml version="1.0" encoding="UTF-8"?><w:styles xmlns:w="{W}">'
              '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
              '<w:pPr><w:spacing w:after="120"/></w:pPr><w:rPr><w:sz w:val="22"/></w:rPr></w:style>' +
              style("Heading1", "heading 1", 36, True) + style("Heading2", "heading 2", 28, True) +
              style("Heading3", "heading 3", 22, True) + "</w:styles>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   f'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="{CT}">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
                   '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{RELS}/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/_rels/document.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{RELS}/styles" Target="styles.xml"/></Relationships>')
        z.writestr("word/document.xml", document)
        z.writestr("word/styles.xml", styles)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "long.docx")
