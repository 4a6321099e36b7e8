#!/usr/bin/python3
"""Writes the shell-link fixtures of the linkshell tests.

Every link is laid out from the published shell link format (MS-SHLLINK,
with property storages after MS-PROPSTORE), independently of the engine's
reader. Usage:

    make_links.py OUTDIR [WORD_DOC]

With WORD_DOC (a Word document holding an embedded shell link in an
Ole10Native stream, read with python3-olefile), the embedded link is also
written, as "word_embedded.lnk".
"""
import datetime
import os
import struct
import sys
import uuid

LNK_CLSID = uuid.UUID("00021401-0000-0000-C000-000000000046").bytes_le
MY_COMPUTER = "20D04FE0-3AEA-1069-A2D8-08002B30309D"
CONTROL_PANEL = "21EC2020-3AEA-1069-A2DD-08002B30309D"
DOWNLOADS_KNOWN_FOLDER = "374DE290-123F-4565-9164-39C4925E467B"
STRING_NAMED_FORMAT = "D5CDD505-2E9C-101B-9397-08002B2CF9AE"

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x01, 0x02, 0x04, 0x08
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80



def filetime(year, month, day, hour, minute, second, ticks=0):
    """100-nanosecond intervals since 1601-01-01 UTC."""
    delta = datetime.datetime(year, month, day, hour, minute, second) - datetime.datetime(1601, 1, 1)
    return (delta.days * 86400 + delta.seconds) * 10**7 + ticks


CREATION = filetime(2020, 1, 2, 3, 4, 5, 1234567)
ACCESS = filetime(2021, 6, 7, 8, 9, 10)
WRITE = filetime(2022, 11, 12, 13, 14, 15)


def guid(text):
    return uuid.UUID(text).bytes_le


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def header(flags, attributes=0x20, size=0x1234, icon=2, show=1, hotkey=0x0341):
    return struct.pack("<I16sIIQQQIiIHHII", 0x4C, LNK_CLSID, flags, attributes, CREATION,
                       ACCESS, WRITE, size, icon, show, hotkey, 0, 0, 0)


# --- ID list -----------------------------------------------------------------

def item(body):
    """One shell item: its size (counting the size field) and its bytes."""
    return u16(len(body) + 2) + body


def id_list(items):
    body = b"".join(item(i) for i in items) + u16(0)
    return u16(len(body)) + body


def root_item(clsid, sort_index=0x50):
    return b"\x1f" + bytes([sort_index]) + guid(clsid)


def volume_item(name):
    return b"\x2f" + name.encode("ascii").ljust(22, b"\0")


def clsid_volume_item(clsid, sort_index=0x80):
    """A volume-type item without a name: sort index and class identifier."""
    return b"\x2e" + bytes([sort_index]) + guid(clsid)


def file_entry_item(name, directory, size=0):
    """A file entry with a version 3 extension block carrying the long name."""
    kind = 0x31 if directory else 0x32
    attributes = 0x10 if directory else 0x20
    dos_time = 0x4B5C6D7E
    short = name.encode("ascii") + b"\0"
    if len(short) % 2:
        short += b"\0"
    ext = u16(3) + u32(0xBEEF0004) + u32(dos_time) + u32(dos_time) + u16(0x14)
    ext += utf16z(name)
    ext += u16(0)  # no localized name
    ext += u16(14)  # offset of the extension block's version field
    ext = u16(len(ext) + 2) + ext
    return (bytes([kind, 0]) + u32(size) + u32(dos_time) + u16(attributes) + short + ext)


def plain_file_item(name, directory, size=0):
    """A file entry as written before extension blocks (and by many tools
    since): the item ends with its short name."""
    kind = 0x31 if directory else 0x32
    short = name.encode("ascii") + b"\0"
    if len(short) % 2:
        short += b"\0"
    return bytes([kind, 0]) + u32(size) + u32(0x4B5C6D7E) + u16(0x10 if directory else 0x20) + short


