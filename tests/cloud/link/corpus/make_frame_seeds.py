#!/usr/bin/env python3
"""Writes the frames added to the seed corpus of the frame fuzz target (run
from this folder): whole TCP and UDP frames with bodies around the check
word's 64-byte switch and its 16- and 64-byte folds, and a long one."""
import os
import struct


def frame(ident, msg_id, body, end=0x0D0A):
    size = 16 + len(body)
    return struct.pack(">HHHHHH", ident, size, msg_id, 7, 0, 0) + body + struct.pack(">HH", 0, end)


def body(n):
    return bytes((i * 37 + 11) & 0xFF for i in range(n))


SEEDS = {
    "tcp-48": frame(0xCA11, 0x8082, body(32)),
    "udp-64": frame(0xCA12, 0x8092, body(48)),
    "tcp-81": frame(0xCA11, 0x0093, body(65)),
    "tcp-1416": frame(0xCA11, 0x80C0, body(1400)),
    "udp-no-end-marker": frame(0xCA12, 0x0082, body(70), end=0x0D0B),
}

for name, data in SEEDS.items():
    with open(os.path.join("frame", name), "wb") as f:
        f.write(data)
