#!/usr/bin/env python3
"""Hand-made seeds of fuzz_mavlink_unpacker (the files named by hash are
units a fuzzing run added): frames written by node-mavlink (see
tests/protocols/mavlink/mavlink_test_util.h), runs of them, damaged copies
and garbage. The first byte of each seed picks the read size."""
import os

FRAMES = {
    "heartbeat_v2": "fd09000007010100000004000000020381040340e4",
    "heartbeat_v1": "fe09070101000400000002038104031ee5",
    "command_long": "fd20000003ffbe4c0000000000000000000000000000000000000000000000000000000000009a0101011385",
    "statustext": "fd060000090101fd00000668656c6c6f82bd",
    "signed": "fd09010008010100000004000000020381040320fe0500e06f9e7519727950c302d3",
}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mavlink_unpacker")
os.makedirs(out, exist_ok=True)

def write(name, step, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([step]) + data)

frames = {k: bytes.fromhex(v) for k, v in FRAMES.items()}
for name, frame in frames.items():
    write(name, 63, frame)
    write(name + "_bytewise", 0, frame)
    bad = bytearray(frame)
    bad[-1] = 0xFD
    write(name + "_bad_crc_fd", 5, bytes(bad) + frames["heartbeat_v2"][1:])
run = b"".join(frames.values())
write("all_split7", 6, run)
write("garbage_between", 12, b"\x00\x11" + frames["heartbeat_v2"] + b"\xfe\x03" + run + b"\xfd\x02\xff")
write("incompat_unknown", 3, frames["heartbeat_v2"][:2] + b"\x02" + frames["heartbeat_v2"][3:] + frames["statustext"])
