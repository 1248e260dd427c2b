#!/usr/bin/env python3
"""Writes one small probe document per construct of the construct table
(judge.py): minimal Word, Excel and PowerPoint packages shaped as the
applications save them, each holding one construct with words that the
judge looks for. The PowerPoint probes take their slide master, layout and
theme from a corpus file (tests/corpus/pptx/pypptx-txt-text.pptx).
Usage: probes.py OUTDIR"""
import struct
import sys
import zipfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
PPTX_BASE = HERE.parent.parent / "tests/corpus/pptx/pypptx-txt-text.pptx"

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
C = "http://schemas.openxmlformats.org/drawingml/2006/chart"
M = "http://schemas.openxmlformats.org/officeDocument/2006/math"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture"
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"
DGM = "http://schemas.openxmlformats.org/drawingml/2006/diagram"
DSP = "http://schemas.microsoft.com/office/drawing/2008/diagram"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"
A14 = "http://schemas.microsoft.com/office/drawing/2010/main"
V = "urn:schemas-microsoft-com:vml"
XML = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
CT = "application/vnd.openxmlformats-officedocument."


def png_1x1():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


def rels(items):
    out = XML + f'<Relationships xmlns="{PKG_RELS}">'
    for rid, kind, target, *ext in items:
        mode = ' TargetMode="External"' if ext else ""
        kind = kind if kind.startswith("http") else f"{R}/{kind}"
        out += f'<Relationship Id="{rid}" Type="{kind}" Target="{target}"{mode}/>'
    return out + "</Relationships>"


def content_types(overrides, defaults=()):
    out = (XML + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
           '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
           '<Default Extension="xml" ContentType="application/xml"/>'
           '<Default Extension="png" ContentType="image/png"/>')
    for ext, kind in defaults:
        out += f'<Default Extension="{ext}" ContentType="{kind}"/>'
    for name, kind in overrides:
        out += f'<Override PartName="/{name}" ContentType="{kind}"/>'
    return out + "</Types>"


