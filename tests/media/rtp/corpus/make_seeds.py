#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_rtp_h265_reassembly: hand-built H.265 RTP
streams (fragmented and aggregated units, delimiters, several slices,
reordering, duplicates, loss, sequence and timestamp wrap). Run from this
directory. Files whose names begin with "found_" are inputs that fuzzing
runs found, kept as they were found; this script leaves them alone."""
import os
import struct

OUT = "rtp_h265_reassembly"


def nal(t, body=40, first=True, fill=0x55):
    b = bytearray([t << 1, 1]) + bytes((fill + i) & 0xFF for i in range(body))
    if t < 32:
        b[2] = (0x80 if first else 0) | (fill & 0x7F)
    return bytes(b)


def rtp(seq, ts, payload, marker=False, csrc=0, ext=b"", pad=0):
    b0 = 0x80 | csrc | (0x10 if ext else 0) | (0x20 if pad else 0)
    h = struct.pack(">BBHII", b0, (0x80 if marker else 0) | 96, seq & 0xFFFF, ts & 0xFFFFFFFF, 0x1234)
    h += b"\0\0\0\1" * csrc + ext
    tail = (b"\0" * (pad - 1) + bytes([pad])) if pad else b""
    return h + payload + tail


def fus(unit, chunk):
    t = unit[0] >> 1
    body = unit[2:]
    out = []
    for at in range(0, len(body), chunk):
        h = t | (0x80 if at == 0 else 0) | (0x40 if at + chunk >= len(body) else 0)
        out.append(bytes([(unit[0] & 0x81) | (49 << 1), unit[1], h]) + body[at:at + chunk])
    return out


def ap(units):
    b = bytes([48 << 1, 1])
    for u in units:
        b += struct.pack(">H", len(u)) + u
    return b


def au(units, seq, ts, mtu=60):
    payloads = []
    for u in units:
        payloads += fus(u, mtu) if len(u) > mtu else [u]
    return [rtp(seq + i, ts, p, i == len(payloads) - 1) for i, p in enumerate(payloads)], seq + len(payloads)


def stream(aud=False, slices=1, frames=6, seq=0, ts=0, aggregate=False):
    out = []
    for f in range(frames):
        key = f % 4 == 0
        units = [nal(35, 1)] if aud else []
        if key:
            units += [nal(32, 10), nal(33, 20), nal(34, 6)]
        for s in range(slices):
            units.append(nal(19 if key else 1, 90, s == 0, f + s))
        if aggregate and len(units) > 1:
            pkts = [rtp(seq, ts, ap(units[:-1])), rtp(seq + 1, ts, units[-1], True)]
            seq += 2
        else:
            pkts, seq = au(units, seq, ts)
        out += pkts
        ts += 3600
    return out


def broken_units():
    """Frames whose numbers run without a gap but whose fragments make no
    whole units: a last fragment whose unit never began, and a unit left
    open before the next one; then a stream that goes on."""
    head = stream(frames=1)
    seq, ts = len(head), 3600
    frag = fus(nal(1, 120), 60)  # first, last
    broken = [rtp(seq, ts, nal(32, 10)), rtp(seq + 1, ts, frag[1], True),
              rtp(seq + 2, ts + 3600, nal(32, 10)), rtp(seq + 3, ts + 3600, frag[0]),
              rtp(seq + 4, ts + 3600, nal(34, 6), True)]
    return head + broken + stream(frames=4, seq=seq + 5, ts=ts + 7200)


def record(packets, step=5, reset_at=-1):
    b = b""
    for i, p in enumerate(packets):
        b += bytes([(0x80 if i == reset_at else 0) | step]) + struct.pack(">H", len(p)) + p
    return b


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    plain = stream()
    write("plain", record(plain))
    write("delimited", record(stream(aud=True)))
    write("four_slices", record(stream(slices=4)))
    write("aggregated", record(stream(aud=True, aggregate=True)))
    write("wrap", record(stream(seq=65530, ts=0xFFFFF000)))
    reordered = plain[:]
    for i in range(1, len(reordered) - 1, 3):
        reordered[i], reordered[i + 1] = reordered[i + 1], reordered[i]
    write("reordered", record(reordered))
    write("duplicated_lossy", record([p for i, p in enumerate(plain) if i % 7 != 3] + plain[2:5]))
    write("slow_with_reset", record(plain, step=127, reset_at=len(plain) // 2))
    write("header_options", record([rtp(0, 0, nal(32), False, 2, b"\xbe\xde\x00\x01abcd", 3),
                                    rtp(1, 0, nal(19, 20), True, 0, b"", 1)]))
    write("broken_units", record(broken_units()))


if __name__ == "__main__":
    main()
