#!/usr/bin/env python3
"""Hand-made seeds of fuzz_h265_framer: H.265 RTP streams of one camera
channel (made with the reassembly's seed helpers), a sender that starts
afresh far from the stream's numbers and time, strays, a closed channel,
and frame records. Record: control (0x40 frame record, 0x80 channel
closes first), length (2 bytes), bytes. Files whose names begin with
"found_" are inputs that fuzzing runs found, kept as they were found; this
script leaves them alone."""
import importlib.util
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "rtp_seeds", os.path.join(here, "..", "..", "media", "rtp", "corpus", "make_seeds.py"))
rtp_seeds = importlib.util.module_from_spec(spec)
spec.loader.exec_module(rtp_seeds)
stream, rtp, nal = rtp_seeds.stream, rtp_seeds.rtp, rtp_seeds.nal

out = os.path.join(here, "h265_framer")
os.makedirs(out, exist_ok=True)


def rec(data, control=0):
    return bytes([control]) + struct.pack(">H", len(data)) + data


def write(name, records):
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"".join(records))


def frame_record(key, ts, payload):
    return struct.pack("<Hi", 0x8000 if key else 0, ts) + payload


def transmissible(key, ts, payload):
    return b"\xfe\xfe" + struct.pack("<iIBI", len(payload), 0, 0x80 if key else 0, ts) + payload


plain = stream(frames=8)
write("plain", [rec(p) for p in plain])
write("aggregated", [rec(p) for p in stream(aud=True, aggregate=True)])
write("slices", [rec(p) for p in stream(slices=3)])
# The device came back: numbers and time from elsewhere, two in sequence.
write("restart", [rec(p) for p in plain + stream(seq=40000, ts=0x70000000)])
# One stray far away, then the stream goes on.
write("stray", [rec(p) for p in plain[:6] + [rtp(30000, 0x50000000, nal(1, 20), True)] + plain[6:]])
# Units of one aggregation packet share a number far from the stream.
far = [rtp(20000, 0x40000000, nal(1, 10, True, i)) for i in range(4)]
write("far_units", [rec(p) for p in plain[:5] + far + plain[5:]])
write("closed_midway", [rec(p, 0x80 if i == len(plain) // 2 else 0) for i, p in enumerate(plain)])
write("behind", [rec(p) for p in plain + plain[:4]])
write("broken_units", [rec(p) for p in rtp_seeds.broken_units()])
write("wrap", [rec(p) for p in stream(seq=65530, ts=0xFFFFF000)])
write("records", [rec(frame_record(True, 3600, b"\x00\x00\x00\x01\x26\x01abc"), 0x40),
                  rec(frame_record(False, -1, b""), 0x40),
                  rec(b"\x01\x80\x00", 0x40),
                  rec(transmissible(True, 90000, b"\x00\x00\x00\x01\x40\x01"), 0x40),
                  rec(b"\xfe\xfe\xff\xff\xff\x7f" + b"\x00" * 9, 0x40)])