def applet_item(clsid_bytes, path, display_name, kind=0x00):
    """A control-panel applet item: sort index, class identifier, the two
    lengths in characters, then path and display name in UTF-16."""
    p, d = path.encode("utf-16-le"), display_name.encode("utf-16-le")
    body = bytes([kind, 0]) + clsid_bytes + u16(len(path)) + u16(len(display_name)) + p + d
    return body


# The applet identifier of the exploit: nine zero bytes, 0x6A, six zero bytes.
EXPLOIT_APPLET = bytes(9) + b"\x6a" + bytes(6)


# --- LinkInfo ----------------------------------------------------------------

def volume_id(label, drive_type=3, serial=0x1A2B3C4D, unicode_label=False):
    if unicode_label:
        data = utf16z(label)
        fixed = struct.pack("<IIII", 20 + len(data), drive_type, serial, 0x14)
        return fixed + u32(20) + data
    data = label.encode("ascii") + b"\0"
    return struct.pack("<IIII", 16 + len(data), drive_type, serial, 0x10) + data


def link_info_local(volume, base_path, suffix="", unicode_paths=False):
    base = base_path.encode("ascii") + b"\0"
    suf = suffix.encode("ascii") + b"\0"
    head = 0x24 if unicode_paths else 0x1C
    vol_off = head
    base_off = vol_off + len(volume)
    suf_off = base_off + len(base)
    tail = volume + base + suf
    extra = b""
    if unicode_paths:
        ubase = utf16z(base_path)
        usuf = utf16z(suffix)
        ubase_off = suf_off + len(suf)
        usuf_off = ubase_off + len(ubase)
        extra = u32(ubase_off) + u32(usuf_off)
        tail += ubase + usuf
    size = head + len(tail)
    return struct.pack("<IIIIIII", size, head, 0x1, vol_off, base_off, 0, suf_off) + extra + tail


def link_info_network(net_name, device_name, suffix):
    net = net_name.encode("ascii") + b"\0"
    dev = device_name.encode("ascii") + b"\0"
    cnrl = struct.pack("<IIIII", 20 + len(net) + len(dev), 0x3, 20, 20 + len(net), 0x00020000)
    cnrl += net + dev
    suf = suffix.encode("ascii") + b"\0"
    cnrl_off = 0x1C
    suf_off = cnrl_off + len(cnrl)
    size = 0x1C + len(cnrl) + len(suf)
    return struct.pack("<IIIIIII", size, 0x1C, 0x2, 0, 0, cnrl_off, suf_off) + cnrl + suf


def link_info_laid_out(parts, header_size, flags, gaps=()):
    """A LinkInfo whose parts stand where its offsets say, in the order
    given, each after the gap of its index (zero bytes): MS-SHLLINK 2.3
    places every part by its offset, not one after the other. `parts` maps
    each offset field ("volume", "base", "network", "suffix", "ubase",
    "usuffix") to its bytes."""
    fields = ["volume", "base", "network", "suffix", "ubase", "usuffix"]
    offsets = dict.fromkeys(fields, 0)
    tail = b""
    for i, (name, data) in enumerate(parts):
        tail += bytes(gaps[i] if i < len(gaps) else 0)
        offsets[name] = header_size + len(tail)
        tail += data
    head = struct.pack("<IIIIIII", header_size + len(tail), header_size, flags, offsets["volume"],
                       offsets["base"], offsets["network"], offsets["suffix"])
    if header_size >= 0x24:
        head += u32(offsets["ubase"]) + u32(offsets["usuffix"])
    return head + tail


def local_parts(volume, base_path, suffix):
    return {"volume": volume, "base": base_path.encode("ascii") + b"\0",
            "suffix": suffix.encode("ascii") + b"\0",
            "ubase": utf16z(base_path), "usuffix": utf16z(suffix)}


