#!/usr/bin/env python3
"""Writes the seed corpora of the RTP fuzz targets (run from this folder)."""
import os
import struct


def rtp(pt, seq, ts, payload, marker=False, cc=0, ext=None, pad=0):
    b0 = 0x80 | (0x20 if pad else 0) | (0x10 if ext is not None else 0) | cc
    h = struct.pack(">BBHII", b0, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, 0x12345678)
    h += b"".join(struct.pack(">I", i + 1) for i in range(cc))
    if ext is not None:
        h += struct.pack(">HH", 0xBEDE, len(ext) // 4) + ext
    tail = b""
    if pad:
        tail = bytes(pad - 1) + bytes([pad])
    return h + payload + tail


def run(*packets):
    return b"".join(struct.pack(">H", len(p)) + p for p in packets)


def body(n, seed=1):
    x = seed
    out = bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(((x >> 16) & 0xFF) | 0x02)
    return bytes(out)


def sized(u):
    return struct.pack(">H", len(u)) + u


def annexb(*units):
    return b"".join(b"\x00\x00\x00\x01" + u for u in units)


def write(name, seeds):
    os.makedirs(name, exist_ok=True)
    for i, s in enumerate(seeds):
        with open(os.path.join(name, "seed-%02d" % i), "wb") as f:
            f.write(s)


vps, sps, pps = b"\x40\x01" + body(22), b"\x42\x01" + body(30, 2), b"\x44\x01" + body(5, 3)
idr = b"\x26\x01" + body(60, 4)
write("rtppkt", [
    rtp(96, 1, 2, b"abc"),
    rtp(98, 65535, 0xFFFFFFFF, b"x", marker=True, cc=2),
    rtp(98, 7, 9, b"payload", ext=b"\x01\x02\x03\x04"),
    rtp(98, 7, 9, b"payload", pad=3),
    rtp(0, 0, 0, b"")[:11],
] + [
    # Frames for the packers: the frame, then the index of the encoding name
    # in fuzz_rtppkt.cpp's list and the payload type.
    annexb(b"\x67" + body(10), b"\x68" + body(4), b"\x65" + body(3000, 6)) + bytes([1, 96]),
    annexb(vps, sps, pps, b"\x26\x01" + body(3000, 7), b"\x02\x01" + body(40)) + bytes([2, 98]),
    b"\x00\x00\x01\xb6" + body(2000, 8) + bytes([4, 96]),
    body(300, 9) + bytes([5, 100]),
    body(700, 10) + bytes([6, 102]),
    body(3000, 11) + bytes([7, 103]),
    body(3000, 12) + bytes([8, 104]),
    b"\x12\x00\x32\x10" + body(3000, 13) + bytes([9, 105]),
    (b"\x47\x40\x00\x10" + body(184)) * 9 + bytes([0, 33]),
    body(160) + bytes([0, 0]),
    body(2000, 14) + bytes([0, 14]),
    body(100, 15) + bytes([12, 111]),
])
write("rtp_unpack_h265", [
    run(rtp(98, 1, 90, vps), rtp(98, 2, 90, sps), rtp(98, 3, 90, pps), rtp(98, 4, 90, idr, True)),
    run(rtp(98, 1, 90, b"\x60\x01" + sized(vps) + sized(sps) + sized(pps))),
    run(rtp(98, 1, 90, b"\x62\x01\x93" + idr[2:30]), rtp(98, 2, 90, b"\x62\x01\x13" + idr[30:50]),
        rtp(98, 3, 90, b"\x62\x01\x53" + idr[50:], True)),
    run(rtp(98, 1, 90, b"\x62\x01\x93" + idr[2:30]), rtp(98, 3, 90, b"\x62\x01\x53" + idr[50:], True),
        rtp(98, 4, 180, idr)),
])
nal = b"\x65" + body(60, 5)
write("rtp_unpack_h264", [
    run(rtp(97, 1, 90, b"\x67" + body(10)), rtp(97, 2, 90, b"\x68" + body(4)), rtp(97, 3, 90, nal, True)),
    run(rtp(97, 1, 90, b"\x78" + sized(b"\x67" + body(10)) + sized(b"\x68" + body(4)))),
    run(rtp(97, 1, 90, b"\x79\x00\x01" + sized(b"\x67" + body(10)))),
    run(rtp(97, 1, 90, b"\x7a\x00\x01" + sized(nal[:10]) [:2] + b"\x00\x00\x05" + nal[:10])),
    run(rtp(97, 1, 90, b"\x7b\x00\x01" + sized(nal[:10])[:2] + b"\x00\x00\x00\x05" + nal[:10])),
    run(rtp(97, 1, 90, b"\x7c\x85" + nal[1:30]), rtp(97, 2, 90, b"\x7c\x05" + nal[30:40]),
        rtp(97, 3, 90, b"\x7c\x45" + nal[40:], True)),
    run(rtp(97, 1, 90, b"\x7d\x85\x00\x01" + nal[1:30]), rtp(97, 2, 90, b"\x7d\x45\x00\x02" + nal[30:], True)),
])
write("rtp_unpack_plain", [run(rtp(0, 1, 160, body(160)), rtp(0, 2, 320, body(160, 2)), rtp(0, 3, 480, b""))])
ts = (b"\x47\x40\x00\x10" + body(184)) * 7
write("rtp_unpack_ts", [run(rtp(33, 1, 90, ts), rtp(33, 2, 90, ts[:188]), rtp(33, 3, 180, ts, True),
                            rtp(33, 4, 270, ts))])
ps = b"\x00\x00\x01\xba" + body(10) + b"\x00\x00\x01\xe0" + body(100)
write("rtp_unpack_ps", [run(rtp(99, 1, 90, ps), rtp(99, 2, 90, body(50)), rtp(99, 3, 180, ps),
                            rtp(99, 5, 270, ps))])
write("rtp_unpack_mp4v", [run(rtp(96, 1, 90, body(100)), rtp(96, 2, 90, body(20), True), rtp(96, 3, 180, body(9)))])
write("rtp_unpack_latm", [
    run(rtp(100, 1, 1024, b"\x1e" + body(30) + b"\x14" + body(20), True)),
    run(rtp(100, 1, 1024, b"\xff\x2d" + body(100)), rtp(100, 2, 1024, body(200), True)),
])
write("rtp_unpack_aac", [
    run(rtp(102, 1, 1024, b"\x00\x20\x03\xc0\x02\x80" + body(30) + body(20))),
    run(rtp(102, 1, 1024, b"\x00\x10\x0f\xa0" + body(100)), rtp(102, 2, 1024, b"\x00\x10\x0f\xa0" + body(400), True)),
])
write("rtp_unpack_mpeg", [
    run(rtp(14, 1, 90, b"\x00\x00\x00\x00" + body(100), True), rtp(14, 2, 90, b"\x00\x00\x00\x64" + body(50)),
        rtp(14, 3, 180, b"\x00\x00\x00\x00" + body(30))),
    run(rtp(32, 1, 90, b"\x00\x05\x3a\x0b" + b"\x00\x00\x01\xb3" + body(20)),
        rtp(32, 2, 90, b"\x04\x05\x1a\x0b\x00\x00\x00\x00" + body(20), True)),
])
write("rtp_unpack_vp8", [
    run(rtp(103, 1, 90, b"\x90\xe0\x81\x02\x03\x04" + body(100)), rtp(103, 2, 90, b"\x00" + body(50), True)),
    run(rtp(103, 1, 90, b"\x10" + body(10), True), rtp(103, 2, 180, b"\x10" + body(10), True)),
])
write("rtp_unpack_vp9", [
    run(rtp(104, 1, 90, b"\x88\x05" + body(50)), rtp(104, 2, 90, b"\x84\x05" + body(50), True)),
    run(rtp(104, 1, 90, b"\x0e\x18\x00\x0a\x00\x0a\x01\x04\x07" + body(50), True)),
    run(rtp(104, 1, 90, b"\xfa\x85\x01\x03\x05\x18\x00\x0a\x00\x0a\x01\x04\x07" + body(50), True)),
])
write("rtp_unpack_av1", [
    run(rtp(105, 1, 90, b"\x08\x06\x08" + body(5)), rtp(105, 2, 90, b"\x40" + b"\x8b\x0b\x30" + body(100)),
        rtp(105, 3, 90, b"\x80\x10" + body(16), True)),
    run(rtp(105, 1, 90, b"\x88\x85\x01" + body(20), True)),
])
