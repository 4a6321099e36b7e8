#!/usr/bin/python3
"""What a cleaned document still holds, read with python3-olefile and zipfile.

    clean_facts.py FILE...

Prints one JSON object per file, on a line of its own:
  kind       "ole" (a compound file), "zip" (a package) or "other"
  opens      olefile or zipfile reads it (with CRC checks for a package)
  projects   OLE: the storages that hold a VBA project (a VBA/dir stream);
             package: the members named vbaProject.bin
  streams    OLE: every stream's path and the SHA-256 of its bytes
  storages   OLE: the path of every storage
  objproj    OLE with a Workbook stream: it holds an OBJPROJ record (the
             workbook's marker of a VBA project)
  macrosheets  OLE with a Workbook stream: its sheet records of an Excel
             4.0 macro sheet or a VBA module sheet
  dangling   package: relationships (part, id, target) whose internal
             target is no member of the package
  stale      package: Override entries of "[Content_Types].xml" that name
             no member
  untyped    package: members that no Default or Override gives a type
"""
import hashlib
import json
import posixpath
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile

import olefile

RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"


def workbook_facts(stream):
    """The records of a BIFF8 Workbook stream, walked from its start."""
    objproj, macrosheets, at = False, 0, 0
    while at + 4 <= len(stream):
        number, size = struct.unpack_from("<HH", stream, at)
        body = stream[at + 4:at + 4 + size]
        if number == 0x00D3:
            objproj = True
        elif number == 0x0085 and len(body) > 5 and body[5] in (1, 6):
            macrosheets += 1
        at += 4 + size
    return {"objproj": objproj, "macrosheets": macrosheets}


def ole_facts(path):
    facts = {"kind": "ole"}
    try:
        ole = olefile.OleFileIO(path)
        facts["opens"] = True
        facts["projects"] = sorted("/".join(e[:-2]) for e in ole.listdir() if e[-2:] == ["VBA", "dir"])
        facts["streams"] = {"/".join(e): hashlib.sha256(ole.openstream(e).read()).hexdigest() for e in ole.listdir()}
        facts["storages"] = sorted("/".join(e) for e in ole.listdir(streams=False, storages=True))
        if ole.exists("Workbook"):
            facts.update(workbook_facts(ole.openstream("Workbook").read()))
    except Exception as e:  # the oracle reports, the test decides
        facts["opens"] = False
        facts["error"] = str(e)
    return facts


def source_folder(rels_name):
    folder, name = posixpath.split(rels_name)
    return posixpath.dirname(folder) if posixpath.basename(folder) == "_rels" else folder


def extension(name):
    base = posixpath.basename(name)
    return base.rsplit(".", 1)[1].lower() if "." in base else ""


def zip_facts(path):
    facts = {"kind": "zip"}
    try:
        z = zipfile.ZipFile(path)
        if z.testzip() is not None:
            raise ValueError("bad CRC")
        names = [n for n in z.namelist() if not n.endswith("/")]
        facts["opens"] = True
    except Exception as e:
        facts["opens"] = False
        facts["error"] = str(e)
        return facts
    lower = {n.lower() for n in names}
    facts["projects"] = sorted(n for n in names if posixpath.basename(n).lower() == "vbaproject.bin")
    dangling = []
    for n in names:
        if not n.endswith(".rels"):
            continue
        for r in ET.fromstring(z.read(n)).iter(RELS + "Relationship"):
            if r.get("TargetMode") == "External":
                continue
            target = r.get("Target", "").split("#")[0]
            if target.startswith("/"):
                full = target[1:]
            else:
                full = posixpath.normpath(posixpath.join(source_folder(n), target))
            if full.lower() not in lower:
                dangling.append([n, r.get("Id"), r.get("Target")])
    facts["dangling"] = dangling
    types = ET.fromstring(z.read("[Content_Types].xml"))
    overrides = {o.get("PartName", "").lstrip("/").lower() for o in types.iter(TYPES + "Override")}
    defaults = {d.get("Extension", "").lower() for d in types.iter(TYPES + "Default")}
    facts["stale"] = sorted(o for o in overrides if o not in lower)
    facts["untyped"] = sorted(
        n for n in names
        if n != "[Content_Types].xml" and n.lower() not in overrides
        and extension(n) not in defaults)
    return facts


def main():
    for path in sys.argv[1:]:
        head = open(path, "rb").read(8)
        if head.startswith(b"\xd0\xcf\x11\xe0"):
            facts = ole_facts(path)
        elif head.startswith(b"PK"):
            facts = zip_facts(path)
        else:
            facts = {"kind": "other"}
        facts["path"] = path
        print(json.dumps(facts, sort_keys=True))


main()