def link_info_gap(base_path, gap=4):
    """The issue's layout: a Unicode LinkInfo header, then a gap of `gap`
    bytes before its first part."""
    p = local_parts(volume_id("DATA"), base_path, "")
    return link_info_laid_out([(k, p[k]) for k in ("volume", "base", "suffix", "ubase", "usuffix")],
                              0x24, 0x1, gaps=(gap,))


def link_info_reversed(base_path, suffix):
    """The parts last to first, each after a gap of its own."""
    p = local_parts(volume_id("SPREAD"), base_path, suffix)
    return link_info_laid_out([(k, p[k]) for k in ("usuffix", "ubase", "suffix", "base", "volume")],
                              0x24, 0x1, gaps=(4, 2, 6, 1, 3))


def network_laid_out(net_name, device_name, suffix):
    """A network link whose names stand after a gap inside it, device
    first, and its suffix before it. A name offset above 0x14 says that
    the two Unicode name offsets follow the fixed fields (0 here: none)."""
    net = net_name.encode("ascii") + b"\0"
    dev = device_name.encode("ascii") + b"\0"
    fixed = 20 + 8 + 4
    cnrl = struct.pack("<IIIII", fixed + len(net) + len(dev), 0x3, fixed + len(dev), fixed, 0x00020000)
    cnrl += u32(0) + u32(0) + b"\xee" * 4 + dev + net
    return link_info_laid_out([("suffix", suffix.encode("ascii") + b"\0"), ("network", cnrl)], 0x1C, 0x2,
                              gaps=(2, 4))


def link_info_outside(base_path):
    """A LinkInfo whose VolumeID offset points past its own end: that part
    cannot be read; its path can."""
    info = bytearray(link_info_gap(base_path))
    struct.pack_into("<I", info, 12, len(info) + 0x100)
    return bytes(info)


# --- StringData --------------------------------------------------------------

def string_data(*texts):
    return b"".join(u16(len(t)) + t.encode("utf-16-le") for t in texts)


# --- Extra data blocks -------------------------------------------------------

def target_block(signature, ansi, unicode_text):
    a = ansi.encode("ascii").ljust(260, b"\0")
    w = unicode_text.encode("utf-16-le").ljust(520, b"\0")
    return u32(0x314) + u32(signature) + a + w


def environment_block(ansi, unicode_text):
    return target_block(0xA0000001, ansi, unicode_text)


def icon_environment_block(ansi, unicode_text):
    return target_block(0xA0000007, ansi, unicode_text)


def console_block():
    body = bytes(0xCC - 8)
    return u32(0xCC) + u32(0xA0000002) + body


def tracker_block(machine, droid_volume, droid_file):
    m = machine.encode("ascii").ljust(16, b"\0")
    droids = guid(droid_volume) + guid(droid_file)
    return u32(0x60) + u32(0xA0000003) + u32(0x58) + u32(0) + m + droids + droids


def special_folder_block(folder_id, offset):
    return u32(0x10) + u32(0xA0000005) + u32(folder_id) + u32(offset)


def known_folder_block(folder, offset):
    return u32(0x1C) + u32(0xA000000B) + guid(folder) + u32(offset)


def vista_id_list_block(items):
    body = b"".join(item(i) for i in items) + u16(0)
    return u32(8 + len(body)) + u32(0xA000000C) + body


