#!/usr/bin/env python3
"""Writes the three hostile documents the memory benchmark runs every command on:
  strings.xlsx   a ~250 KB workbook of 6 million shared strings (~110 MB of XML)
  overlap.docx   a ~370 KB docx whose 4,000 extra zip entries all point at one
                 compressed stream (overlapping entries)
  huge.docx      a ~20 MB docx whose main part is ~240 MB of XML (under the 500x ratio)
Usage: hostile.py OUTDIR [strings|overlap|huge ...]  (all three by default)"""
import os
import random
import struct
import sys
import zlib
import zipfile

RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'


def content_types(overrides):
    o = "".join(f'<Override PartName="{p}" ContentType="{t}"/>' for p, t in overrides)
    return (f'{HEAD}<Types xmlns="{CT}">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            f'<Default Extension="xml" ContentType="application/xml"/>{o}</Types>')


def rels(items):
    r = "".join(f'<Relationship Id="{i}" Type="{RELS}/{t}" Target="{target}"/>' for i, t, target in items)
    return f'{HEAD}<Relationships xmlns="{PKG_RELS}">{r}</Relationships>'


DOCX_CT = content_types([("/word/document.xml",
                          "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")])
DOCX_RELS = rels([("rId1", "officeDocument", "word/document.xml")])


def strings_xlsx(path, count=6_000_000):
    # Short strings that differ only now and then: deflate packs them ~450:1, under the ratio limit.
    rng = random.Random(7)
    chunks = []
    block = "<si><t>a</t></si>" * 999
    for i in range(count // 1000):
        chunks.append(block + f"<si><t>{rng.randrange(10**6)}</t></si>")
    sst = f'{HEAD}<sst xmlns="{S}" count="{count}" uniqueCount="{count}">' + "".join(chunks) + "</sst>"
    rows = "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>{r - 1}</v></c></row>' for r in range(1, 11))
    sheet = f'{HEAD}<worksheet xmlns="{S}"><sheetData>{rows}</sheetData></worksheet>'
    wb = (f'{HEAD}<workbook xmlns="{S}" xmlns:r="{RELS}"><sheets>'
          '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    ml = "application/vnd.openxmlformats-officedocument.spreadsheetml"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", content_types([
            ("/xl/workbook.xml", f"{ml}.sheet.main+xml"), ("/xl/worksheets/sheet1.xml", f"{ml}.worksheet+xml"),
            ("/xl/sharedStrings.xml", f"{ml}.sharedStrings+xml")]))
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        z.writestr("xl/workbook.xml", wb)
        z.writestr("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml"),
                                                         ("rId2", "sharedStrings", "sharedStrings.xml")]))
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/sharedStrings.xml", sst)


def overlap_docx(path, entries=4000):
    # A real small docx, then one member whose deflated zeros every extra central
    # directory entry points at: each claims 2 KiB of it, which inflates to ~2 MiB.
    doc = f'{HEAD}<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>'
    base = path + ".base"
    with zipfile.ZipFile(base, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", DOCX_CT)
        z.writestr("_rels/.rels", DOCX_RELS)
        z.writestr("word/document.xml", doc)
    with open(base, "rb") as f:
        data = f.read()
    os.unlink(base)
    cd_at = struct.unpack("<I", data[-6:-2])[0]
    count = struct.unpack("<H", data[-12:-10])[0]
    body, cd = data[:cd_at], data[cd_at:-22]
    co = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = co.compress(bytes(300 << 20)) + co.flush()
    name = b"word/media/bomb.bin"
    at = len(body)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, 0, len(zeros), 300 << 20, len(name), 0) + name
    body += local + zeros[: 2048 + 64]  # the stream is cut: no entry reads past its 2 KiB
    extra = b""
    for i in range(entries):
        n = f"word/media/bomb{i:04}.bin".encode()
        extra += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, 0, 2048, 300 << 20,
                             len(n), 0, 0, 0, 0, 0, at) + n
    cd += extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count + entries, count + entries, len(cd), len(body), 0)
    with open(path, "wb") as f:
        f.write(body + cd + end)


def huge_docx(path, xml_mb=240):
    # Paragraphs of varied words, so deflate packs them only ~12:1: 240 MB of XML in ~21 MB.
    rng = random.Random(11)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(200)]
    target = xml_mb * 1_000_000
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml", DOCX_CT)
        z.writestr("_rels/.rels", DOCX_RELS)
        with z.open("word/document.xml", "w", force_zip64=True) as f:
            f.write(f'{HEAD}<w:document xmlns:w="{W}"><w:body>'.encode())
            written = 0
            while written < target:
                paras = []
                for _ in range(200):
                    runs = "".join('<w:r><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/><w:b/><w:sz w:val="22"/></w:rPr>'
                                   f'<w:t xml:space="preserve">{" ".join(rng.choice(words) for _ in range(6))} </w:t></w:r>'
                                   for _ in range(4))
                    paras.append(f"<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>{runs}</w:p>")
                chunk = "".join(paras).encode()
                f.write(chunk)
                written += len(chunk)
            f.write(b"<w:sectPr/></w:body></w:document>")


def main():
    out = sys.argv[1]
    which = sys.argv[2:] or ["strings", "overlap", "huge"]
    os.makedirs(out, exist_ok=True)
    makers = {"strings": (strings_xlsx, "strings.xlsx"), "overlap": (overlap_docx, "overlap.docx"),
              "huge": (huge_docx, "huge.docx")}
    for w in which:
        fn, name = makers[w]
        fn(os.path.join(out, name))


if __name__ == "__main__":
    main()
