#!/usr/bin/python3
"""ZIP fixtures and expectations for the package reader's tests, made with
Python's zipfile (Debian's /usr/bin/python3).

  zip_oracle.py make OUTDIR        archives written by zipfile (seekable and
                                   unseekable streams, stored, deflated, ZIP64,
                                   UTF-8 names, comments), a few patched copies
  zip_oracle.py subtypes OUTDIR    archives for the ZIP subtype test
  zip_oracle.py bombs OUTDIR       decompression bombs
  zip_oracle.py describe FILE...   what zipfile reads from each archive
  zip_oracle.py sweep FILE         for every length L below the file's size,
                                   what opening its first L bytes must give

describe prints, per archive, "archive <name> <comment-hex>", then per member
"member <name-hex> <is_dir> <crc> <csize> <usize> <method> <flags>
<creator-version> <reader-version> <external-attrs> <header-offset>
<dos-time-as-unix-seconds> <comment-hex> <sha256-of-data>", then "end".
Empty hex fields are "-".
"""

import calendar
import hashlib
import io
import os
import struct
import sys
import zipfile

LOCAL = b"PK\x03\x04"
CENTRAL = b"PK\x01\x02"
END = b"PK\x05\x06"


def hx(b):
    return b.hex() if b else "-"


def raw_name(info):
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def raw_comment(info):
    return info.comment


def describe(path, out):
    with zipfile.ZipFile(path) as z:
        out.write("archive %s %s\n" % (os.path.basename(path), hx(z.comment)))
        for i in z.infolist():
            data = b"" if i.is_dir() else z.read(i)
            # Date 0 (no time written) is not a calendar date.
            dos = calendar.timegm(i.date_time + (0, 0, 0)) if i.date_time[1] else -1
            out.write("member %s %d %d %d %d %d %d %d %d %d %d %d %s %s\n" % (
                hx(raw_name(i)), 1 if i.is_dir() else 0, i.CRC, i.compress_size, i.file_size,
                i.compress_type, i.flag_bits, (i.create_system << 8) | i.create_version,
                (i.reserved << 8) | i.extract_version, i.external_attr, i.header_offset, dos,
                hx(raw_comment(i)), hashlib.sha256(data).hexdigest()))
        out.write("end\n")


class Unseekable:
    """A stream that can only be written: zipfile then puts each member's
    CRC and sizes in a data descriptor after its data."""

    def __init__(self):
        self.buf = io.BytesIO()

    def write(self, b):
        return self.buf.write(b)

    def flush(self):
        pass


def text(n, seed):
    words = ["macro", "sheet", "document", "relationship", "content", "package", "xml", "part"]
    return " ".join(words[(i * 7 + seed) % len(words)] + str(i % 13) for i in range(n)).encode()


def end_record_offset(data):
    p = data.rfind(END)
    assert p >= 0
    return p