def lpwstr_value(text):
    """A TypedPropertyValue of type VT_LPWSTR, padded to four bytes."""
    chars = text.encode("utf-16-le") + b"\0\0"
    value = u16(0x1F) + u16(0) + u32(len(chars) // 2) + chars
    return value + bytes(-len(value) % 4)


def integer_named_storage(format_id, props):
    body = b""
    for pid, value in props:
        record = u32(pid) + b"\0" + value
        body += u32(len(record) + 4) + record
    body += u32(0)
    return u32(24 + len(body)) + u32(0x53505331) + guid(format_id) + body


def string_named_storage(props):
    body = b""
    for name, value in props:
        n = utf16z(name)
        record = u32(len(n)) + b"\0" + n + value
        body += u32(len(record) + 4) + record
    body += u32(0)
    return u32(24 + len(body)) + u32(0x53505331) + guid(STRING_NAMED_FORMAT) + body


def property_store_block(storages):
    body = b"".join(storages) + u32(0)
    return u32(8 + len(body)) + u32(0xA0000009) + body


TERMINAL = u32(0)


# --- The links ---------------------------------------------------------------

def full_local():
    """Every section, the usual extra blocks of a Windows-written link, and
    each block kind the reader parses."""
    flags = (HAS_ID_LIST | HAS_LINK_INFO | HAS_NAME | HAS_RELATIVE_PATH | HAS_WORKING_DIR |
             HAS_ARGUMENTS | HAS_ICON_LOCATION | IS_UNICODE)
    ids = id_list([root_item(MY_COMPUTER), volume_item("C:\\"),
                   file_entry_item("Tools", True), file_entry_item("report.txt", False, 0x1234)])
    info = link_info_local(volume_id("DATA"), "C:\\Tools\\report.txt")
    strings = string_data("Quarterly report", "..\\Tools\\report.txt", "C:\\Tools",
                          "/open /readonly", "%SystemRoot%\\system32\\shell32.dll")
    blocks = [
        environment_block("%USERPROFILE%\\Tools\\report.txt", "%USERPROFILE%\\Tools\\report.txt"),
        console_block(),
        tracker_block("quill-pc", "28ab9e4e-3e70-4bda-a787-bdf533679b04",
                      "3c1e2e4b-d5b1-11e7-a88c-9d9081b735c8"),
        special_folder_block(0x25, 0x4E),
        known_folder_block(DOWNLOADS_KNOWN_FOLDER, 0x4E),
        icon_environment_block("", "%SystemRoot%\\system32\\shell32.dll"),
        property_store_block([
            string_named_storage([("QuillName", lpwstr_value("quill value")),
                                  ("Second", lpwstr_value("x"))]),
            integer_named_storage("46588AE2-4CBC-4338-BBFC-139326986DCE",
                                  [(4, lpwstr_value("S-1-5-21-1"))]),
        ]),
        vista_id_list_block([root_item(MY_COMPUTER), volume_item("C:\\")]),
    ]
    return header(flags) + ids + info + strings + b"".join(blocks) + TERMINAL


def unicode_local():
    """LinkInfo with Unicode paths and a Unicode volume label; ANSI-less
    strings."""
    flags = HAS_LINK_INFO | HAS_RELATIVE_PATH | IS_UNICODE
    info = link_info_local(volume_id("Données", unicode_label=True), "D:\\Notes\\todo.txt",
                           unicode_paths=True)
    strings = string_data("..\\Notes\\todo.txt")
    blocks = [special_folder_block(0x05, 0x00)]
    return header(flags, size=0) + info + strings + b"".join(blocks) + TERMINAL


def network_share():
    """A target on a network share: CommonNetworkRelativeLink with a device."""
    flags = HAS_LINK_INFO | HAS_WORKING_DIR | HAS_ARGUMENTS | IS_UNICODE
    info = link_info_network("\\\\FILESRV\\PUBLIC", "Z:", "Budget\\plan.xls")
    strings = string_data("\\\\FILESRV\\PUBLIC\\Budget", "-x")
    blocks = [tracker_block("filesrv", "11111111-2222-3333-4444-555555555555",
                            "66666666-7777-8888-9999-aaaaaaaaaaaa")]
    return header(flags, attributes=0x21, show=3) + info + strings + b"".join(blocks) + TERMINAL


def code_page_string_data(*texts):
    """Strings of a link whose IsUnicode flag is clear: each count is in
    bytes of the system code page."""
    return b"".join(u16(len(t)) + t.encode("ascii") for t in texts)


def control_panel(applet=EXPLOIT_APPLET, folder=(3, 0x28), first_block=None, items=3,
                  arguments=None, last_block=None, link_info=None, code_page_strings=None,
                  more_items=(), terminal=True):
    """The exploit's shape: My Computer, the Control Panel, an applet item,
    and a special-folder block naming the Control Panel."""
    list_items = [root_item(MY_COMPUTER), clsid_volume_item(CONTROL_PANEL),
                  applet_item(applet, "C:\\Users\\Public\\quill.cpl", "Quill")][:items] + list(more_items)
    blocks = []
    if first_block is not None:
        blocks.append(first_block)
    blocks.append(special_folder_block(*folder))
    if last_block is not None:
        blocks.append(last_block)
    flags = HAS_ID_LIST | (HAS_ARGUMENTS if arguments else 0)
    info = b""
    if link_info is not None:
        flags |= HAS_LINK_INFO
        info = link_info
    if code_page_strings is not None:
        # Name, working directory and arguments, IsUnicode clear.
        flags |= HAS_NAME | HAS_WORKING_DIR | HAS_ARGUMENTS
        strings = code_page_string_data(*code_page_strings)
    else:
        flags |= IS_UNICODE
        strings = string_data(arguments) if arguments else b""
    return (header(flags, size=0) + id_list(list_items) + info + strings + b"".join(blocks) +
            (TERMINAL if terminal else b""))


LINKS = {
    "full_local.lnk": full_local,
    "unicode_local.lnk": unicode_local,
    "network_share.lnk": network_share,
    "cpl_exploit.lnk": control_panel,
    # Arguments that put the extra blocks beyond the scanner's 4096-byte head.
    "cpl_exploit_long.lnk": lambda: control_panel(arguments=" " * 3000 + "/quiet"),
    # Still an applet item (0x6A at byte 13), but another class identifier.
    "cpl_other_applet.lnk": lambda: control_panel(applet=b"\x01" + EXPLOIT_APPLET[1:]),
    "cpl_other_folder.lnk": lambda: control_panel(folder=(4, 0x28)),
    "cpl_other_offset.lnk": lambda: control_panel(folder=(3, 0x14)),
    "cpl_block_second.lnk": lambda: control_panel(
        first_block=known_folder_block(DOWNLOADS_KNOWN_FOLDER, 0x28)),
    # A tracker block keeps it above the reader's 208-byte floor.
    "cpl_two_items.lnk": lambda: control_panel(items=2, last_block=tracker_block(
        "quill-pc", "11111111-2222-3333-4444-555555555555",
        "66666666-7777-8888-9999-aaaaaaaaaaaa")),
}


# The exploit with a trick of the format's own that a reader must follow:
# written beside the links above, not committed (the scan tests make them).
TRICKED = {
    # A LinkInfo whose local base path is 5,000 characters long.
    "cpl_exploit_long_base_path.lnk": lambda: control_panel(
        link_info=link_info_local(volume_id("DATA"), "C:\\" + "q" * 4997)),
    # A command-line argument of 40,000 UTF-16 characters (80,000 bytes).
    "cpl_exploit_long_argument.lnk": lambda: control_panel(arguments="/q" * 20000),
    # Strings in the system code page (IsUnicode clear).
    "cpl_exploit_code_page.lnk": lambda: control_panel(
        code_page_strings=("Quill", "C:\\Windows\\System32", "/s /quiet")),
    # No terminal block: the special-folder block ends the file.
    "cpl_exploit_no_terminal.lnk": lambda: control_panel(terminal=False),
    # A fourth item after the applet, a file entry without extension block.
    "cpl_exploit_fourth_item.lnk": lambda: control_panel(more_items=[plain_file_item("quill.cpl", False)]),
}


# LinkInfos laid out by their offsets, not back to back.
TRICKED["cpl_exploit_linkinfo_gap.lnk"] = lambda: control_panel(
    link_info=link_info_gap("C:\\Users\\Public\\quill.cpl"))
TRICKED["cpl_exploit_linkinfo_reversed.lnk"] = lambda: control_panel(
    link_info=link_info_reversed("C:\\Users\\Public\\", "quill.cpl"))
TRICKED["cpl_exploit_linkinfo_network.lnk"] = lambda: control_panel(
    link_info=network_laid_out("\\\\FILESRV\\PUBLIC", "Q:", "quill.cpl"))
TRICKED["cpl_exploit_linkinfo_outside.lnk"] = lambda: control_panel(
    link_info=link_info_outside("C:\\Users\\Public\\quill.cpl"))


def laid_out_plain(info):
    """A clean link to a program with the LinkInfo given."""
    flags = HAS_ID_LIST | HAS_LINK_INFO | HAS_NAME | HAS_WORKING_DIR | IS_UNICODE
    ids = id_list([root_item(MY_COMPUTER), volume_item("C:\\"), plain_file_item("Tools", True),
                   plain_file_item("report.txt", False, 0x1234)])
    strings = string_data("Quarterly report", "C:\\Tools")
    tracker = tracker_block("quill-pc", "28ab9e4e-3e70-4bda-a787-bdf533679b04",
                            "3c1e2e4b-d5b1-11e7-a88c-9d9081b735c8")
    return header(flags) + ids + info + strings + tracker + TERMINAL


TRICKED["plain_linkinfo_gap.lnk"] = lambda: laid_out_plain(link_info_gap("C:\\Tools\\report.txt"))
TRICKED["plain_linkinfo_reversed.lnk"] = lambda: laid_out_plain(link_info_reversed("C:\\Tools\\", "report.txt"))
TRICKED["plain_linkinfo_network.lnk"] = lambda: laid_out_plain(
    network_laid_out("\\\\FILESRV\\PUBLIC", "Z:", "Tools\\report.txt"))


def plain_items():
    """A clean link to a program, 547 bytes, whose file entries end with
    their names (no extension blocks)."""
    flags = HAS_ID_LIST | HAS_LINK_INFO | HAS_NAME | HAS_RELATIVE_PATH | HAS_WORKING_DIR | IS_UNICODE
    ids = id_list([root_item(MY_COMPUTER), volume_item("C:\\"), plain_file_item("WINDOWS", True),
                   plain_file_item("system32", True), plain_file_item("calc.exe", False, 0x1234)])
    info = link_info_local(volume_id("SYSTEM-VOLUME-OF-QUILL-PC-2"), "C:\\WINDOWS\\system32\\calc.exe")
    strings = string_data("Calculator", "..\\..\\..\\WINDOWS\\system32\\calc.exe", "C:\\WINDOWS\\system32\\")
    tracker = tracker_block("quill-pc", "28ab9e4e-3e70-4bda-a787-bdf533679b04",
                            "3c1e2e4b-d5b1-11e7-a88c-9d9081b735c8")
    return header(flags) + ids + info + strings + tracker + special_folder_block(0x25, 0x4E) + TERMINAL


TRICKED["plain_items.lnk"] = plain_items


def word_embedded(doc):
    """The shell link inside the document's Ole10Native stream: a u32 total
    size, a u16, label, source path, two u16 and the temporary path, then the
    u32 size of the embedded file and its bytes."""
    import olefile
    ole = olefile.OleFileIO(doc)
    for entry in ole.listdir():
        if entry[-1] == "\x01Ole10Native":
            data = ole.openstream(entry).read()
            p = 6
            p = data.index(b"\0", p) + 1  # label
            p = data.index(b"\0", p) + 1  # source path
            p += 4
            n = struct.unpack_from("<I", data, p)[0]
            p += 4 + n  # temporary path
            n = struct.unpack_from("<I", data, p)[0]
            return data[p + 4:p + 4 + n]
    raise SystemExit("no Ole10Native stream in " + doc)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in list(LINKS.items()) + list(TRICKED.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
    if len(sys.argv) > 2:
        with open(os.path.join(out, "word_embedded.lnk"), "wb") as f:
            f.write(word_embedded(sys.argv[2]))


if __name__ == "__main__":
    main()
