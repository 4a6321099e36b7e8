#!/usr/bin/python3
"""Packages for the OOXML tests, assembled and inspected with Python's
zipfile (Debian's /usr/bin/python3), independent of the engine's ZIP code.

  package_tool.py build OUT < SPEC   writes a ZIP package from a JSON spec:
      {"base": PATH?,            copy the members of this package first
       "drop": [NAME, ...],      ...except these
       "members": [              then each of these replaces the base member
         {"name": N, "text": T}  of its name in place, or is appended
         {"name": N, "file": P}
         {"name": N, "hex": H}
         {"name": N, "dir": true}],
       "stored": false}          deflate (default) or store every member
  package_tool.py list FILE          one JSON object per line for each member:
                                     name, dir, method, size, sha256
  package_tool.py read FILE NAME     the member's bytes on standard output
"""

import hashlib
import json
import sys
import zipfile


def build(out, spec):
    method = zipfile.ZIP_STORED if spec.get("stored") else zipfile.ZIP_DEFLATED
    members = []
    wanted = {m["name"]: m for m in spec.get("members", [])}
    drop = set(spec.get("drop", []))
    placed = set()
    if spec.get("base"):
        with zipfile.ZipFile(spec["base"]) as z:
            for info in z.infolist():
                if info.filename in drop:
                    continue
                if info.filename in wanted:
                    members.append(wanted[info.filename])
                    placed.add(info.filename)
                else:
                    members.append({"name": info.filename, "data": z.read(info), "dir": info.is_dir()})
    for m in spec.get("members", []):
        if m["name"] not in placed:
            members.append(m)
    with zipfile.ZipFile(out, "w", method) as z:
        for m in members:
            info = zipfile.ZipInfo(m["name"], (1980, 1, 1, 0, 0, 0))
            info.compress_type = method
            if m.get("dir"):
                info.external_attr = 0x10
                z.writestr(info, b"")
                continue
            if "data" in m:
                data = m["data"]
            elif "file" in m:
                with open(m["file"], "rb") as f:
                    data = f.read()
            elif "hex" in m:
                data = bytes.fromhex(m["hex"])
            else:
                data = m["text"].encode("utf-8")
            z.writestr(info, data)


def list_members(path):
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            data = b"" if i.is_dir() else z.read(i)
            print(json.dumps({"name": i.filename, "dir": i.is_dir(), "method": i.compress_type,
                              "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}))


def main():
    cmd = sys.argv[1]
    if cmd == "build":
        build(sys.argv[2], json.load(sys.stdin))
    elif cmd == "list":
        list_members(sys.argv[2])
    elif cmd == "read":
        with zipfile.ZipFile(sys.argv[2]) as z:
            sys.stdout.buffer.write(z.read(sys.argv[3]))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
