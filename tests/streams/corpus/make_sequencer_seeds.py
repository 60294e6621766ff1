#!/usr/bin/env python3
"""Hand-made seeds of fuzz_mavlink_sequencer: runs of MAVLink 1 and 2
packets of a few senders on a few devices, in order, reordered, duplicated,
with losses, restarts, forgotten and unwatched devices, data that is no
MAVLink, and packets with their cloud datagram (copies repeat it). Record:
control (device | 4 forget | 8 unwatched | datagram << 4), length, data."""
import os

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mavlink_sequencer")
os.makedirs(out, exist_ok=True)


def v1(seq, sys=1, comp=1, msgid=0, payload=b"\x00" * 9):
    return bytes([0xFE, len(payload), seq & 0xFF, sys, comp, msgid]) + payload + b"\x00\x00"


def v2(seq, sys=1, comp=1, msgid=0, payload=b"\x00" * 9, signed=False):
    flags = 1 if signed else 0
    head = bytes([0xFD, len(payload), flags, 0, seq & 0xFF, sys, comp, msgid & 0xFF, 0, 0])
    return head + payload + b"\x00\x00" + (b"\x05" + b"\x00" * 12 if signed else b"")


def rec(data, device=0, forget=False, unwatched=False, datagram=0):
    control = device | (4 if forget else 0) | (8 if unwatched else 0) | (datagram << 4)
    return bytes([control, len(data)]) + data


def write(name, records):
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"".join(records))


write("in_order_v2", [rec(v2(s)) for s in range(20)])
write("in_order_v1", [rec(v1(s)) for s in range(20)])
write("wrap", [rec(v2(s)) for s in range(250, 262)])
write("swapped", [rec(v2(s)) for s in [0, 2, 1, 3, 5, 4, 6]])
write("duplicates", [rec(v2(s)) for s in [0, 1, 1, 2, 2, 2, 3]])
write("one_lost", [rec(v2(s)) for s in [0, 1, 3, 4, 5, 6, 7, 8, 9]])
write("many_lost", [rec(v2(s)) for s in [0, 1, 40, 41, 42, 43, 44, 45, 46]])
write("restart", [rec(v2(s)) for s in list(range(100, 110)) + list(range(0, 10))])
write("late_run", [rec(v2(s)) for s in [50, 51, 52, 10, 11, 12, 13, 14, 15, 53]])
write("two_senders", [rec(v2(s, sys=1 + s % 2, comp=1 + s % 3)) for s in range(30)])
write("two_devices", [rec(v2(s // 2), device=s % 2) for s in range(30)])
write("forget", [rec(v2(s), forget=(s == 5)) for s in [0, 1, 3, 4, 5, 2, 6]])
write("unwatched", [rec(v2(s), unwatched=(s % 3 == 0)) for s in range(15)])
write("not_mavlink", [rec(b"hello"), rec(b"\xfd\x01"), rec(b""), rec(v2(0)), rec(b"\xfe\x00\x00")])
write("signed_mixed", [rec(v2(s, signed=s % 2 == 1) if s % 3 else v1(s)) for s in range(12)])
write("many_senders", [rec(v2(s % 7, sys=s, comp=s // 3)) for s in range(80)])
write("held_then_gap", [rec(v2(s)) for s in [0, 5, 6, 7, 8, 9, 10, 11, 1, 2]])
# The same bytes a round of the number later in new datagrams, and copies
# of datagrams late by most of a round.
write("datagram_rounds", [rec(v2(s, payload=bytes([s % 4]) * 9), datagram=1 + s % 15) for s in range(300)])
write("datagram_copies", [rec(v2(s), datagram=1 + s % 15) for s in range(40)] +
      [rec(v2(s), datagram=1 + s % 15) for s in range(10, 20)] + [rec(v2(s), datagram=1 + s % 15) for s in range(40, 45)])
