#!/usr/bin/python3
"""Writes a Word macro document: the harmless OOXML document BASE with the
VBA project VBA added as word/vbaProject.bin (its content type and its
relationship from the main part included), as Word itself lays it out.
With MB, a picture of that many MiB of random bytes (stored, as Word stores
pictures that do not compress) makes the document large. With LINKS, the
main part has that many web links besides (a long list of references): its
relationships, which a clean of the macros writes anew, grow with them.

    macro_document.py BASE VBA OUT [MB [LINKS]]
"""
import random
import sys
import zipfile

base, vba, out = sys.argv[1:4]
mib = int(sys.argv[4]) if len(sys.argv) > 4 else 0
links = int(sys.argv[5]) if len(sys.argv) > 5 else 0
VBA_TYPE = '<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>'
VBA_REL = ('<Relationship Id="rIdVba" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject"'
           ' Target="vbaProject.bin"/>')
LINKS = ''.join('<Relationship Id="rIdLink%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                'relationships/hyperlink" Target="https://example.com/reports/2026/q%d/item%d.html" '
                'TargetMode="External"/>' % (i, i % 4 + 1, i) for i in range(links))
with zipfile.ZipFile(base) as src, zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as dst:
    for info in src.infolist():
        data = src.read(info.filename)
        if info.filename == '[Content_Types].xml':
            data = data.replace(b'<Default Extension="rels"', VBA_TYPE.encode() + b'<Default Extension="rels"', 1)
        elif info.filename == 'word/_rels/document.xml.rels':
            data = data.replace(b'</Relationships>', (VBA_REL + LINKS).encode() + b'</Relationships>', 1)
        dst.writestr(info, data)
    dst.write(vba, 'word/vbaProject.bin')
    if mib:
        dst.writestr(zipfile.ZipInfo('word/media/image1.bin'), random.Random(mib).randbytes(mib << 20),
                     zipfile.ZIP_STORED)
