#!/usr/bin/env python3
"""Writes the seed corpus of the mpegmux fuzz target (run from this folder).

A seed is the byte code fuzz_mpegmux.cpp reads: a first byte (bit 0: TS,
else PS), then up to 64 operations: add a stream, input a frame, or arm a
failing alloc/write callback. The seeds start the fuzzer from the shapes
that matter: several streams of each kind, frames around the TS packet and
PES size limits, the table and header periods, clocks that wrap or run
backwards, unknown streams, full stream tables, and failures at each step.
"""
import os
import struct

KEY, HAS_AUD = 0x0001, 0x8000
H264, H265, OPUS, MPA, AAC, PRIVATE = 27, 36, 156, 3, 15, 6


def add(stream_type, extra=0, fill=0):
    return bytes([0, stream_type, extra, fill])


def frame(pick, size, flags=0, pts=None, dts=None, triple=False):
    """pts None: no PTS; dts None: no DTS; dts 'pts': the same as the PTS."""
    which = (1 if pts is None else 0) | (8 if triple else 0)
    if dts is None:
        which |= 2
    elif dts == "pts":
        which |= 4
    out = bytes([1, pick]) + struct.pack(">HB", flags, which)
    if pts is not None:
        out += struct.pack(">q", pts)
    if dts is not None and dts != "pts":
        out += struct.pack(">q", dts)
    return out + struct.pack(">H", size)


def fail(alloc, write):
    return bytes([3, alloc, write])


def seed(ts, *ops):
    assert len(ops) <= 64
    return bytes([1 if ts else 0]) + b"".join(ops)


def video_run(pick, count, start=900000, step=3600, size=1500, key_every=10):
    return [frame(pick, size + (i * 977) % 4000, KEY if i % key_every == 0 else 0, start + step * i + 7200,
                  start + step * i) for i in range(count)]


SEEDS = {
    # TS: video and audio, frames around 184-byte payload limits, a frame of
    # three times 65535 bytes, delimiters given and not.
    "ts_h264_aac": seed(True, add(H264), add(AAC), frame(0, 0, KEY, 900000, "pts"), frame(0, 1, 0, 903600, "pts"),
                        frame(0, 183, HAS_AUD, 907200, 903600), frame(0, 184, 0, 910800, None),
                        frame(0, 185, KEY | HAS_AUD, 914400, 910800), frame(1, 367, 0, 900000, None),
                        frame(1, 400, 0, None, None), frame(0, 65535, KEY, 950000, 946400, triple=True),
                        *video_run(0, 12, start=960000, step=3600 * 3)),
    # Four streams (the most a program takes) and a fifth refused; Opus with
    # and without its header's channel byte.
    "ts_four_streams": seed(True, add(H265), add(OPUS, 19, 2), add(MPA), add(PRIVATE, 39, 0xAB), add(H264),
                            add(OPUS, 5, 1), frame(0, 3000, KEY, 900000, 896400), frame(1, 120, 0, 900000, "pts"),
                            frame(2, 417, 0, 902160, "pts"), frame(3, 50, 0, None, None),
                            frame(0, 2000, 0, 903600, 900000), frame(1, 120, 0, 901800, "pts")),
    # Clocks at the 33-bit wrap, running backwards, negative, DTS after PTS,
    # and jumps past the table period.
    "ts_clocks": seed(True, add(H264), frame(0, 800, KEY, (1 << 33) - 3600, (1 << 33) - 7200),
                      frame(0, 800, 0, 100, (1 << 33) - 3600), frame(0, 800, 0, 3700, 100),
                      frame(0, 800, KEY, 3700 - 90000, 0), frame(0, 800, 0, -5, -10), frame(0, 800, 0, 10, 20),
                      frame(0, 800, 0, (1 << 62), (1 << 62) - 1), frame(0, 800, KEY, 36000 * 3, 36000 * 3 - 1),
                      frame(0, 800, 0, None, None), frame(0, 800, 0, 200000, "pts")),
    # Inputs to no stream and to unknown ids; stream types of no kind.
    "ts_unknown": seed(True, frame(0, 10, 0, 0, "pts"), add(0), add(255), add(H264, 39, 0),
                       frame(0xFF, 10, 0, 0, "pts"), frame(0, 10, 0xFFFF, 0, "pts"), add(0x80), frame(1, 10, KEY, 0, 0)),
    # Every alloc and write failing once, in turn, between frames.
    "ts_failures": seed(True, add(H265), add(AAC),
                        *[op for n in range(1, 8) for op in (fail(n, 0), frame(0, 900 * n, KEY, 3600 * n, "pts"),
                                                             fail(0, n), frame(1, 300 * n, 0, 3600 * n, None))]),
    # PS: video and two audio streams over the 30-frame header period, a
    # frame that needs three PES packets, key frames every ten.
    "ps_h264_audio": seed(False, add(H264, 4, 0x64), add(MPA), add(AAC, 2, 0x12),
                          frame(0, 65535, KEY, 900000, 896400, triple=True),
                          *video_run(0, 33, size=700), frame(1, 417, 0, 900000, "pts"),
                          frame(2, 200, 0, None, None), frame(3, 10, 0, 0, "pts")),
    # Sixteen streams with the longest extra data, then a seventeenth; the
    # map grows towards its 16-bit length.
    "ps_sixteen_streams": seed(False, *[add(H265 if i % 2 else AAC, 39, i) for i in range(17)],
                               *[frame(i, 100 + i, KEY, 900000 + i, "pts") for i in range(17)]),
    "ps_clocks_and_failures": seed(False, add(H265), frame(0, 65535, KEY, (1 << 33) - 1, (1 << 33) - 2),
                                   frame(0, 70000 % 65536, 0, 5, None), fail(1, 0), frame(0, 100, KEY, 10, "pts"),
                                   fail(0, 1), frame(0, 100, 0, 20, "pts"), fail(2, 3),
                                   *video_run(0, 30, start=0, size=300, key_every=30), frame(0, 0, 0, None, None)),
}


def main():
    os.makedirs("mpegmux", exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join("mpegmux", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