def write_zip(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def chart_xml(title, categories, series, kind="barChart"):
    """series: [(name, values, formatCode)]"""
    cats = "".join(f'<c:pt idx="{i}"><c:v>{c}</c:v></c:pt>' for i, c in enumerate(categories))
    sers = ""
    for k, (name, values, fmt) in enumerate(series):
        pts = "".join(f'<c:pt idx="{i}"><c:v>{v}</c:v></c:pt>' for i, v in enumerate(values))
        bar = '<c:invertIfNegative val="0"/>' if kind == "barChart" else ""
        sers += (f'<c:ser><c:idx val="{k}"/><c:order val="{k}"/><c:tx><c:strRef><c:f>Sheet1!${chr(66 + k)}$1</c:f>'
                 f'<c:strCache><c:ptCount val="1"/><c:pt idx="0"><c:v>{name}</c:v></c:pt></c:strCache></c:strRef></c:tx>{bar}'
                 f'<c:cat><c:strRef><c:f>Sheet1!$A$2:$A${1 + len(categories)}</c:f><c:strCache>'
                 f'<c:ptCount val="{len(categories)}"/>{cats}</c:strCache></c:strRef></c:cat>'
                 f'<c:val><c:numRef><c:f>Sheet1!${chr(66 + k)}$2:${chr(66 + k)}${1 + len(values)}</c:f><c:numCache>'
                 f'<c:formatCode>{fmt}</c:formatCode><c:ptCount val="{len(values)}"/>{pts}</c:numCache></c:numRef></c:val></c:ser>')
    bar_dir = '<c:barDir val="col"/><c:grouping val="clustered"/>' if kind == "barChart" else ""
    return (XML + f'<c:chartSpace xmlns:c="{C}" xmlns:a="{A}" xmlns:r="{R}"><c:chart>'
            f'<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>{title}</a:t></a:r></a:p></c:rich></c:tx><c:overlay val="0"/></c:title>'
            f'<c:autoTitleDeleted val="0"/><c:plotArea><c:layout/><c:{kind}>{bar_dir}<c:varyColors val="0"/>{sers}'
            f'<c:axId val="1"/><c:axId val="2"/></c:{kind}>'
            '<c:catAx><c:axId val="1"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/>'
            '<c:axPos val="b"/><c:crossAx val="2"/></c:catAx>'
            '<c:valAx><c:axId val="2"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/>'
            '<c:axPos val="l"/><c:crossAx val="1"/></c:valAx></c:plotArea><c:plotVisOnly val="1"/></c:chart></c:chartSpace>')


# ---- Word ----

def wp(inner, ppr=""):
    return f"<w:p>{f'<w:pPr>{ppr}</w:pPr>' if ppr else ''}{inner}</w:p>"


def wr(text, rpr=""):
    return f'<w:r>{f"<w:rPr>{rpr}</w:rPr>" if rpr else ""}<w:t xml:space="preserve">{text}</w:t></w:r>'


def wpart(root, inner):
    return (XML + f'<w:{root} xmlns:w="{W}" xmlns:r="{R}" xmlns:wp="{WP}" xmlns:a="{A}" xmlns:pic="{PIC}" '
            f'xmlns:m="{M}" xmlns:mc="{MC}" xmlns:wps="{WPS}" xmlns:v="{V}" xmlns:c="{C}" mc:Ignorable="wps">{inner}</w:{root}>')


WORD_PARTS = {  # part -> (relationship type, content type)
    "styles.xml": ("styles", CT + "wordprocessingml.styles+xml"),
    "numbering.xml": ("numbering", CT + "wordprocessingml.numbering+xml"),
    "footnotes.xml": ("footnotes", CT + "wordprocessingml.footnotes+xml"),
    "endnotes.xml": ("endnotes", CT + "wordprocessingml.endnotes+xml"),
    "comments.xml": ("comments", CT + "wordprocessingml.comments+xml"),
    "header1.xml": ("header", CT + "wordprocessingml.header+xml"),
    "header2.xml": ("header", CT + "wordprocessingml.header+xml"),
    "footer1.xml": ("footer", CT + "wordprocessingml.footer+xml"),
    "charts/chart1.xml": ("chart", CT + "drawingml.chart+xml"),
}

STYLES = wpart("styles", '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>' + "".join(
    f'<w:style w:type="paragraph" w:styleId="Heading{i}"><w:name w:val="heading {i}"/><w:basedOn w:val="Normal"/>'
    f'<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:outlineLvl w:val="{i - 1}"/></w:pPr>'
    f'<w:rPr><w:b/><w:sz w:val="{36 - 4 * i}"/></w:rPr></w:style>' for i in range(1, 4)))


def docx(path, body, parts=None, rel_items=(), sect=""):
    """parts: name under word/ -> XML; each gets its relationship (rIdN) unless it is media."""
    parts = dict(parts or {})
    parts.setdefault("styles.xml", STYLES)
    doc_rels = list(rel_items)
    overrides = [("word/document.xml", CT + "wordprocessingml.document.main+xml")]
    for k, name in enumerate(parts):
        if name in WORD_PARTS:
            kind, ctype = WORD_PARTS[name]
            overrides.append(("word/" + name, ctype))
            if kind not in ("header", "footer", "chart"):  # these are referenced by their rId
                doc_rels.append((f"rIdP{k}", kind, name))
    files = {
        "[Content_Types].xml": content_types(overrides),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml")]),
        "word/document.xml": wpart("document", f"<w:body>{body}<w:sectPr>{sect}<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                                               "</w:sectPr></w:body>"),
        "word/_rels/document.xml.rels": rels(doc_rels),
    }
    for name, data in parts.items():
        files["word/" + name] = data
    write_zip(path, files)


def inline_drawing(graphic, did, descr=""):
    return (f'<w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="952500" cy="952500"/>'
            f'<wp:docPr id="{did}" name="Object {did}" descr="{descr}"/><a:graphic>{graphic}</a:graphic></wp:inline></w:drawing></w:r>')


def word_probes(out):
    docx(out / "w-headings.docx",
         wp(wr("Alpha Head"), '<w:pStyle w:val="Heading1"/>') + wp(wr("Intro words.")) +
         wp(wr("Beta Head"), '<w:pStyle w:val="Heading2"/>') + wp(wr("More words.")) +
         wp(wr("Gamma Head"), '<w:pStyle w:val="Heading3"/>') + wp(wr("Last words.")))

    docx(out / "w-emphasis.docx",
         wp(wr("Plain ") + wr("Boldword", "<w:b/>") + wr(" and ") + wr("Italword", "<w:i/>") + wr(" and ") +
            wr("Strikeword", "<w:strike/>") + wr(" and ") +
            wr("Codeword", '<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New" w:cs="Courier New"/>') + wr(" end.")))

    field = ('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> HYPERLINK '
             '"https://example.com/field" </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>' +
             wr("Field", '<w:rStyle w:val="Hyperlink"/>') + wr(" link", '<w:rStyle w:val="Hyperlink"/>') +
             '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
    docx(out / "w-links.docx",
         wp(wr("See ") + '<w:hyperlink r:id="rIdL1">' + wr("Simple link") + "</w:hyperlink>" + wr(".")) +
         wp(wr("See ") + '<w:hyperlink r:id="rIdL2">' + wr("Multi", "<w:b/>") + wr(" run") + wr(" link", "<w:i/>") +
            "</w:hyperlink>" + wr(".")) +
         wp(wr("See ") + field + wr(".")),
         rel_items=[("rIdL1", "hyperlink", "https://example.com/simple", True),
                    ("rIdL2", "hyperlink", "https://example.com/multi", True)])

    def lvl(i, fmt, text, start=1):
        return (f'<w:lvl w:ilvl="{i}"><w:start w:val="{start}"/><w:numFmt w:val="{fmt}"/><w:lvlText w:val="{text}"/>'
                f'<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="{720 * (i + 1)}" w:hanging="360"/></w:pPr></w:lvl>')

    def item(num, ilvl, text):
        return wp(wr(text), f'<w:numPr><w:ilvl w:val="{ilvl}"/><w:numId w:val="{num}"/></w:numPr>')

    numbering = wpart("numbering",
                      '<w:abstractNum w:abstractNumId="0"><w:multiLevelType w:val="hybridMultilevel"/>' +
                      lvl(0, "decimal", "%1.", 3) + lvl(1, "bullet", "\u2022") + '</w:abstractNum>'
                      '<w:abstractNum w:abstractNumId="1"><w:multiLevelType w:val="singleLevel"/>' +
                      lvl(0, "chineseCounting", "%1\u3001") + '</w:abstractNum>'
                      '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
                      '<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>')
    docx(out / "w-lists.docx",
         wp(wr("Steps:")) + item(1, 0, "Third item") + item(1, 1, "Nested bullet") + item(1, 0, "Fourth item") +
         wp(wr("After the list.")), {"numbering.xml": numbering})
    docx(out / "w-chinese.docx",
         wp(wr("Items:")) + item(2, 0, "\u7532\u9879\u5185\u5bb9") + item(2, 0, "\u4e59\u9879\u5185\u5bb9") +
         wp(wr("After the list.")), {"numbering.xml": numbering})

    def tc(text, tcpr=""):
        return f'<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/>{tcpr}</w:tcPr>{wp(wr(text) if text else "")}</w:tc>'

    def tbl(rows, cols):
        grid = '<w:gridCol w:w="2000"/>' * cols
        return (f'<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>{grid}</w:tblGrid>' +
                "".join(f"<w:tr>{r}</w:tr>" for r in rows) + "</w:tbl>")

    docx(out / "w-table.docx",
         wp(wr("Fruit table:")) + tbl([tc("Name") + tc("Qty"), tc("Apple") + tc("3"), tc("Pear") + tc("5")], 2) +
         wp(wr("After.")))
    docx(out / "w-merged.docx",
         tbl([tc("Wide cell", '<w:gridSpan w:val="2"/>') + tc("Third"),
              tc("Tall cell", '<w:vMerge w:val="restart"/>') + tc("B2") + tc("C2"),
              tc("", "<w:vMerge/>") + tc("B3") + tc("C3")], 3) + wp(wr("After.")))

    sep = '<w:{0} w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:{0}>' \
          '<w:{0} w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:{0}>'
    docx(out / "w-notes.docx",
         wp(wr("Noted sentence") + '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>' +
            wr(" and endnoted") + '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:endnoteReference w:id="1"/></w:r>' +
            wr(".")),
         {"footnotes.xml": wpart("footnotes", sep.format("footnote") + '<w:footnote w:id="1">' +
                                 wp('<w:r><w:footnoteRef/></w:r>' + wr(" Footnote body text.")) + "</w:footnote>"),
          "endnotes.xml": wpart("endnotes", sep.format("endnote") + '<w:endnote w:id="1">' +
                                wp('<w:r><w:endnoteRef/></w:r>' + wr(" Endnote body text.")) + "</w:endnote>")})

    docx(out / "w-comments.docx",
         wp('<w:commentRangeStart w:id="0"/>' + wr("Commented claim") + '<w:commentRangeEnd w:id="0"/>'
            '<w:r><w:commentReference w:id="0"/></w:r>' + wr(" stands.")) + wp(wr("Next paragraph.")),
         {"comments.xml": wpart("comments", '<w:comment w:id="0" w:author="Annika" w:date="2024-01-01T00:00:00Z" w:initials="A">' +
                                wp('<w:r><w:annotationRef/></w:r>' + wr("Remark body text.")) + "</w:comment>")})

    docx(out / "w-tracked.docx",
         wp(wr("Keep this ") + '<w:ins w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z">' + wr("insertedword ") + "</w:ins>" +
            '<w:del w:id="2" w:author="B" w:date="2024-01-01T00:00:00Z"><w:r><w:delText xml:space="preserve">deletedword </w:delText>'
            "</w:r></w:del>" + wr("sentence.")))

    box = wp(wr("Boxed words"))
    textbox = ('<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor distT="0" distB="0" distL="114300" '
               'distR="114300" simplePos="0" relativeHeight="1" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
               '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
               '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
               '<wp:extent cx="1828800" cy="457200"/><wp:wrapSquare wrapText="bothSides"/><wp:docPr id="5" name="Text Box 5"/>'
               '<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
               '<wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1828800" cy="457200"/></a:xfrm>'
               f'<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>{box}</w:txbxContent>'
               '</wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>'
               '<mc:Fallback><w:pict><v:shape id="Text Box 5" style="width:144pt;height:36pt" type="#_x0000_t202">'
               f'<v:textbox><w:txbxContent>{box}</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>'
               '</mc:AlternateContent></w:r>')
    docx(out / "w-textbox.docx", wp(wr("Anchor paragraph.") + textbox) + wp(wr("Next paragraph.")))

    docx(out / "w-headfoot.docx", wp(wr("Body words.")),
         {"header1.xml": wpart("hdr", wp(wr("Pagetop words"))), "header2.xml": wpart("hdr", wp(wr("Pagetop words"))),
          "footer1.xml": wpart("ftr", wp(wr("Pagebottom words")))},
         [("rIdH1", "header", "header1.xml"), ("rIdH2", "header", "header2.xml"), ("rIdF1", "footer", "footer1.xml")],
         '<w:headerReference w:type="default" r:id="rIdH1"/><w:headerReference w:type="first" r:id="rIdH2"/>'
         '<w:footerReference w:type="default" r:id="rIdF1"/><w:titlePg/>')

    pic = (f'<a:graphicData uri="{PIC}"><pic:pic><pic:nvPicPr><pic:cNvPr id="7" name="image1.png" descr="Alt text words"/>'
           '<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rIdI1"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
           '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="952500" cy="952500"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/>'
           '</a:prstGeom></pic:spPr></pic:pic></a:graphicData>')
    docx(out / "w-image.docx", wp(wr("Picture: ")) + wp(inline_drawing(pic, 7, "Alt text words")),
         {"media/image1.png": png_1x1()}, [("rIdI1", "image", "media/image1.png")])

    frac = ("<m:oMath><m:f><m:num><m:r><m:t>a+b</m:t></m:r></m:num><m:den><m:r><m:t>c</m:t></m:r></m:den></m:f>"
            "<m:r><m:t>=</m:t></m:r><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup>"
            "</m:oMath>")
    docx(out / "w-equation.docx", wp(wr("The ratio ") + frac + wr(" holds.")))

    chart = f'<a:graphicData uri="{C}"><c:chart r:id="rIdC1"/></a:graphicData>'
    docx(out / "w-numfmt.docx", wp(wr("Shares by quarter:")) + wp(inline_drawing(chart, 8)),
         {"charts/chart1.xml": chart_xml("Share Chart", ["Q1"], [("Share", ["0.3915"], "0.0%"),
                                                                 ("Amount", ["1234.5"], "#,##0"),
                                                                 ("Rate", ["2.675"], "0.00")])},
         [("rIdC1", "chart", "charts/chart1.xml")])


# ---- Excel ----

def col_name(i):
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(65 + r) + s
    return s


def cell(ref, value, style=0, formula=None):
    st = f' s="{style}"' if style else ""
    if isinstance(value, str):
        return f'<c r="{ref}" t="inlineStr"{st}><is><t>{value}</t></is></c>'
    f = f"<f>{formula}</f>" if formula else ""
    return f'<c r="{ref}"{st}>{f}<v>{value}</v></c>'


def sheet_xml(rows, merges=(), cols="", hidden_rows=(), drawing=None):
    """rows: list of lists of (value, style) or value; None leaves a cell out."""
    out = XML + f'<worksheet xmlns="{S}" xmlns:r="{R}"><sheetData>'
    for r, row in enumerate(rows, 1):
        hidden = ' hidden="1"' if r in hidden_rows else ""
        cells = ""
        for c, v in enumerate(row):
            if v is None:
                continue
            value, style, formula = (v + (None,) * 3)[:3] if isinstance(v, tuple) else (v, 0, None)
            cells += cell(f"{col_name(c)}{r}", value, style, formula)
        out += f'<row r="{r}"{hidden}>{cells}</row>'
    out += "</sheetData>"
    if merges:
        out += f'<mergeCells count="{len(merges)}">' + "".join(f'<mergeCell ref="{m}"/>' for m in merges) + "</mergeCells>"
    if drawing:
        out += f'<drawing r:id="{drawing}"/>'
    if cols:
        out = out.replace("<sheetData>", f"<cols>{cols}</cols><sheetData>", 1)
    return out + "</worksheet>"


XLSX_STYLES = (XML + f'<styleSheet xmlns="{S}"><numFmts count="2"><numFmt numFmtId="164" formatCode="0.0%"/>'
               '<numFmt numFmtId="165" formatCode="yyyy\\-mm\\-dd"/></numFmts>'
               '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
               '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
               '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
               '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
               '<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
               '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
               '<xf numFmtId="3" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
               '<xf numFmtId="2" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
               '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
               '</styleSheet>')


def xlsx(path, sheets, extra=None, sheet_rels=None):
    """sheets: [(name, xml, state)]; extra: more parts with their content types; sheet_rels: index -> rels XML."""
    overrides = [("xl/workbook.xml", CT + "spreadsheetml.sheet.main+xml"),
                 ("xl/styles.xml", CT + "spreadsheetml.styles+xml")]
    book = XML + f'<workbook xmlns="{S}" xmlns:r="{R}"><sheets>'
    book_rels = [("rIdS", "styles", "styles.xml")]
    files = {"xl/styles.xml": XLSX_STYLES}
    for i, (name, xml, state) in enumerate(sheets, 1):
        st = f' state="{state}"' if state else ""
        book += f'<sheet name="{name}" sheetId="{i}"{st} r:id="rId{i}"/>'
        book_rels.append((f"rId{i}", "worksheet", f"worksheets/sheet{i}.xml"))
        overrides.append((f"xl/worksheets/sheet{i}.xml", CT + "spreadsheetml.worksheet+xml"))
        files[f"xl/worksheets/sheet{i}.xml"] = xml
    book += "</sheets></workbook>"
    for name, (data, ctype) in (extra or {}).items():
        files[name] = data
        if ctype:
            overrides.append((name, ctype))
    for i, data in (sheet_rels or {}).items():
        files[f"xl/worksheets/_rels/sheet{i}.xml.rels"] = data
    files["[Content_Types].xml"] = content_types(overrides)
    files["_rels/.rels"] = rels([("rId1", "officeDocument", "xl/workbook.xml")])
    files["xl/workbook.xml"] = book
    files["xl/_rels/workbook.xml.rels"] = rels(book_rels)
    write_zip(path, files)


def excel_probes(out):
    xlsx(out / "x-sheets.xlsx", [("First Sheet", sheet_xml([["Name", "Note"], ["Firstsheetword", "one"]]), None),
                                 ("Second Sheet", sheet_xml([["Name", "Note"], ["Secondsheetword", "two"]]), None)])
    xlsx(out / "x-numfmt.xlsx", [("Formats", sheet_xml([["Share", (0.3915, 1)], ["Amount", (1234.5, 2)],
                                                        ["Rate", (2.675, 3)], ["Day", (45292, 4)]]), None)])
    xlsx(out / "x-formula.xlsx", [("Sums", sheet_xml([["First", 123], ["Second", 456], ["Total", (579, 0, "SUM(B1:B2)")]]), None)])
    xlsx(out / "x-merged.xlsx", [("Merged", sheet_xml([["Merged title", None, "Third"], ["Left", "Right", "C2"]],
                                                      merges=["A1:B1"]), None)])
    xlsx(out / "x-hidden.xlsx",
         [("Shown", sheet_xml([["Visibleword", "Next", "Hiddencolword"], ["Row two", "B2", "C2"], ["Hiddenrowword", "B3", "C3"],
                               ["Row four", "B4", "C4"]],
                              cols='<col min="3" max="3" width="9" hidden="1" customWidth="1"/>', hidden_rows=(3,)), None),
          ("Secret", sheet_xml([["Name", "Note"], ["Hiddensheetword", "kept"]]), "hidden")])
    rows = [["Id", "Amount", "Label"]] + [[i, i * 3 + 0.5, f"Item{i}"] for i in range(1, 20001)]
    xlsx(out / "x-huge.xlsx", [("Big", sheet_xml(rows), None)])
    drawing = (XML + f'<xdr:wsDr xmlns:xdr="{XDR}" xmlns:a="{A}" xmlns:r="{R}" xmlns:c="{C}"><xdr:twoCellAnchor>'
               '<xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>'
               '<xdr:to><xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>15</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>'
               '<xdr:graphicFrame macro=""><xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="Chart 1"/><xdr:cNvGraphicFramePr/>'
               '</xdr:nvGraphicFramePr><xdr:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm><a:graphic>'
               f'<a:graphicData uri="{C}"><c:chart r:id="rId1"/></a:graphicData></a:graphic></xdr:graphicFrame>'
               '<xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>')
    xlsx(out / "x-chart.xlsx",
         [("Sheet1", sheet_xml([["Quarter", "Revenue"], ["Q1", 10], ["Q2", 20], ["Q3", 30]], drawing="rIdD"), None)],
         {"xl/drawings/drawing1.xml": (drawing, CT + "drawing+xml"),
          "xl/drawings/_rels/drawing1.xml.rels": (rels([("rId1", "chart", "../charts/chart1.xml")]), None),
          "xl/charts/chart1.xml": (chart_xml("Sales Chart", ["Q1", "Q2", "Q3"], [("Revenue", ["10", "20", "30"], "General")]),
                                   CT + "drawingml.chart+xml")},
         {1: rels([("rIdD", "drawing", "../drawings/drawing1.xml")])})


# ---- PowerPoint ----

def sp(sid, text_paras, x, y, cx=3000000, cy=600000, ph=None):
    nvpr = f'<p:ph type="{ph}"/>' if ph else ""
    paras = "".join(p if p.startswith("<a:p>") else f'<a:p><a:r><a:rPr lang="en-US"/><a:t>{p}</a:t></a:r></a:p>'
                    for p in text_paras)
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{sid}" name="Shape {sid}"/><p:cNvSpPr/><p:nvPr>{nvpr}</p:nvPr></p:nvSpPr>'
            f'<p:spPr><a:xfrm><a:off x="{x}" y="{y}"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/>'
            f'</a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>{paras}</p:txBody></p:sp>')


def title(text):
    return sp(2, [text], 457200, 200000, 8229600, 900000, ph="title")


def frame(fid, name, graphic_data, x=457200, y=1500000, cx=6000000, cy=2000000):
    return (f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{fid}" name="{name}"/><p:cNvGraphicFramePr/><p:nvPr/>'
            f'</p:nvGraphicFramePr><p:xfrm><a:off x="{x}" y="{y}"/><a:ext cx="{cx}" cy="{cy}"/></p:xfrm>'
            f'<a:graphic>{graphic_data}</a:graphic></p:graphicFrame>')


def slide_xml(shapes, hidden=False):
    show = ' show="0"' if hidden else ""
    return (XML + f'<p:sld xmlns:a="{A}" xmlns:r="{R}" xmlns:p="{P}" xmlns:mc="{MC}" xmlns:a14="{A14}" xmlns:m="{M}"{show}>'
            '<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
            f'{shapes}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>')


def pptx(path, slides):
    """slides: [dict(xml=..., rels=[(rid, kind, target)], parts={name: (data, ctype)})]"""
    with zipfile.ZipFile(PPTX_BASE) as base:
        keep = {n: base.read(n) for n in base.namelist()
                if n.startswith(("ppt/slideMasters/", "ppt/slideLayouts/", "ppt/theme/")) or
                n in ("ppt/presProps.xml", "ppt/viewProps.xml", "ppt/tableStyles.xml", "docProps/app.xml", "docProps/core.xml")}
        pres = base.read("ppt/presentation.xml").decode()
    start, end = pres.index("<p:sldIdLst>"), pres.index("</p:sldIdLst>") + len("</p:sldIdLst>")
    ids = "".join(f'<p:sldId id="{256 + i}" r:id="rIdS{i}"/>' for i in range(len(slides)))
    pres = pres[:start] + f"<p:sldIdLst>{ids}</p:sldIdLst>" + pres[end:]
    overrides = [("ppt/presentation.xml", CT + "presentationml.presentation.main+xml"),
                 ("ppt/slideMasters/slideMaster1.xml", CT + "presentationml.slideMaster+xml"),
                 ("ppt/slideLayouts/slideLayout1.xml", CT + "presentationml.slideLayout+xml"),
                 ("ppt/theme/theme1.xml", CT + "theme+xml"),
                 ("ppt/presProps.xml", CT + "presentationml.presProps+xml"),
                 ("ppt/viewProps.xml", CT + "presentationml.viewProps+xml"),
                 ("ppt/tableStyles.xml", CT + "presentationml.tableStyles+xml"),
                 ("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"),
                 ("docProps/app.xml", CT + "extended-properties+xml")]
    pres_rels = [("rId1", "slideMaster", "slideMasters/slideMaster1.xml"), ("rId6", "theme", "theme/theme1.xml"),
                 ("rId4", "presProps", "presProps.xml"), ("rId5", "viewProps", "viewProps.xml"),
                 ("rId7", "tableStyles", "tableStyles.xml")]
    files = dict(keep)
    for i, s in enumerate(slides):
        name = f"ppt/slides/slide{i + 1}.xml"
        files[name] = s["xml"]
        overrides.append((name, CT + "presentationml.slide+xml"))
        pres_rels.append((f"rIdS{i}", "slide", f"slides/slide{i + 1}.xml"))
        files[f"ppt/slides/_rels/slide{i + 1}.xml.rels"] = rels(
            [("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")] + s.get("rels", []))
        for part, (data, ctype) in s.get("parts", {}).items():
            files[part] = data
            if ctype:
                overrides.append((part, ctype))
    files["ppt/presentation.xml"] = pres
    files["ppt/_rels/presentation.xml.rels"] = rels(pres_rels)
    files["_rels/.rels"] = rels([("rId1", "officeDocument", "ppt/presentation.xml"),
                                 ("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                                  "docProps/core.xml"),
                                 ("rId3", "extended-properties", "docProps/app.xml")])
    files["[Content_Types].xml"] = content_types(overrides)
    write_zip(path, files)


def smartart_parts(texts):
    pts = '<dgm:pt modelId="{0}" type="doc"><dgm:prSet/><dgm:spPr/><dgm:t><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="en-US"/></a:p></dgm:t></dgm:pt>'.format(0)
    cxns = ""
    for i, t in enumerate(texts, 1):
        pts += (f'<dgm:pt modelId="{i}"><dgm:prSet phldrT="[Text]"/><dgm:spPr/><dgm:t><a:bodyPr/><a:lstStyle/>'
                f'<a:p><a:r><a:rPr lang="en-US"/><a:t>{t}</a:t></a:r></a:p></dgm:t></dgm:pt>')
        cxns += f'<dgm:cxn modelId="{100 + i}" srcId="0" destId="{i}" srcOrd="{i - 1}" destOrd="0"/>'
    data = (XML + f'<dgm:dataModel xmlns:dgm="{DGM}" xmlns:a="{A}" xmlns:r="{R}"><dgm:ptLst>{pts}</dgm:ptLst>'
            f'<dgm:cxnLst>{cxns}</dgm:cxnLst><dgm:bg/><dgm:whole/><dgm:extLst><a:ext uri="http://schemas.microsoft.com/office/drawing/2008/diagram">'
            f'<dsp:dataModelExt xmlns:dsp="{DSP}" relId="rId6" minVer="http://schemas.openxmlformats.org/drawingml/2006/diagram"/>'
            '</a:ext></dgm:extLst></dgm:dataModel>')
    shapes = "".join(
        f'<dsp:sp modelId="{{0000000{i}-0000-0000-0000-000000000000}}"><dsp:nvSpPr><dsp:cNvPr id="0" name=""/><dsp:cNvSpPr/>'
        f'</dsp:nvSpPr><dsp:spPr><a:xfrm><a:off x="{i * 2000000}" y="0"/><a:ext cx="1800000" cy="1000000"/></a:xfrm>'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></dsp:spPr><dsp:style><a:lnRef idx="0"><a:scrgbClr r="0" g="0" b="0"/>'
        '</a:lnRef><a:fillRef idx="0"><a:scrgbClr r="0" g="0" b="0"/></a:fillRef><a:effectRef idx="0"><a:scrgbClr r="0" g="0" b="0"/>'
        '</a:effectRef><a:fontRef idx="minor"/></dsp:style><dsp:txBody><a:bodyPr/><a:lstStyle/>'
        f'<a:p><a:r><a:rPr lang="en-US"/><a:t>{t}</a:t></a:r></a:p></dsp:txBody>'
        f'<dsp:txXfrm><a:off x="{i * 2000000}" y="0"/><a:ext cx="1800000" cy="1000000"/></dsp:txXfrm></dsp:sp>'
        for i, t in enumerate(texts))
    drawing = (XML + f'<dsp:drawing xmlns:dgm="{DGM}" xmlns:dsp="{DSP}" xmlns:a="{A}"><dsp:spTree><dsp:nvGrpSpPr>'
               f'<dsp:cNvPr id="0" name=""/><dsp:cNvGrpSpPr/></dsp:nvGrpSpPr><dsp:grpSpPr/>{shapes}</dsp:spTree></dsp:drawing>')
    layout = (XML + f'<dgm:layoutDef xmlns:dgm="{DGM}" xmlns:a="{A}" uniqueId="urn:microsoft.com/office/officeart/2005/8/layout/default">'
              '<dgm:title val=""/><dgm:desc val=""/><dgm:layoutNode name="diagram"><dgm:alg type="snake"/><dgm:shape xmlns:r="' + R +
              '" r:blip=""><dgm:adjLst/></dgm:shape><dgm:forEach name="Name0" axis="ch" ptType="node"><dgm:layoutNode name="node">'
              '<dgm:alg type="tx"/><dgm:shape xmlns:r="' + R + '" type="rect" r:blip=""><dgm:adjLst/></dgm:shape></dgm:layoutNode>'
              '</dgm:forEach></dgm:layoutNode></dgm:layoutDef>')
    return data, drawing, layout


def powerpoint_probes(out):
    pptx(out / "p-titles.pptx", [{"xml": slide_xml(title("Opening Title") + sp(3, ["Opening body words"], 457200, 1500000))},
                                 {"xml": slide_xml(title("Second Title") + sp(3, ["Second body words"], 457200, 1500000))}])

    pptx(out / "p-order.pptx", [{"xml": slide_xml(
        title("Order Slide") + sp(3, ["Bottomword"], 457200, 5000000) + sp(4, ["Toprightword"], 5000000, 1500000) +
        sp(5, ["Topleftword"], 457200, 1500000))}])

    group = ('<p:grpSp><p:nvGrpSpPr><p:cNvPr id="10" name="Group 10"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
             '<p:grpSpPr><a:xfrm><a:off x="457200" y="1500000"/><a:ext cx="3000000" cy="2600000"/>'
             '<a:chOff x="457200" y="1500000"/><a:chExt cx="3000000" cy="2600000"/></a:xfrm></p:grpSpPr>' +
             sp(11, ["Groupone"], 457200, 1500000) + sp(12, ["Grouptwo"], 457200, 3500000) + "</p:grpSp>")
    pptx(out / "p-group.pptx", [{"xml": slide_xml(title("Group Slide") + group + sp(13, ["Outsider"], 5000000, 2500000))}])

    def tcell(t):
        return f'<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>{t}</a:t></a:r></a:p></a:txBody><a:tcPr/></a:tc>'
    rows = [["Col A", "Col B"], ["Cell one", "Cell two"], ["Cell three", "Cell four"]]
    tbl = (f'<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblPr firstRow="1" bandRow="1"/>'
           '<a:tblGrid><a:gridCol w="3000000"/><a:gridCol w="3000000"/></a:tblGrid>' +
           "".join('<a:tr h="370840">' + "".join(tcell(t) for t in r) + "</a:tr>" for r in rows) + "</a:tbl></a:graphicData>")
    pptx(out / "p-table.pptx", [{"xml": slide_xml(title("Table Slide") + frame(4, "Table 3", tbl))}])

    data, drawing, layout = smartart_parts(["Smartone", "Smarttwo", "Smartthree"])
    art = (f'<a:graphicData uri="{DGM}"><dgm:relIds xmlns:dgm="{DGM}" r:dm="rId2" r:lo="rId3" r:qs="rId4" r:cs="rId5"/></a:graphicData>')
    qs = XML + f'<dgm:styleDef xmlns:dgm="{DGM}" xmlns:a="{A}" uniqueId="urn:microsoft.com/office/officeart/2005/8/quickstyle/simple1"><dgm:title val=""/><dgm:desc val=""/></dgm:styleDef>'
    cs = XML + f'<dgm:colorsDef xmlns:dgm="{DGM}" xmlns:a="{A}" uniqueId="urn:microsoft.com/office/officeart/2005/8/colors/accent1_2"><dgm:title val=""/><dgm:desc val=""/></dgm:colorsDef>'
    pptx(out / "p-smartart.pptx", [{
        "xml": slide_xml(title("Diagram Slide") + frame(4, "Diagram 3", art)),
        "rels": [("rId2", "diagramData", "../diagrams/data1.xml"), ("rId3", "diagramLayout", "../diagrams/layout1.xml"),
                 ("rId4", "diagramQuickStyle", "../diagrams/quickStyle1.xml"), ("rId5", "diagramColors", "../diagrams/colors1.xml"),
                 ("rId6", "http://schemas.microsoft.com/office/2007/relationships/diagramDrawing", "../diagrams/drawing1.xml")],
        "parts": {"ppt/diagrams/data1.xml": (data, CT + "drawingml.diagramData+xml"),
                  "ppt/diagrams/layout1.xml": (layout, CT + "drawingml.diagramLayout+xml"),
                  "ppt/diagrams/quickStyle1.xml": (qs, CT + "drawingml.diagramStyle+xml"),
                  "ppt/diagrams/colors1.xml": (cs, CT + "drawingml.diagramColors+xml"),
                  "ppt/diagrams/drawing1.xml": (drawing, "application/vnd.ms-office.drawingml.diagramDrawing+xml")}}])

    chart = f'<a:graphicData uri="{C}"><c:chart xmlns:c="{C}" r:id="rId2"/></a:graphicData>'
    pptx(out / "p-chart.pptx", [{
        "xml": slide_xml(title("Chart Slide") + frame(4, "Chart 3", chart)),
        "rels": [("rId2", "chart", "../charts/chart1.xml")],
        "parts": {"ppt/charts/chart1.xml": (chart_xml("Units Chart", ["North", "South", "East"],
                                                      [("Units", ["11", "22", "33"], "General")]), CT + "drawingml.chart+xml")}}])

    notes = (XML + f'<p:notes xmlns:a="{A}" xmlns:r="{R}" xmlns:p="{P}"><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/>'
             '<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
             '<p:sp><p:nvSpPr><p:cNvPr id="2" name="Slide Image 1"/><p:cNvSpPr><a:spLocks noGrp="1" noRot="1" noChangeAspect="1"/>'
             '</p:cNvSpPr><p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>'
             '<p:sp><p:nvSpPr><p:cNvPr id="3" name="Notes Placeholder 2"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
             '<p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>'
             '<a:p><a:r><a:rPr lang="en-US"/><a:t>Presenter cue words</a:t></a:r></a:p></p:txBody></p:sp>'
             '</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>')
    pptx(out / "p-notes.pptx", [{
        "xml": slide_xml(title("Cued Slide") + sp(3, ["Slide body words"], 457200, 1500000)),
        "rels": [("rId2", "notesSlide", "../notesSlides/notesSlide1.xml")],
        "parts": {"ppt/notesSlides/notesSlide1.xml": (notes, CT + "presentationml.notesSlide+xml"),
                  "ppt/notesSlides/_rels/notesSlide1.xml.rels": (rels([("rId1", "slide", "../slides/slide1.xml")]), None)}}])

    pptx(out / "p-hidden.pptx", [{"xml": slide_xml(title("Shown Slide") + sp(3, ["Shownword"], 457200, 1500000))},
                                 {"xml": slide_xml(title("Secret Slide") + sp(3, ["Hiddenslideword"], 457200, 1500000), True)},
                                 {"xml": slide_xml(title("Last Slide") + sp(3, ["Lastword"], 457200, 1500000))}])

    omath = ("<m:oMathPara><m:oMath><m:f><m:num><m:r><m:t>a+b</m:t></m:r></m:num><m:den><m:r><m:t>c</m:t></m:r></m:den></m:f>"
             "<m:r><m:t>=</m:t></m:r><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup>"
             "</m:oMath></m:oMathPara>")
    eq = ('<a:p><a:r><a:rPr lang="en-US"/><a:t>The ratio </a:t></a:r><mc:AlternateContent><mc:Choice Requires="a14">'
          f'<a14:m>{omath}</a14:m></mc:Choice><mc:Fallback><a:r><a:rPr lang="en-US"/><a:t>(a+b)/c=x^2</a:t></a:r>'
          '</mc:Fallback></mc:AlternateContent><a:r><a:rPr lang="en-US"/><a:t> holds.</a:t></a:r></a:p>')
    pptx(out / "p-equation.pptx", [{"xml": slide_xml(title("Equation Slide") + sp(3, [eq], 457200, 1500000, 6000000))}])


def main_into(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    word_probes(out)
    excel_probes(out)
    powerpoint_probes(out)


if __name__ == "__main__":
    main_into(sys.argv[1])
