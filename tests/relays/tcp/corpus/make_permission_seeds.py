#!/usr/bin/env python3
"""Hand-made seeds of fuzz_mavlink_permission: clients arriving, leaving
and handing the controller's role about while they send commands and
messages the policy allows or refuses (frames made by the target from
form, id index and payload, and node-mavlink's frames as read from a
socket, whole and split), the device's stream, and policy documents.
Record: op, arg, length, bytes (see the target)."""
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mavlink_permission")
os.makedirs(out, exist_ok=True)

ARRIVE, LEAVE, RAW, FRAME, ADMIN, OBSERVER, DEVICE, POLICY = range(8)
# Index into the target's table of message ids.
HEARTBEAT, SET_MODE, PARAM_REQUEST_LIST, MISSION_ITEM_INT, COMMAND_INT, COMMAND_LONG, STATUSTEXT = 0, 3, 4, 10, 11, 12, 13
V1, SIGNED, DAMAGED = 1, 2, 4


def rec(op, arg=0, data=b""):
    return bytes([op, arg]) + struct.pack(">H", len(data)) + data


def frame(client, pick, payload, form=0, cut=0):
    return rec(FRAME, (cut << 2) | client, bytes([form, pick]) + payload)


def command(number):
    return b"\x00" * 28 + struct.pack("<H", number) + b"\x01\x01\x00"


def write(name, records):
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"".join(records))


# node-mavlink 2.3.0 frames (see PermissionChainTest.cpp).
COMMAND_LONG_400 = bytes.fromhex(
    "fd20000001ffbe4c00000000000000000000000000000000000000000000000000000000000090010101675c")
COMMAND_LONG_410 = bytes.fromhex(
    "fd20000003ffbe4c0000000000000000000000000000000000000000000000000000000000009a0101011385")
HEARTBEAT_SIGNED = bytes.fromhex("fd09010008010100000004000000020381040320fe0500e06f9e7519727950c302d3")
HEARTBEAT_V1 = bytes.fromhex("fe09070101000400000002038104031ee5")

two = [rec(ARRIVE), rec(ARRIVE)]
write("roles_decide", two + [
    frame(0, COMMAND_LONG, command(400)), frame(1, COMMAND_LONG, command(400)),
    frame(1, COMMAND_LONG, command(410)), frame(1, COMMAND_INT, command(410)),
    frame(1, COMMAND_INT, command(400)), frame(1, HEARTBEAT, b"\x00" * 9),
    frame(1, SET_MODE, b"\x00\x00\x04\x00\x00\x00\x01"), frame(1, STATUSTEXT, b"\x06hello"),
    frame(0, MISSION_ITEM_INT, b"\x01" * 37), frame(1, PARAM_REQUEST_LIST, b"\x01\x01")])
write("hand_over", two + [
    rec(ADMIN, 1), frame(0, COMMAND_LONG, command(400)), frame(1, COMMAND_LONG, command(400)),
    rec(OBSERVER, 1), frame(1, COMMAND_LONG, command(400)), rec(ADMIN, 0), frame(0, COMMAND_LONG, command(400))])
write("controller_leaves", two + [
    rec(LEAVE, 0), frame(0, COMMAND_LONG, command(400)), rec(ARRIVE), frame(1, COMMAND_LONG, command(400)),
    rec(LEAVE, 0), rec(LEAVE, 0), rec(ARRIVE), frame(0, COMMAND_LONG, command(400))])
write("not_announced", [rec(ARRIVE, 0x80), frame(0, HEARTBEAT, b"\x00" * 9), rec(ADMIN, 0), rec(DEVICE, 0, b"up"),
                        rec(ARRIVE), frame(1, COMMAND_LONG, command(400)), frame(0, HEARTBEAT, b"\x00" * 9)])
write("split_raw", two + [
    rec(RAW, 0, COMMAND_LONG_400[:7]), rec(RAW, 1, COMMAND_LONG_410[:20]), rec(RAW, 0, COMMAND_LONG_400[7:]),
    rec(ADMIN, 1), rec(RAW, 1, COMMAND_LONG_410[20:] + HEARTBEAT_SIGNED), rec(RAW, 1, b"\x00\xfd\x02" + HEARTBEAT_V1)])
write("forms", two + [
    frame(1, HEARTBEAT, b"\x00" * 9, V1), frame(1, HEARTBEAT, b"\x00" * 9, SIGNED),
    frame(1, HEARTBEAT, b"\x00" * 9, DAMAGED), frame(1, HEARTBEAT, b"\x00" * 9, SIGNED | DAMAGED),
    frame(1, COMMAND_LONG, command(410), V1, 5), frame(0, COMMAND_LONG, command(400), SIGNED, 33),
    frame(1, 200, b"\xab" * 40), frame(0, 15, b"\x01" * 300)])
write("device_stream", two + [rec(DEVICE, 0, COMMAND_LONG_400), rec(OBSERVER, 0), rec(DEVICE, 0, b"x" * 200)])
shipped = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                            "relays", "tcp", "json", "mavlink_role_control_command_id.json"), "rb").read()
compact = b" ".join(shipped.split())
write("policy", [rec(POLICY, 0, compact),
                 rec(POLICY, 0, b'[{"roles":["user","admin"],"policies":{"message":{"both":{"include":[0],'
                                b'"exclude":[1]},"recv":{"exclude":[2]}},"command":{"send":[]}}},7,{"roles":[]}]'),
                 rec(POLICY, 0, b'{"roles":'), rec(POLICY, 0, b"")])
