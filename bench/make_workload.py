#!/usr/bin/env python3
"""Builds a board tree for timing veldrix.

    make_workload.py FOLDER --messages N [--existing M] [--lower-case] [--crowd run|base] [--keep]

FOLDER gets:
  run/             the folder veldrix runs in: VELDRIX.CFG and SDMSG.1 .. SDMSG.N
  c/SF/            drive C: (VELDRIX_DRIVE_C=FOLDER/c) with SFNODE.DAT and SFMCONF.DAT
  c/SF/MSGS/       the message directory, where SFMSG05.PTR, .IDX and .DAT are written

Every message file has a six-line head and a text of 1,600 characters, so that it
fills the 10 text blocks a message can hold; with the bonus code on, each message is
12 blocks plus the zero block. Lines end in CR LF, as the door writes them.

With --existing M the message base already holds M messages of one block each plus
its zero block: two blocks of SFMSG05.DAT per message.

With --lower-case the message files are named sdmsg.1 .. sdmsg.N, as a door on a
case-sensitive host may write them.

With --keep the settings turn the delete option off: the queue stays after the run.

With --crowd run (or base) the run folder (or the message directory) also holds
100,000 other empty files, OT000000.TXT .. OT099999.TXT, which bench/run leaves in
place between runs.
"""
import argparse
import os
import struct
import zlib

CONFERENCE = 5
TEXT_CHARACTERS = 1600  # more than the 1,270 a message can hold
FROM_NAME = "Trade Desk"
OTHER_FILES = 100_000
OTHER_NAME = "OT%06d.TXT"


def counted(text, room):
    data = text.encode("ascii")[:room]
    return bytes([len(data)]) + data + bytes(room - len(data))


def name_hash(text):
    # The host's hash is CRC-32 without the final inversion.
    return zlib.crc32(text.encode("ascii")) ^ 0xFFFFFFFF


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def settings_file(keep):
    lines = [FROM_NAME, "free line", "code WALNUTS here", "C:\\SF", str(CONFERENCE), "N" if keep else "Y"]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def node_file():
    head = bytearray(512)
    path = b"C:\\SF\\MSGS\\"
    head[105] = len(path)
    head[106:106 + len(path)] = path
    return bytes(head)


def conference_file():
    records = bytearray(128 * 8)
    record = 128 * (CONFERENCE - 1)
    records[record + 2] = 1
    records[record + 112:record + 128] = counted("GENERAL CHAT", 15)
    return bytes(records)


def message_file(n):
    head = ["%04d" % n, "Sysop %d" % (n % 37), "door", "12:00",
            "Weekly trade report %d" % n, "N"]
    line = "Wheat up two, corn steady, walnuts scarce in the east market. "
    text = ""
    while len(text) < TEXT_CHARACTERS:
        text += line[: min(len(line), TEXT_CHARACTERS - len(text))] + "\n"
    return ("\r\n".join(head) + "\r\n" + text.replace("\n", "\r\n")).encode("ascii")


def existing_base(folder, count):
    ptr, idx, dat = bytearray(), bytearray(), bytearray()
    for number in range(1, count + 1):
        to_name, subject = "All", "Old news %d" % number
        header = bytearray(256)
        header[0:18] = counted("01-02-1995 10:00", 17)
        header[18:49] = counted(FROM_NAME, 30)
        header[49:80] = counted(to_name, 30)
        header[80:111] = counted(to_name, 30)
        header[111:152] = counted(subject, 40)
        header[152] = 1
        struct.pack_into("<HHhI", header, 160, 2 * (number - 1), 1, CONFERENCE, number)
        header[170:179] = counted("GENERAL ", 8)
        ptr += header
        idx += struct.pack("<IIII", name_hash(FROM_NAME), name_hash(to_name), number, number)
        block = counted("Old news.\x01", 127)
        dat += block + bytes(128)
    write(os.path.join(folder, "SFMSG%02d.PTR" % CONFERENCE), ptr)
    write(os.path.join(folder, "SFMSG%02d.IDX" % CONFERENCE), idx)
    write(os.path.join(folder, "SFMSG%02d.DAT" % CONFERENCE), dat)


def crowd(folder):
    for n in range(OTHER_FILES):
        os.close(os.open(os.path.join(folder, OTHER_NAME % n), os.O_WRONLY | os.O_CREAT, 0o644))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--messages", type=int, required=True)
    parser.add_argument("--existing", type=int, default=0)
    parser.add_argument("--lower-case", action="store_true")
    parser.add_argument("--crowd", choices=("run", "base"))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    run = os.path.join(args.folder, "run")
    host = os.path.join(args.folder, "c", "SF")
    base = os.path.join(host, "MSGS")
    for folder in (run, base):
        os.makedirs(folder, exist_ok=True)
    write(os.path.join(run, "VELDRIX.CFG"), settings_file(args.keep))
    write(os.path.join(host, "SFNODE.DAT"), node_file())
    write(os.path.join(host, "SFMCONF.DAT"), conference_file())
    queue_name = "sdmsg.%d" if args.lower_case else "SDMSG.%d"
    for n in range(1, args.messages + 1):
        write(os.path.join(run, queue_name % n), message_file(n))
    if args.existing:
        existing_base(base, args.existing)
    if args.crowd:
        crowd(run if args.crowd == "run" else base)


if __name__ == "__main__":
    main()
