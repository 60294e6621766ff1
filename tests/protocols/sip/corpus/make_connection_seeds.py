#!/usr/bin/env python3
"""Hand-made seeds of fuzz_sip_connection (record layout in the target):
the connection's registration answered, challenged, refused and lost,
requests through routes and at once, the platform's messages and calls,
closing answered and timed out, and connecting again. Datagrams are made
with the SIP layer's seed helpers."""
import importlib.util
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "sip_seeds", os.path.join(here, "..", "..", "siplayer", "corpus", "make_sip_seeds.py"))
sip_seeds = importlib.util.module_from_spec(spec)
spec.loader.exec_module(sip_seeds)
answer, request, SDP = sip_seeds.answer, sip_seeds.request, sip_seeds.SDP

out = os.path.join(here, "sip_connection")
os.makedirs(out, exist_ok=True)

PLATFORM, STRANGER, CLOSE, TIME, ROUTED, AT_ONCE, CONNECT, LATER = range(8)
REFUSE_CALLS, REFUSE_MESSAGES, THROUGH_ROUTES = 0x08, 0x10, 0x20


def rec(op, text=""):
    data = text.replace("\n", "\r\n").encode()
    return struct.pack(">BH", op, len(data)) + data


def write(name, records):
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"".join(records))


def register(status, extra=""):
    return rec(PLATFORM, answer(status, "REGISTER", "@RB@", "@RC@", "@CS@", extra))


CHALLENGE = 'WWW-Authenticate: Digest realm="3402000000", nonce="abc", qop="auth", algorithm=MD5\n'
registered = [register(200, "Expires: 3600\n")]
unregistered = register(200, "Expires: 0\n")

write("register_then_close", registered + [rec(CLOSE), unregistered, rec(CONNECT), register(200)])
write("challenge", [register(401, CHALLENGE), register(200), rec(CLOSE), rec(TIME)])
write("challenge_twice_refused", [register(401, CHALLENGE), register(401, CHALLENGE), register(403), rec(CONNECT),
                                  register(100), register(500)])
write("refused_then_connect", [register(403), rec(CONNECT), register(200), rec(CONNECT)])
write("lost_and_reconnect", registered + [register(404), rec(TIME), register(200), rec(TIME), rec(CLOSE), rec(TIME)])
write("requests", [rec(ROUTED, "<Query/>"), rec(AT_ONCE, "<Query/>")] + registered + [
    rec(ROUTED, "<Notify/>"), rec(PLATFORM, answer(200, "MESSAGE", "@MB@", "@MC@", 1)),
    rec(ROUTED, "<Notify/>"), rec(PLATFORM, answer(503, "MESSAGE", "@MB@", "@MC@", 1)),
    rec(AT_ONCE, "<Notify/>"), rec(PLATFORM, answer(302, "MESSAGE", "@MB@", "@MC@", 1)),
    rec(ROUTED, "<Notify/>"), rec(PLATFORM, answer(603, "MESSAGE", "@MB@", "@MC@", 1)),
    rec(ROUTED, "<Notify/>"), rec(CLOSE), unregistered])
write("platform_messages", registered + [
    rec(PLATFORM, request("MESSAGE", "z9hG4bKm1", "m1", 1, body="<Query/>", ctype="Application/MANSCDP+xml")),
    rec(PLATFORM | REFUSE_MESSAGES, request("MESSAGE", "z9hG4bKm2", "m2", 1, body="<Query/>")),
    rec(PLATFORM | THROUGH_ROUTES, request("NOTIFY", "z9hG4bKm3", "m3", 1, body="x")),
    rec(STRANGER, request("MESSAGE", "z9hG4bKm4", "m4", 1, body="<Query/>"))])
write("calls", registered + [
    rec(PLATFORM, request("INVITE", "z9hG4bKi1", "call1", 1, body=SDP)),
    rec(PLATFORM, request("ACK", "z9hG4bKa1", "call1", 1, totag="@TT@")),
    rec(PLATFORM, request("BYE", "z9hG4bKb1", "call1", 2, totag="@TT@")),
    rec(PLATFORM | REFUSE_CALLS, request("INVITE", "z9hG4bKi2", "call2", 1, body=SDP)),
    rec(PLATFORM, request("ACK", "z9hG4bKi2", "call2", 1, totag="@TT@")),
    rec(PLATFORM | THROUGH_ROUTES, request("INVITE", "z9hG4bKi3", "call3", 1, body=SDP)),
    rec(PLATFORM, request("CANCEL", "z9hG4bKi3", "call3", 1)),
    rec(CLOSE), rec(PLATFORM, request("BYE", "z9hG4bKb3", "call3", 2, totag="@TT@")), rec(TIME)])
write("events_later", [rec(LATER, answer(200, "REGISTER", "@RB@", "@RC@", "@CS@")), rec(CLOSE),
                       rec(LATER, answer(200, "REGISTER", "@RB@", "@RC@", "@CS@")), rec(CONNECT), rec(TIME)])
write("unregister_refused", registered + [rec(CLOSE), register(401, CHALLENGE), register(500), rec(TIME), rec(CONNECT)])
write("in_dialog", registered + [
    rec(PLATFORM, request("INVITE", "z9hG4bKi4", "call4", 1, body=SDP)),
    rec(PLATFORM, request("ACK", "z9hG4bKa4", "call4", 1, totag="@TT@")),
    rec(PLATFORM, request("INVITE", "z9hG4bKr4", "call4", 2, totag="@TT@", body=SDP)),
    rec(PLATFORM, request("ACK", "z9hG4bKr4", "call4", 2, totag="@TT@")),
    rec(PLATFORM, request("INFO", "z9hG4bKn4", "call4", 3, totag="@TT@", body="PLAY MANSRTSP/1.0\n",
                          ctype="Application/MANSRTSP")),
    rec(PLATFORM | THROUGH_ROUTES, request("MESSAGE", "z9hG4bKm4", "call4", 4, totag="@TT@", body="<Query/>")),
    rec(PLATFORM, request("MESSAGE", "z9hG4bKx4", "x4", 1, body="<Query/>", cseqm="NOTIFY")),
    rec(PLATFORM, request("BYE", "z9hG4bKb4", "call4", 5, totag="@TT@"))])
