#!/usr/bin/env python3
"""same_bytes.py BASE_A BASE_B: whether two message directories hold the same base.

The base is every SFMSGnn.PTR, .IDX and .DAT file; other files beside it (an intent
record, the bench's crowd of other files) are no part of it and are not compared. Both
folders must hold the same base files, .IDX and .DAT byte-identical. In .PTR each
header's date stamp (the 17 characters after its length byte) is masked, since two runs
may fall in different minutes; the length byte itself is compared.
"""
import os
import re
import sys

BASE_FILE = re.compile(r"SFMSG\d\d\.(PTR|IDX|DAT)\Z", re.IGNORECASE)
STAMP_FIRST, STAMP_END = 1, 18  # the characters of the counted string at offset 0
HEADER = 256


def masked(ptr):
    data = bytearray(ptr)
    for header in range(0, len(data) - len(data) % HEADER, HEADER):
        data[header + STAMP_FIRST:header + STAMP_END] = bytes(STAMP_END - STAMP_FIRST)
    return bytes(data)


def base_files(folder):
    return {name for name in os.listdir(folder) if BASE_FILE.match(name)}


def main():
    first, second = sys.argv[1:3]
    names = base_files(first)
    if not names or names != base_files(second):
        print("differ: base files %s and %s" % (sorted(names), sorted(base_files(second))))
        sys.exit(1)
    same = True
    for name in sorted(names):
        with open(os.path.join(first, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
            one, other = a.read(), b.read()
        if name.upper().endswith(".PTR"):
            one, other = masked(one), masked(other)
        if one != other:
            print("differ: %s (%d and %d bytes)" % (name, len(one), len(other)))
            same = False
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
