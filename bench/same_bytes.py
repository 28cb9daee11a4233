#!/usr/bin/env python3
"""same_bytes.py BASE_A BASE_B: whether two message directories hold the same base.

SFMSG05.IDX and .DAT must be byte-identical. In SFMSG05.PTR each header's date stamp
(the 17 characters after its length byte) is masked, since two runs may fall in
different minutes; the length byte itself is compared.
"""
import os
import sys

STAMP_FIRST, STAMP_END = 1, 18  # the characters of the counted string at offset 0
HEADER = 256


def masked(ptr):
    data = bytearray(ptr)
    for header in range(0, len(data) - len(data) % HEADER, HEADER):
        data[header + STAMP_FIRST:header + STAMP_END] = bytes(STAMP_END - STAMP_FIRST)
    return bytes(data)


def main():
    first, second = sys.argv[1:3]
    same = True
    for extension in ("PTR", "IDX", "DAT"):
        name = "SFMSG05." + extension
        with open(os.path.join(first, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
            one, other = a.read(), b.read()
        if extension == "PTR":
            one, other = masked(one), masked(other)
        if one != other:
            print("differ: %s (%d and %d bytes)" % (name, len(one), len(other)))
            same = False
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
