#!/usr/bin/env python3
"""Writes the example board and door that examples/demo posts into.

board/c/ is what a DOS emulator would mount as drive C: the host BBS in C:\\BBS with
its SFNODE.DAT and SFMCONF.DAT, and an empty message folder C:\\BBS\\MSGS. door/ is
the folder the door program queues its messages in: VELDRIX.CFG and SDMSG.1 to
SDMSG.3, DOS text files (CR LF, code page 437). Run it again after changing it; the
files it writes are committed beside it.
"""
from pathlib import Path

HERE = Path(__file__).resolve().parent
HOST = HERE / "board" / "c" / "BBS"
DOOR = HERE / "door"

NODE_HEAD_SIZE = 512
MESSAGE_PATH_AT = 105  # length byte; the characters follow it
CONFERENCE_RECORD_SIZE = 128
CONFERENCE_FLAG_AT = 2
CONFERENCE_NAME_AT = 112  # counted string of 15

# (name, flagged); conference k is the k-th record. The door posts into 5.
CONFERENCES = [
    ("MAIN BOARD", False),
    ("SWAP SHOP", False),
    ("ADVENTURE GAMES", True),
    ("SYSOP", True),
    ("GAMES", True),
]


def counted(text: bytes, room: int) -> bytes:
    assert len(text) <= room
    return bytes([len(text)]) + text.ljust(room, b"\0")


def node_head(message_path: str) -> bytes:
    head = bytearray(NODE_HEAD_SIZE)
    field = counted(message_path.encode("ascii"), 127)
    head[MESSAGE_PATH_AT:MESSAGE_PATH_AT + len(field)] = field
    return bytes(head)


def conference_record(name: str, flagged: bool) -> bytes:
    record = bytearray(CONFERENCE_RECORD_SIZE)
    record[CONFERENCE_FLAG_AT] = 1 if flagged else 0
    record[CONFERENCE_NAME_AT:] = counted(name.encode("ascii"), 15)
    return bytes(record)


def dos_text(text: str) -> bytes:
    return text.replace("\n", "\r\n").encode("cp437")


def message_file(to: str, subject: str, text: str) -> bytes:
    # Head: a sequence mark, the addressee, the sender, the area, the subject and a
    # reply flag; veldrix reads only the addressee and the subject.
    return dos_text(f"1\n{to}\nSpace Baron door\nPUBLIC\n{subject}\nN\n{text}")


MESSAGES = [
    ("All", "Weekly Space Baron standings",
     "Standings after turn 212:\n"
     "  1. Marla Quinn      48,210 credits\n"
     "  2. Gus Ferreira     41,977 credits\n"
     "  3. Tom Okafor       39,450 credits\n"
     "The black hole in sector 88 ate two freighters this week. Fly safe!\n"),
    ("Sysop", "New player signed up",
     "Bj\u00f6rn Lindqvist joined Space Baron tonight and asked whether the\n"
     "caf\u00e9 in sector 12 still sells fuel on credit. It does.\n"),
    ("Marla Quinn", "Your turn in Space Baron",
     "Gus attacked your outpost at Vega. Your move before Friday, please.\n"),
]


def write(path: Path, data: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main() -> None:
    write(HOST / "SFNODE.DAT", node_head("C:\\BBS\\MSGS"))
    write(HOST / "SFMCONF.DAT", b"".join(conference_record(*c) for c in CONFERENCES))
    write(HOST / "MSGS" / ".keep", b"")
    write(DOOR / "VELDRIX.CFG", dos_text(
        "Space Baron\n"             # posted from
        "Veldrix settings for the Space Baron door\n"
        "REG-WALNUTS-1995\n"        # carries the bonus code
        "C:\\BBS\n"                  # where SFNODE.DAT and SFMCONF.DAT lie
        "5\n"                        # conference GAMES
        "Y\n"))                      # remove each message file once posted
    for number, (to, subject, text) in enumerate(MESSAGES, start=1):
        write(DOOR / f"SDMSG.{number}", message_file(to, subject, text))


if __name__ == "__main__":
    main()
