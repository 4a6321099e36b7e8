#!/usr/bin/python3
"""What a clean did to a compound file, read with python3-olefile.

    ole_clean_check.py ORIGINAL CLEANED

Prints one JSON object:
  opens         the cleaned file opens, with incorrect structures (loops,
                double references, links out of range) raised as errors
  same_size     both files have the same length
  same_fat      the FAT and the MiniFAT are the same
  kept_sizes    every stream the cleaned file still lists has its old size
  removed       the streams of the original that the cleaned file no longer lists
  removed_zero  every byte the removed streams held (up to their sizes) is zero
  listing       the streams of the cleaned file
"""
import json
import sys

import olefile


def chain(table, start, limit):
    out, seen = [], set()
    while start < len(table) and start not in seen and len(out) < limit:
        seen.add(start)
        out.append(start)
        start = table[start]
    return out


def stream_ranges(ole, entry):
    """The (offset, length) pieces of the file that hold a stream's bytes."""
    size = entry.size
    pieces = []
    sec = ole.sectorsize
    limit = len(ole.fat) + 1
    if size < ole.minisectorcutoff:
        root = ole.root
        mini_chain = chain(ole.fat, root.isectStart, limit)
        ms = ole.minisectorsize
        for m in chain(ole.minifat, entry.isectStart, len(ole.minifat) + 1):
            pos = m * ms
            main = mini_chain[pos // sec] if pos // sec < len(mini_chain) else None
            if main is None:
                break
            n = min(ms, size)
            pieces.append(((main + 1) * sec + pos % sec, n))
            size -= n
            if size <= 0:
                break
    else:
        for s in chain(ole.fat, entry.isectStart, limit):
            n = min(sec, size)
            pieces.append(((s + 1) * sec, n))
            size -= n
            if size <= 0:
                break
    return pieces


def streams(ole):
    return {"/".join(p): ole.direntries[ole._find(p)] for p in ole.listdir(streams=True, storages=False)}


def main():
    original_path, cleaned_path = sys.argv[1], sys.argv[2]
    raw = open(cleaned_path, "rb").read()
    before = olefile.OleFileIO(original_path)
    facts = {"same_size": len(raw) == len(open(original_path, "rb").read())}
    old = streams(before)
    try:
        after = olefile.OleFileIO(cleaned_path, raise_defects=olefile.DEFECT_INCORRECT)
        new = streams(after)
        facts["opens"] = True
    except Exception as e:  # the oracle reports, the test decides
        facts["opens"] = False
        facts["error"] = str(e)
        print(json.dumps(facts))
        return
    for ole in (before, after):
        if ole.root.isectStart != olefile.ENDOFCHAIN:
            ole.loadminifat()
    facts["same_fat"] = list(before.fat) == list(after.fat) and list(before.minifat or []) == list(
        after.minifat or [])
    facts["kept_sizes"] = all(path in old and old[path].size == e.size for path, e in new.items())
    removed = sorted(p for p in old if p not in new)
    facts["removed"] = removed
    zero = True
    for p in removed:
        for off, n in stream_ranges(before, old[p]):
            if any(raw[off:off + n]):
                zero = False
    facts["removed_zero"] = zero
    facts["listing"] = sorted(new)
    print(json.dumps(facts))


main()