def make(outdir):
    os.makedirs(outdir, exist_ok=True)

    # Deflated and stored members, a directory, an empty member, member and
    # archive comments, a fixed time.
    with zipfile.ZipFile(os.path.join(outdir, "deflated.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.comment = b"archive comment"
        z.writestr("[Content_Types].xml", b'<?xml version="1.0"?><Types>' + text(40, 1) + b"</Types>")
        info = zipfile.ZipInfo("word/document.xml", date_time=(2021, 6, 7, 8, 9, 10))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.comment = b"main part"
        z.writestr(info, text(900, 2))
        z.writestr("empty.txt", b"")
        z.writestr(zipfile.ZipInfo("word/media/"), b"")
        z.writestr("stored.bin", bytes((i * 37 + 11) % 256 for i in range(300)), zipfile.ZIP_STORED)

    with zipfile.ZipFile(os.path.join(outdir, "stored.zip"), "w", zipfile.ZIP_STORED) as z:
        z.writestr("one.txt", text(50, 3))
        z.writestr("two/three.txt", text(5, 4))

    # Written to a stream that cannot seek: data descriptors with signature,
    # zero sizes in the local headers.
    s = Unseekable()
    with zipfile.ZipFile(s, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", text(60, 5))
        z.writestr("word/document.xml", text(400, 6))
        z.writestr("plain.txt", text(30, 7), zipfile.ZIP_STORED)
    streamed = s.buf.getvalue()
    open(os.path.join(outdir, "streamed.zip"), "wb").write(streamed)

    # One streamed member whose data descriptor lost its signature: the
    # descriptor starts with the CRC, and the directory moves 4 bytes forward.
    s = Unseekable()
    with zipfile.ZipFile(s, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("only.xml", text(200, 8))
    d = bytearray(s.buf.getvalue())
    info = zipfile.ZipFile(io.BytesIO(bytes(d))).infolist()[0]
    n, e = struct.unpack("<HH", d[26:30])
    desc = 30 + n + e + info.compress_size
    assert d[desc:desc + 4] == b"PK\x07\x08"
    del d[desc:desc + 4]
    end = end_record_offset(d)
    cd = struct.unpack("<I", d[end + 16:end + 20])[0]
    d[end + 16:end + 20] = struct.pack("<I", cd - 4)
    open(os.path.join(outdir, "streamed_nosig.zip"), "wb").write(d)
    # The same with a descriptor CRC that the data do not have.
    bad = bytearray(d)
    bad[desc] ^= 0xFF
    open(os.path.join(outdir, "streamed_badcrc.zip"), "wb").write(bad)

    # ZIP64: directory entries whose sizes and offsets live in the ZIP64
    # extra field, and an end record that leaves everything to the ZIP64 end
    # record (count 0xFFFF, size and offset 0xFFFFFFFF).
    limit = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = 10
    try:
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.xml", text(100, 9))
            z.writestr("b.xml", text(120, 10))
            z.writestr("c.bin", bytes(range(256)), zipfile.ZIP_STORED)
    finally:
        zipfile.ZIP64_LIMIT = limit
    d = bytearray(b.getvalue())
    end = end_record_offset(d)
    assert d[end - 20:end - 16] == b"PK\x06\x07"
    d[end + 8:end + 20] = b"\xff\xff\xff\xff" + b"\xff\xff\xff\xff" + b"\xff\xff\xff\xff"
    open(os.path.join(outdir, "zip64.zip"), "wb").write(d)

    # Names that need UTF-8 (zipfile sets flag bit 11 for them).
    with zipfile.ZipFile(os.path.join(outdir, "unicode.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("caf\u00e9.txt", b"coffee")
        z.writestr("\u6587\u6863/\u8bf4\u660e.xml", "<x>\u4f60\u597d</x>".encode())
        z.writestr("plain.txt", b"ascii")

    # A thousand members: a directory read in many 4 KiB steps.
    with zipfile.ZipFile(os.path.join(outdir, "many.zip"), "w", zipfile.ZIP_STORED) as z:
        for i in range(1000):
            z.writestr("m/%05d" % i, b"%d" % i)


def subtypes(outdir):
    os.makedirs(outdir, exist_ok=True)

    def write(name, members):
        with zipfile.ZipFile(os.path.join(outdir, name), "w", zipfile.ZIP_DEFLATED) as z:
            for m in members:
                z.writestr(m, b"" if m.endswith("/") else b"<x/>")

    others = ["f%02d.xml" % i for i in range(40)]
    # The content-types part as the 29th, 30th and 31st top-level member.
    for k in (29, 30, 31):
        write("ct%d.zip" % k, others[:k - 1] + ["[Content_Types].xml"])
    write("ct_after_folders.zip", ["d%02d/" % i for i in range(40)] + ["[Content_Types].xml"])
    write("ct_after_nested.zip", ["d/f%02d.xml" % i for i in range(40)] + ["[Content_Types].xml"])
    write("ct_nested_only.zip", ["word/[Content_Types].xml", "word/document.xml"])
    write("ct_upper.zip", ["[CONTENT_TYPES].XML"])
    write("encinfo.zip", ["EncryptionInfo", "EncryptedPackage"])
    write("both.zip", ["EncryptionInfo", "[Content_Types].xml"])
    write("plain.zip", ["readme.txt", "data/x.bin"])


def bombs(outdir):
    os.makedirs(outdir, exist_ok=True)

    def bomb(name, size, patch_size=None):
        path = os.path.join(outdir, name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
            z.writestr("readme.txt", b"an ordinary member")
            with z.open("xl/worksheets/sheet1.xml", "w") as w:
                chunk = b"\0" * (1 << 20)
                for _ in range(size >> 20):
                    w.write(chunk)
        if patch_size is not None:
            # Declare a small size in both headers of the bomb member.
            d = bytearray(open(path, "rb").read())
            info = zipfile.ZipFile(io.BytesIO(bytes(d))).getinfo("xl/worksheets/sheet1.xml")
            struct.pack_into("<I", d, info.header_offset + 22, patch_size)
            c = -1
            pos = d.rfind(CENTRAL)
            while pos >= 0:
                nlen = struct.unpack("<H", d[pos + 28:pos + 30])[0]
                if d[pos + 46:pos + 46 + nlen] == b"xl/worksheets/sheet1.xml":
                    c = pos
                    break
                pos = d.rfind(CENTRAL, 0, pos)
            assert c >= 0
            struct.pack_into("<I", d, c + 24, patch_size)
            open(path, "wb").write(d)

    bomb("bomb.zip", 300 << 20)
    bomb("bomb_lying.zip", 300 << 20, patch_size=4096)
    bomb("bomb_ratio.zip", 40 << 20)


def sweep(path, out):
    """The outcome of opening the first L bytes, for every L, by the rules of
    the repair: the end record is gone for every L below the size, so the
    local headers are walked to the central directory, whose whole headers
    are counted; the reader then lists exactly those members."""
    data = open(path, "rb").read()
    size = len(data)
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        start = z.start_dir
    assert all(not (i.flag_bits & 0x8) for i in infos), "members with data descriptors"
    assert data.find(END) == end_record_offset(data), "a second end signature"
    # Where each central directory header ends, from zipfile's own records.
    ends = []
    pos = start
    for i in infos:
        pos += 46 + len(raw_name(i)) + len(i.extra) + len(raw_comment(i))
        ends.append(pos)
    for L in range(size):
        out.write("%d %s\n" % (L, expect(data, L, start, ends)))


def expect(data, L, start, ends):
    if L < 4:
        return "err " + ("EOF" if L == 0 else "unexpected EOF")
    if data[:4] != LOCAL:
        return "ok 0"
    off = 0
    while off < L - 22:
        if off + 30 > L:
            return "err unexpected EOF"
        sig = data[off:off + 4]
        if sig == CENTRAL:
            break
        if sig != LOCAL:
            return "err invalid zip Signature"
        csize, = struct.unpack("<I", data[off + 18:off + 22])
        n, e = struct.unpack("<HH", data[off + 26:off + 30])
        nxt = off + 30 + n + e + csize
        if nxt >= L:
            return "err invalid zip body size"
        off = nxt
    else:
        return "err not found directory header offset"
    assert off == start
    return "ok %d" % sum(1 for e in ends if e <= L)


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2])
    elif cmd == "subtypes":
        subtypes(sys.argv[2])
    elif cmd == "bombs":
        bombs(sys.argv[2])
    elif cmd == "describe":
        for p in sys.argv[2:]:
            describe(p, sys.stdout)
    elif cmd == "sweep":
        sweep(sys.argv[2], sys.stdout)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
