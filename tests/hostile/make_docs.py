#!/usr/bin/env python3
"""Writes hostile Office documents into the directory given as the only argument.

Each is small on disk and dangerous to read naively: inflation bombs, deep
XML nesting, entity expansion, huge declared dimensions, broken archives.
"""
import os
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

CT = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>{}</Types>')
RELS = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '{}</Relationships>')
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
S = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
P = 'http://schemas.openxmlformats.org/presentationml/2006/main'
A = 'http://schemas.openxmlformats.org/drawingml/2006/main'


def rel(i, kind, target):
    return f'<Relationship Id="rId{i}" Type="{R}/{kind}" Target="{target}"/>'


def write(name, parts, big=None):
    """parts: name -> bytes/str; big: (part name, generator of chunks) written streamed."""
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        for n, c in parts.items():
            z.writestr(n, c)
        if big:
            with z.open(big[0], 'w', force_zip64=True) as f:
                for chunk in big[1]:
                    f.write(chunk)


def docx_parts(body):
    return {
        '[Content_Types].xml': CT.format('<Override PartName="/word/document.xml" ContentType="application/'
                                         'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'),
        '_rels/.rels': RELS.format(rel(1, 'officeDocument', 'word/document.xml')),
        'word/document.xml': f'<?xml version="1.0"?><w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>',
    }


def xlsx_parts(sheet):
    return {
        '[Content_Types].xml': CT.format(
            '<Override PartName="/xl/workbook.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'),
        '_rels/.rels': RELS.format(rel(1, 'officeDocument', 'xl/workbook.xml')),
        'xl/workbook.xml': f'<?xml version="1.0"?><workbook xmlns="{S}" xmlns:r="{R}"><sheets>'
                           '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        'xl/_rels/workbook.xml.rels': RELS.format(rel(1, 'worksheet', 'worksheets/sheet1.xml')),
        'xl/worksheets/sheet1.xml': sheet,
    }


def pptx_parts(sld_sz, slide_body):
    return {
        '[Content_Types].xml': CT.format(
            '<Override PartName="/ppt/presentation.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>'
            '<Override PartName="/ppt/slides/slide1.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.presentationml.slide+xml"/>'),
        '_rels/.rels': RELS.format(rel(1, 'officeDocument', 'ppt/presentation.xml')),
        'ppt/presentation.xml': f'<?xml version="1.0"?><p:presentation xmlns:p="{P}" xmlns:r="{R}">'
                                f'<p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst>{sld_sz}</p:presentation>',
        'ppt/_rels/presentation.xml.rels': RELS.format(rel(1, 'slide', 'slides/slide1.xml')),
        'ppt/slides/slide1.xml': f'<?xml version="1.0"?><p:sld xmlns:p="{P}" xmlns:a="{A}"><p:cSld><p:spTree>'
                                 f'{slide_body}</p:spTree></p:cSld></p:sld>',
    }


def zeros(total, chunk=1 << 20):
    block = b' ' * chunk
    for _ in range(total // chunk):
        yield block


# Inflation bomb: 300 MiB of blanks inside the main part, about 300 KiB on disk.
parts = docx_parts('')
del parts['word/document.xml']
head = f'<?xml version="1.0"?><w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>'.encode()
write('bomb.docx', parts, ('word/document.xml', (c for g in ([head], zeros(300 << 20)) for c in g)))

# A part that declares a small size but inflates to much more (size field lies).
write('liar.xlsx', xlsx_parts(f'<worksheet xmlns="{S}"><sheetData>' + '<row/>' * 200000 + '</sheetData></worksheet>'))
with open(os.path.join(out, 'liar.xlsx'), 'r+b') as f:
    data = bytearray(f.read())
    # Patch every declared uncompressed size in the central directory to 1 byte.
    i = data.find(b'PK\x01\x02')
    while i != -1:
        data[i + 24:i + 28] = struct.pack('<I', 1)
        i = data.find(b'PK\x01\x02', i + 4)
    f.seek(0)
    f.write(data)

# Deep nesting: 200 000 levels of elements in each format's main content.
depth = 200000
write('deep.docx', docx_parts('<w:tbl><w:tr><w:tc>' * depth + '</w:tc></w:tr></w:tbl>' * depth))
write('deep.xlsx', xlsx_parts(f'<worksheet xmlns="{S}"><sheetData>' + '<x>' * depth + '</x>' * depth +
                              '</sheetData></worksheet>'))
write('deep.pptx', pptx_parts('<p:sldSz cx="9144000" cy="6858000"/>',
                              '<p:grpSp>' * depth + '</p:grpSp>' * depth))

# Entity expansion (billion laughs) and an external entity.
lol = '<!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">' + ''.join(
    f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(9)) + ']>'
parts = docx_parts('')
parts['word/document.xml'] = (f'<?xml version="1.0"?>{lol}<w:document xmlns:w="{W}"><w:body><w:p><w:r>'
                              '<w:t>&j;</w:t></w:r></w:p></w:body></w:document>')
write('laughs.docx', parts)
parts = docx_parts('')
parts['word/document.xml'] = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
                              f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>&x;</w:t></w:r></w:p>'
                              '</w:body></w:document>')
write('external.docx', parts)

# Huge dimensions: the last cell of the largest sheet, a sheet that claims every
# cell, an enormous slide, a page of the largest size and a picture of 2^31 EMU.
write('farcell.xlsx', xlsx_parts(f'<worksheet xmlns="{S}"><dimension ref="A1:XFD1048576"/><sheetData>'
                                 '<row r="1"><c r="A1"><v>1</v></c></row>'
                                 '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData>'
                                 '<mergeCells count="1"><mergeCell ref="A1:XFD1048576"/></mergeCells>'
                                 '<cols><col min="1" max="16384" width="255"/></cols></worksheet>'))
write('badref.xlsx', xlsx_parts(f'<worksheet xmlns="{S}"><sheetData><row r="4294967295"><c r="ZZZZZZZ99999999999">'
                                '<v>1</v></c></row><row r="-1"><c r="A0"><v>x</v></c></row></sheetData></worksheet>'))
write('hugeslide.pptx', pptx_parts('<p:sldSz cx="2147483647" cy="2147483647"/>',
                                   '<p:sp><p:spPr><a:xfrm><a:off x="-2147483648" y="0"/>'
                                   '<a:ext cx="9223372036854775807" cy="2147483647"/></a:xfrm></p:spPr>'
                                   '<p:txBody><a:p><a:r><a:rPr sz="400000"/><a:t>x</a:t></a:r></a:p></p:txBody>'
                                   '</p:sp>'))
write('hugepage.docx', docx_parts('<w:p><w:r><w:t>x</w:t></w:r></w:p>'
                                  '<w:sectPr><w:pgSz w:w="2147483647" w:h="2147483647"/>'
                                  '<w:pgMar w:top="-2147483648" w:left="2147483647"/></w:sectPr>'))

# Broken archives: not a zip, a truncated zip, a zip with a lying entry count.
with open(os.path.join(out, 'notzip.docx'), 'wb') as f:
    f.write(b'%PDF-1.4\n' + os.urandom(2048))
with open(os.path.join(out, 'deep.docx'), 'rb') as f:
    whole = f.read()
with open(os.path.join(out, 'truncated.docx'), 'wb') as f:
    f.write(whole[:len(whole) // 2])
eocd = whole.rfind(b'PK\x05\x06')
with open(os.path.join(out, 'entries.docx'), 'wb') as f:
    f.write(whole[:eocd + 8] + struct.pack('<HH', 65535, 65535) + whole[eocd + 12:])
