#!/usr/bin/env python3
"""Writes the damaged-set inputs of the fuzz corpus (fuzz/corpus/damaged-*).

Each input is the target's flags byte followed by a set of six files, stored without compression
or encryption, with one kind of damage: catalogue fields (sizes, names, checksums, dates, the
entry count) and block sequences (headers, data). Run it again after changing the layout here.
"""
import os
import struct
import zlib

FLAGS = 0x10 | 0x20  # a new log; restored below T:\out
HERE = os.path.dirname(os.path.abspath(__file__))


def content(i):
    if i % 3 == 2:
        return b""
    if i % 3 == 0:
        return b"file %d" % i
    return bytes(((j * 7919 + i * 31) >> 3) & 0xFF for j in range(5000 * (i % 4 + 1) + i))


def build():
    files = [("T:\\src\\f%d.txt" % i).encode("cp1252") for i in range(6)]
    out = bytearray(struct.pack("<I", 0x7ABBCCDD) + bytes([0, 0, 0, 0]) + bytes(255))
    out += struct.pack("<i", len(files))
    entry_at = []
    for i, name in enumerate(files):
        entry_at.append(len(out))
        data = content(i)
        crc = zlib.crc32(data) ^ 0xFFFFFFFF
        out += bytes([len(name)]) + name + bytes(128 - len(name))
        out += struct.pack("<iIid", len(data), crc, 0x20, 45000.5) + b"\0"
    first_block_at = []
    for i in range(len(files)):
        first_block_at.append(len(out))
        data = content(i)
        for pos in range(0, len(data), 4096):
            block = data[pos:pos + 4096]
            out += struct.pack("<iiBB", len(block), len(block), 0, 0) + block
        out += struct.pack("<iiBB", 0, 0, 0, 0)
    return out, entry_at, first_block_at


def padded(data):
    return data + b"\x55" * ((4096 - len(data) % 4096) % 4096)


def main():
    good, entry, block = build()
    damages = {
        "size-and-beyond": (entry[3] + 129, b"\xff" * 64),
        "name-length": (entry[2], b"\0"),
        "name": (entry[4] + 4, b"?*:|"),
        # DEL, a control character that the log shows as '?', as it shows those below 0x20
        "name-del": (entry[4] + 9, b"\x7f"),
        "checksum": (entry[4] + 133, b"\0" * 4),
        "date": (entry[1] + 141, b"\xff" * 8),
        "count-zero": (263, b"\0" * 4),
        "count-smaller": (263, b"\x04\0\0\0"),
        "count-negative": (263, b"\xff" * 4),
        "count-huge": (263, b"\xff\xff\xff\x7f"),
        "block-header": (block[4] + 1, b"\x7f"),
        "closing-header": (block[2] - 10 + 4, b"\x01\0\0\0"),
        "block-data": (block[1] + 10 + 100, b"\x55" * 4),
    }
    for what, (at, patch) in damages.items():
        data = bytearray(good)
        data[at:at + len(patch)] = patch
        with open(os.path.join(HERE, "corpus", "damaged-" + what), "wb") as f:
            f.write(bytes([FLAGS]) + padded(bytes(data)))


if __name__ == "__main__":
    main()
