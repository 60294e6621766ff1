#!/usr/bin/env python3
"""Drives a running cloud simulator through the client side of the protocol.

    flow_check.py --tcp PORT --udp PORT --control PORT [--certificate DER]

Written against the wire description as a second client (the library's own
end-to-end tests are the first): key exchange on both links, sign-in by
password, token and registration, sign-out, heartbeats, verification codes,
token renewal, UDP sign-in, the "signed in elsewhere" push and each fault.
"""

import argparse
import json
import os
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tools", "cloudsim"))

from cryptography import x509  # noqa: E402
from simlib import crypto, wire  # noqa: E402

APP_KEY = b"QZ7TX2LW5NB0R8YH3MVE"
DEVICE_ID = bytes.fromhex("0102030405060708")
ARGS = None
CERT_KEY = None
FAILED = []


def check(name, ok, detail=""):
    print("%-58s %s%s" % (name, "ok" if ok else "FAILED", "" if ok else "  " + str(detail)), flush=True)
    if not ok:
        FAILED.append(name)
    return ok


class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.file = self.sock.makefile("rb")

    def __call__(self, cmd, **args):
        args["cmd"] = cmd
        self.sock.sendall((json.dumps(args) + "\n").encode())
        while True:
            line = json.loads(self.file.readline())
            if "ok" in line:
                return line


class ClientKeys:
    def __init__(self, okm):
        self.open_key, self.seal_key = okm[16:32], okm[0:16]
        self.open_iv, self.seal_iv = okm[44:56], okm[32:44]
        self.sealed = self.opened = 0


def exchange_body(share_key, extra=b""):
    x, y = crypto.public_xy(share_key)
    exts = crypto.tlv(0x000A, b"\x00\x17") + crypto.tlv(0x0033, b"\x00\x17" + x + y) + extra
    return struct.pack(">IH", 0x12345678, 2) + b"\x13\x01" + struct.pack(">H", len(exts)) + exts + b"\0\0"


def process_answer(share_key, body):
    """Keys from a 0x8010 body, and whether its signature verified against the certificate."""
    (l,) = struct.unpack_from(">H", body, 6)
    (s,) = struct.unpack_from(">H", body, 8 + l)
    signed, sig = body[:8 + l], body[10 + l:10 + l + s]
    ok = crypto.verify(CERT_KEY, signed, sig)
    pos, share = 8, None
    while pos < 8 + l:
        t, n = struct.unpack_from(">HH", body, pos)
        if t == 0x0033:
            share = body[pos + 4:pos + 4 + n]
        pos += 4 + n
    secret = crypto.ecdh_secret(share_key, share[2:34], share[34:66])
    okm = crypto.hkdf_expand(secret, crypto.key_derivation_info(sig), 56)
    return ClientKeys(okm), ok


def head():
    return wire.timestamp_bytes() + APP_KEY + b"\x052.2.0" + DEVICE_ID


def login_body(account, password, login_type=1, captcha=None):
    email = "@" in account
    acct = account.encode("latin-1")
    body = head() + bytes([2 if email else 1]) + struct.pack(">H", 86)
    body += bytes([0 if email else len(account)]) + (b" " * 11 if email else acct[:11].ljust(11, b"\0"))
    body += bytes([len(account) if email else 0]) + (acct[:48].ljust(48, b"\0") if email else b" " * 48)
    pw = password.encode("latin-1")
    body += bytes([len(password)]) + pw[:16].ljust(16, b"\0")
    ext = b""
    if login_type in (2, 3):
        ext = b"\x06\x04" + struct.pack(">I", captcha) + b"\x05\x01" + bytes([login_type])
    return body + struct.pack(">H", len(ext)) + ext


def captcha_body(ctype, account):
    email = "@" in account
    body = wire.timestamp_bytes() + bytes([ctype]) + struct.pack(">H", 86)
    if email:
        raw = account.encode("utf-8")
        return body + b"\0" + bytes(11) + bytes([len(raw)]) + raw.ljust(48, b"\0")
    raw = account.encode("latin-1")
    return body + bytes([len(raw)]) + raw.ljust(11, b"\0") + b"\0" + bytes(48)


# How long a reply that must come may take: a failsafe for a loaded machine,
# never spent when the simulator answers. Checks that no reply comes wait
# their own short time.
REPLY_WAIT = 15.0


class TcpClient:
    serial = 100

    def __init__(self, timeout=REPLY_WAIT):
        self.sock = socket.create_connection(("127.0.0.1", ARGS.tcp), timeout=timeout)
        self.splitter = wire.StreamSplitter(wire.TCP_IDENT)
        self.pending = []
        self.keys = None

    def send(self, msg_id, body, corrupt_tag=False, corrupt_crc=False):
        TcpClient.serial += 1
        data = bytearray(crypto.seal(self.keys, wire.TCP_IDENT, msg_id, TcpClient.serial, 0, 0, body))
        if corrupt_tag:
            data[-5] ^= 1
            data[-4:-2] = struct.pack(">H", wire.crc16_xmodem(bytes(data[2:-4])))
        if corrupt_crc:
            data[-4] ^= 0xFF
        self.sock.sendall(bytes(data))
        return TcpClient.serial

    def recv(self, timeout=REPLY_WAIT):
        self.sock.settimeout(timeout)
        while not self.pending:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                raise ConnectionError("closed")
            self.pending += self.splitter.feed(data)
        frame = self.pending.pop(0)
        header, crc_ok = wire.check_frame(frame, wire.TCP_IDENT)
        assert crc_ok, "check word of the simulator's frame"
        body = frame[12:-4] if header.msg_id in (0x8010, 0x8011) else crypto.open_frame(self.keys, header, frame)
        return header, body

    def expect(self, msg_id, timeout=REPLY_WAIT):
        while True:
            got = self.recv(timeout)
            if got is None or got[0].msg_id == msg_id:
                return got

    def exchange(self):
        share = crypto.generate_key()
        serial = self.send(0x0010, exchange_body(share))
        header, body = self.recv()
        if header.msg_id != 0x8010:
            return header, body, False
        self.keys, sig_ok = process_answer(share, body)
        return header, body, sig_ok, serial

    def close(self):
        self.sock.close()


class UdpClient:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.keys = None
        # Datagrams on this client's port from elsewhere than the simulator
        # (another run's stream to a port this client holds now): skipped.
        self.strays = 0

    def send(self, msg_id, body):
        TcpClient.serial += 1
        self.sock.sendto(crypto.seal(self.keys, wire.UDP_IDENT, msg_id, TcpClient.serial, 0, 0, body),
                         ("127.0.0.1", ARGS.udp))
        return TcpClient.serial

    def recv(self, timeout=REPLY_WAIT, foreign=False):
        """The simulator's next answer, or None after `timeout`: what came
        from its UDP port, or with `foreign` from another port when it opens
        under this session's keys (the udp_foreign_port fault)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                return None
            from_simulator = addr == ("127.0.0.1", ARGS.udp)
            if not from_simulator and not foreign:
                self.strays += 1
                continue
            try:
                header, _ = wire.check_frame(data, wire.UDP_IDENT)
                if not from_simulator and not wire.is_protected(header.msg_id, header.flag_b):
                    raise crypto.OpenError("a clear frame proves no sender")
                clear = header.msg_id in (0x8010, 0x8011)
                body = data[12:-4] if clear else crypto.open_frame(self.keys, header, data)
            except (wire.FrameError, crypto.OpenError):
                if from_simulator:
                    raise
                self.strays += 1
                continue
            return header, body, addr

    def note(self):
        return "%d datagrams from elsewhere" % self.strays

    def exchange(self, ex_token):
        share = crypto.generate_key()
        extra = crypto.tlv(0x0401, ex_token) + crypto.tlv(0x0402, DEVICE_ID)
        serial = self.send(0x0010, exchange_body(share, extra))
        got = self.recv()
        if got and got[0].msg_id == 0x8010:
            self.keys, _ = process_answer(share, got[1])
        return got, serial


def sign_in(client, account, password):
    client.send(0x0092, login_body(account, password))
    header, body = client.expect(0x8092)
    return body[8], body[9:29], body[29:49], body[49:69]


def main():
    global ARGS, CERT_KEY
    p = argparse.ArgumentParser()
    p.add_argument("--tcp", type=int, required=True)
    p.add_argument("--udp", type=int, required=True)
    p.add_argument("--control", type=int, required=True)
    p.add_argument("--certificate", default=os.path.join(TOP, "cloud", "link", "cer", "velk-as-101-server.cer"))
    ARGS = p.parse_args()
    with open(ARGS.certificate, "rb") as f:
        CERT_KEY = x509.load_der_x509_certificate(f.read()).public_key()
    ctl = Control(ARGS.control)
    check("control ping", ctl("ping")["ok"])

    # Key exchange, reply serial words, heartbeat
    a = TcpClient()
    header, body, sig_ok, serial = a.exchange()
    check("tcp 0x8010 answers 0x0010", header.msg_id == 0x8010)
    check("0x8010 signature verifies against the certificate", sig_ok)
    check("0x8010 body is L+S+10 bytes", len(body) == struct.unpack_from(">H", body, 6)[0]
          + struct.unpack_from(">H", body, 8 + struct.unpack_from(">H", body, 6)[0])[0] + 10)
    check("reply carries the serial in word 4 and word 5", header.serial == serial and header.flag_a == serial)
    hb = a.send(0x0082, wire.timestamp_bytes())
    header, body = a.recv()
    check("heartbeat answered by 0x8082 with 8 bytes",
          header.msg_id == 0x8082 and len(body) == 8 and header.serial == hb and header.flag_a == hb)
    check("sealed heartbeat reply has length word 40", header.length == 40)

    # Before sign-in; wrong and right password
    a.send(0x009B, wire.timestamp_bytes())
    header, body = a.recv()
    check("request before sign-in gets 0x8081 no permission",
          header.msg_id == 0x8081 and body == b"\x00\x9b\x05\x00\x00", body.hex())
    result, *_ = sign_in(a, "alice@example.com", "wrong")
    check("wrong password refused with result 1", result == 1)
    result, ex_a, au_a, cid = sign_in(a, "alice@example.com", "alice-pass")
    check("password sign-in by e-mail: 129 and the CID", result == 129 and cid == b"U-DEMO-ALICE-0000001")
    b = TcpClient()
    b.exchange()
    result, ex_b, au_b, _ = sign_in(b, "13800000001", "alice-pass")
    check("password sign-in by phone: 129, fresh tokens", result == 129 and au_b != au_a and ex_b != ex_a)
    got = a.expect(0x8086)
    check("older session gets 0x8086 signed in elsewhere", got is not None and len(got[1]) == 9)

    # Token sign-in, stored token, unknown token
    c = TcpClient()
    c.exchange()
    c.send(0x0093, head() + au_a + b"\x00\x03\x05\x01\x01")
    header, body = c.expect(0x8092)
    check("token sign-in with an earlier session's auToken: 132", body[8] == 132)
    c.send(0x0093, head() + bytes.fromhex("a11ce0000000000000000000000000000000a11c") + b"\x00\x03\x05\x01\x01")
    check("token sign-in with the data file's token: 132", c.expect(0x8092)[1][8] == 132)
    c.send(0x0093, head() + os.urandom(20) + b"\x00\x03\x05\x01\x01")
    check("unknown token refused with 9", c.expect(0x8092)[1][8] == 9)
    c.send(0x0093, head()[:20] + b"\x00")
    check("malformed token sign-in still answered 0x8092 with 9", c.expect(0x8092)[1][8] == 9)
    c.send(0x0092, head().replace(APP_KEY, b"X" * 20) + login_body("alice@example.com", "alice-pass")[42:])
    check("sign-in with a foreign application key refused with 1", c.expect(0x8092)[1][8] == 1)

    # Token renewal and UDP
    result, ex_c, au_c, _ = sign_in(c, "bob@example.com", "bob-pass-2")
    c.send(0x009B, wire.timestamp_bytes())
    header, body = c.expect(0x809B)
    check("0x809B: 29 bytes, result true, a new exToken", len(body) == 29 and body[8] and body[9:] != ex_c)
    ex_c2 = body[9:]
    u = UdpClient()
    got, serial = u.exchange(ex_c)
    check("udp exchange with a renewed-away exToken refused (0x8011)",
          got is not None and got[0].msg_id == 0x8011 and got[0].serial == serial)
    got, serial = u.exchange(ex_c2)
    check("udp exchange with the current exToken: 0x8010, same serial",
          got is not None and got[0].msg_id == 0x8010 and got[0].serial == serial)
    u.send(0x0093, head() + au_a + b"\x00\x00")
    got = u.recv()
    check("udp sign-in with another account's token refused", got and got[0].msg_id == 0x8092 and got[1][8] == 1)
    u.send(0x0093, head() + au_c + b"\x00\x00")
    got = u.recv()
    check("udp sign-in: 0x8092 29 bytes result 129",
          got and got[0].msg_id == 0x8092 and len(got[1]) == 29 and got[1][8] == 129)
    s = u.send(0x0082, wire.timestamp_bytes())
    got = u.recv()
    check("udp heartbeat answered with the serial in word 4",
          got and got[0].msg_id == 0x8082 and got[0].serial == s and got[2][1] == ARGS.udp)

    # Faults
    ctl("fault", set={"udp_signin_drop": 2})
    for _ in range(2):
        u.send(0x0093, head() + au_c + b"\x00\x00")
    check("udp_signin_drop loses the next two sign-in answers", u.recv(0.4) is None, u.note())
    u.send(0x0093, head() + au_c + b"\x00\x00")
    got = u.recv()
    check("the sign-in after them is answered", got and got[0].msg_id == 0x8092 and got[1][8] == 129)
    check("udp_signin_drop counted down to 0", ctl("status")["faults"]["udp_signin_drop"] == 0)
    ctl("fault", set={"udp_signin_refuse": 1})
    u.send(0x0093, head() + au_c + b"\x00\x00")
    got = u.recv()
    check("udp_signin_refuse refuses the next sign-in with 1", got and got[0].msg_id == 0x8092 and got[1][8] == 1)
    u.send(0x0093, head() + au_c + b"\x00\x00")
    got = u.recv()
    check("and only that one", got and got[1][8] == 129)
    ctl("fault", set={"udp_foreign_port": True})
    u.send(0x0082, wire.timestamp_bytes())
    got = u.recv(foreign=True)
    check("udp_foreign_port answers from another port", got and got[2][1] != ARGS.udp, u.note())
    ctl("fault", set={"udp_foreign_port": False, "heartbeat_udp": False, "heartbeat_tcp": False})
    u.send(0x0082, wire.timestamp_bytes())
    check("udp heartbeat silenced", u.recv(0.4) is None, u.note())
    c.send(0x0082, wire.timestamp_bytes())
    check("tcp heartbeat silenced", c.recv(0.4) is None)
    ctl("fault", set={"heartbeat_tcp": True, "delay_ms": 300})
    t0 = time.monotonic()
    c.send(0x0082, wire.timestamp_bytes())
    got = c.recv()
    check("delay_ms holds the reply", got and time.monotonic() - t0 >= 0.25)
    ctl("fault", reset=True)

    before = ctl("status")["counters"]
    c.send(0x0082, wire.timestamp_bytes(), corrupt_tag=True)
    check("frame with a bad tag is dropped", c.recv(0.4) is None)
    c.send(0x0082, wire.timestamp_bytes(), corrupt_crc=True)
    check("frame with a bad check word is still served", c.recv() is not None)
    after = ctl("status")["counters"]
    check("bad tag and check word mismatch counted",
          after.get("tcp_open_failed", 0) == before.get("tcp_open_failed", 0) + 1
          and after.get("crc_mismatch", 0) == before.get("crc_mismatch", 0) + 1)
    frames = ctl("frames", since=0)["frames"]
    check("frame log redacts sign-in bodies",
          all("body" not in f for f in frames if f["id"] in (0x0092, 0x0093))
          and any("body" in f for f in frames if f["id"] == 0x0082))

    ctl("fault", set={"exchange_tcp": "refuse", "refuse_description": 71})
    d = TcpClient()
    header, body, *_ = d.exchange()
    check("refused exchange: 0x8011 with the chosen description",
          header.msg_id == 0x8011 and body[5] == 71 and len(body) == 8)
    ctl("fault", set={"exchange_tcp": "answer", "wrong_key": True})
    d = TcpClient()
    header, body, sig_ok, _ = d.exchange()
    check("wrong_key: the signature does not verify", header.msg_id == 0x8010 and not sig_ok)
    ctl("fault", set={"wrong_key": False, "drop_after": 2})
    d = TcpClient()
    d.exchange()
    d.send(0x0082, wire.timestamp_bytes())
    try:
        d.expect(0x8082)
        closed = d.sock.recv(1) == b""
    except ConnectionError:
        closed = True
    check("drop_after closes the connection after 2 frames", closed)
    ctl("fault", reset=True)
    n = len(ctl("drop", account="bob@example.com")["dropped"])
    try:
        closed = c.recv() is None and False
    except ConnectionError:
        closed = True
    check("drop command closes the account's connection", n == 1 and closed)

    # Verification code, registration, reset, sign-out
    e = TcpClient()
    e.exchange()
    e.send(0x0099, captcha_body(1, "13700000009"))
    check("verification code for a new phone: 129", e.expect(0x8099)[1][8] == 129)
    e.send(0x0099, captcha_body(129, "alice@example.com"))
    check("registration code for a known e-mail: 3", e.expect(0x8099)[1][8] == 3)
    code = ctl("captcha", account="13700000009")["code"]
    e.send(0x0092, login_body("13700000009", "new-pass", 2, code + 1))
    check("registration with a wrong code: 6", e.expect(0x8092)[1][8] == 6)
    e.send(0x0092, login_body("13700000009", "new-pass", 2, code))
    check("registration with the issued code: 130", e.expect(0x8092)[1][8] == 130)
    e.send(0x0099, captcha_body(4, "13700000009"))
    e.expect(0x8099)
    code = ctl("captcha", account="13700000009")["code"]
    e.send(0x0092, login_body("13700000009", "newer-pass", 3, code))
    header, body = e.expect(0x8092)
    check("password reset with the issued code: 131", body[8] == 131)
    au_e = body[29:49]
    e.send(0x0095, wire.timestamp_bytes())
    e.send(0x0093, head() + au_e + b"\x00\x03\x05\x01\x01")
    check("auToken still valid after sign-out: 132", e.expect(0x8092)[1][8] == 132)
    result, *_ = sign_in(e, "13700000009", "newer-pass")
    check("sign-in with the new password", result == 129)

    # Pushes through the control channel
    e.send(0x0082, wire.timestamp_bytes())
    e.expect(0x8082)
    sent = ctl("push", account="13700000009", id=0x8085, body="00" * 30)["sent"]
    got = e.expect(0x8085)
    check("control push reaches the session sealed", sent and got is not None and len(got[1]) == 30)
    ctl("push", account="13700000009", id=0x8085, body="ab" * 2049)
    got = e.expect(0x8085)
    check("a 2049-byte body can be pushed as a test", got is not None and got[0].length == 2049 + 32)

    # Unsolicited exchange answer, answer forms and serials, TCP framing
    ctl("exchange_answer", account="13700000009")
    got = e.expect(0x8010)
    check("exchange_answer pushes a signed 0x8010 with the simulator's serial",
          got is not None and crypto.verify(CERT_KEY, got[1][:8 + struct.unpack_from(">H", got[1], 6)[0]],
                                            got[1][10 + struct.unpack_from(">H", got[1], 6)[0]:]))
    e.send(0x0082, wire.timestamp_bytes())
    check("session keeps its keys after it", e.expect(0x8082) is not None)
    for form, test in (("no_key_share", lambda b: b"\x00\x33" not in b[8:8 + b[7]]),
                       ("unknown_extension", lambda b: b"\x00\x99\x00\x02" in b),
                       ("truncated_key_share", lambda b: b"\x00\x33\x00\x28" in b),
                       ("bad_signature_length",
                        lambda b: struct.unpack_from(">H", b, 8 + b[7])[0] == len(b) - 10 - b[7] + 1)):
        ctl("fault", set={"answer_form": form})
        f = TcpClient()
        share = crypto.generate_key()
        f.send(0x0010, exchange_body(share))
        header, body = f.recv()
        check("answer_form %s" % form, header.msg_id == 0x8010 and test(body), body.hex())
        f.close()
    ctl("fault", set={"answer_form": "normal", "answer_serial": "wrong"})
    f = TcpClient()
    header, body, _, serial = f.exchange()
    check("answer_serial wrong: the answer's serial differs", header.serial != serial)
    f.close()
    ctl("fault", reset=True)
    for mode in ("stray_byte", "split", "dribble", "coalesce"):
        ctl("fault", set={"tcp_framing": mode})
        s1 = e.send(0x0082, wire.timestamp_bytes())
        s2 = e.send(0x0082, wire.timestamp_bytes())
        got1, got2 = e.expect(0x8082), e.expect(0x8082)
        check("tcp_framing %s: both replies arrive in order" % mode,
              got1 is not None and got2 is not None and (got1[0].serial, got2[0].serial) == (s1, s2))
    ctl("fault", reset=True)

    ctl("fault", set={"key_limit": 3})
    k = TcpClient()
    k.exchange()
    for _ in range(3):
        k.send(0x0082, wire.timestamp_bytes())
    replies = 0
    try:
        while k.expect(0x8082) is not None:
            replies += 1
    except ConnectionError:
        closed = True
    else:
        closed = False
    check("key_limit: closed after 3 frames under one key", closed and replies == 3, replies)
    ctl("fault", reset=True)

    # Personal binding with the device's key: a terminal made on the control
    # channel, bindings held until bind_confirm says what the device did.
    d = TcpClient()
    d.exchange()
    result, *_ = sign_in(d, "carol@example.com", "Carol-Pass3")
    check("binding client signs in", result == 129)
    made = ctl("terminal_add", terminal={"cid": "T-FLOW-BIND-00000001", "model": "KX-2", "remark": "Flow"})
    check("terminal_add makes a free terminal", made["ok"] and made["terminal"]["owner"] is None, made)
    check("terminal_add refuses a CID twice",
          not ctl("terminal_add", terminal={"cid": "T-FLOW-BIND-00000001"})["ok"])
    check("bind_mode hold", ctl("bind_mode", mode="hold")["ok"])

    def bind_request(cid):
        return d.send(0x00A2, wire.timestamp_bytes() + cid + b"\x01")

    def owner(cid):
        return next(t["owner"] for t in ctl("terminals")["terminals"] if t["cid"] == cid)

    since = ctl("status")["lastSeq"]
    serial = bind_request(b"T-FLOW-BIND-00000001")
    check("held binding: no answer yet", d.expect(0x80A2, timeout=0.5) is None)
    pending = [ev for ev in ctl("events", since=since, kind="device_binding")["events"]]
    check("held binding is an event device_binding pending",
          len(pending) == 1 and pending[0]["what"] == "pending" and pending[0]["account"] == "carol@example.com",
          pending)
    check("refused with result 4: answered", ctl("bind_confirm", cid="T-FLOW-BIND-00000001", result=4)["answered"])
    got = d.expect(0x80A2)
    check("refusal answers the request's serial with its result",
          got is not None and got[0].serial == serial and got[1][29] == 4, got and got[1].hex())
    check("refused terminal stays free", owner("T-FLOW-BIND-00000001") is None)
    check("bind_confirm without a waiting binding is an error",
          not ctl("bind_confirm", cid="T-FLOW-BIND-00000001")["ok"])
    serial = bind_request(b"T-FLOW-BIND-00000001")
    check("second held binding: no answer yet", d.expect(0x80A2, timeout=0.5) is None)
    check("key pressed: bound", ctl("bind_confirm", cid="T-FLOW-BIND-00000001")["result"] == 129)
    got = d.expect(0x80A2)
    check("binding answers 129 on the request's serial",
          got is not None and got[0].serial == serial and got[1][8:28] == b"T-FLOW-BIND-00000001"
          and got[1][29] == 129, got and got[1].hex())
    check("terminal now the account's", owner("T-FLOW-BIND-00000001") == "carol@example.com")
    ctl("terminal_add", terminal={"cid": "T-FLOW-BIND-00000002"})
    bind_request(b"T-FLOW-BIND-00000002")
    d.expect(0x80A2, timeout=0.5)
    d.close()
    deadline = time.time() + REPLY_WAIT
    while time.time() < deadline and any(x["account"] == "carol@example.com" for x in ctl("status")["sessions"]):
        time.sleep(0.02)
    check("binding of a session that has gone: not answered, terminal free",
          ctl("bind_confirm", cid="T-FLOW-BIND-00000002").get("answered") is False
          and owner("T-FLOW-BIND-00000002") is None)
    check("bind_mode without a mode reports it", ctl("bind_mode")["mode"] == "hold")
    check("bind_mode answer", ctl("bind_mode", mode="answer")["ok"] and not ctl("bind_mode", mode="x")["ok"])
    d = TcpClient()
    d.exchange()
    sign_in(d, "carol@example.com", "Carol-Pass3")
    bind_request(b"T-FLOW-BIND-00000002")
    got = d.expect(0x80A2)
    check("without hold the binding is answered at once", got is not None and got[1][29] == 129)
    d.close()

    # A request kept by a script with hold: no answer until it is released;
    # a session that has gone by then gets none.
    k = TcpClient()
    k.exchange()
    check("script hold", ctl("script", request=0x0082, hold=True, times=2)["ok"])
    since = ctl("status")["lastSeq"]
    held = k.send(0x0082, wire.timestamp_bytes())
    check("held request: no answer yet", k.expect(0x8082, timeout=0.5) is None)
    released = ctl("script", release=0x0082)
    check("release runs the held request's handler",
          released.get("released") == 1 and released.get("answered") == 1, released)
    got = k.expect(0x8082)
    check("released request answered on its serial", got is not None and got[0].serial == held)
    k.send(0x0082, wire.timestamp_bytes())
    deadline = time.time() + REPLY_WAIT
    scripted = []
    while time.time() < deadline and len(scripted) < 2:
        scripted = ctl("events", since=since, kind="scripted")["events"]
        time.sleep(0.02)
    check("held requests are events scripted, held",
          len(scripted) == 2 and all(ev["held"] and ev["request"] == 0x0082 for ev in scripted), scripted)
    k.close()
    sid = scripted[-1]["session"] if scripted else None
    while time.time() < deadline and any(x["session"] == sid for x in ctl("status")["sessions"]):
        time.sleep(0.02)
    released = ctl("script", release=0x0082)
    check("held request of a session that has gone: released unanswered",
          released.get("released") == 1 and released.get("answered") == 0, released)
    check("release with nothing held", ctl("script", release=0x0082).get("released") == 0)
    # Released with answers: these, on the request's serial, in place of
    # its handler's.
    r = TcpClient()
    r.exchange()
    check("script hold, to be refused", ctl("script", request=0x0082, hold=True)["ok"])
    held = r.send(0x0082, wire.timestamp_bytes())
    check("held request to be refused: no answer yet",
          r.expect(0x8081, timeout=0.5) is None and r.expect(0x8082, timeout=0.1) is None)
    check("release with answers that are no hex: refused, nothing released",
          not ctl("script", release=0x0082, answers=[{"id": 0x8081, "body": "zz"}])["ok"])
    released = ctl("script", release=0x0082, answers=[{"id": 0x8081, "body": "0082010000"}])
    check("release with answers answers the held request",
          released.get("released") == 1 and released.get("answered") == 1, released)
    got = r.expect(0x8081)
    check("released with answers: the answers given, on its serial, and not the handler's",
          got is not None and got[0].serial == held and got[1] == bytes.fromhex("0082010000")
          and r.expect(0x8082, timeout=0.5) is None, got)
    r.close()

    # Nothing a peer sends ends the simulator: garbage, bad lengths, every
    # handled request with random bodies, clear frames after the exchange.
    g = TcpClient()
    g.exchange()
    g.sock.sendall(os.urandom(3000) + b"\xca\x11\x00\x03" + b"\xca\x11\xff\xff" + os.urandom(100))
    for msg_id in (0x0082, 0x0092, 0x0093, 0x0095, 0x0099, 0x009B, 0x00B0, 0x1234):
        for size in (0, 1, 7, 64, 200):
            g.send(msg_id, os.urandom(size))
    g.sock.sendall(wire.assemble(wire.TCP_IDENT, 0x0082, 1, 0, 2, os.urandom(24)))
    g.sock.sendall(wire.assemble(wire.TCP_IDENT, 0x0010, 2, 0, 0, os.urandom(50)))
    u.sock.sendto(os.urandom(40), ("127.0.0.1", ARGS.udp))
    u.sock.sendto(wire.assemble(wire.UDP_IDENT, 0x0010, 3, 0, 0, os.urandom(60)), ("127.0.0.1", ARGS.udp))
    h = TcpClient()
    h.exchange()
    s = h.send(0x0082, wire.timestamp_bytes())
    got = h.expect(0x8082)
    check("simulator serves on after garbage and random bodies", got is not None and got[0].serial == s)
    check("no handler failed on them", ctl("status")["counters"].get("handler_errors", 0) == 0)

    # The control channel ends a session while datagrams of its UDP endpoint
    # wait in the simulator's socket (sent before the end, read after it):
    # they are not served, and counted apart from what the endpoint sends
    # once its binding has ended.
    with open(os.path.join(TOP, "tools", "cloudsim", "testdata", "mavlink-capture.json")) as f:
        heartbeat = bytes.fromhex(json.load(f)["downlink"][0]["hex"])
    to_bob = wire.timestamp_bytes() + b"T-DEMO-BOB-000000001" + struct.pack(">H", len(heartbeat)) + heartbeat

    def counts():
        server = ctl("status")["counters"]
        streams = ctl("data_streams")["counters"]
        return (streams["mavlink_received"], streams.get("mavlink_read_after_end", 0),
                server.get("udp_read_after_end", 0), server.get("udp_unknown_endpoint", 0),
                streams.get("mavlink_arrived_after_end", 0), server.get("udp_arrived_after_end", 0))

    m = TcpClient()
    m.exchange()
    _, ex_m, au_m, _ = sign_in(m, "bob@example.com", "bob-pass-2")
    v = UdpClient()
    v.exchange(ex_m)
    v.send(0x0093, head() + au_m + b"\x00\x00")
    got = v.recv()
    check("udp sign-in of the session to be ended", got and got[0].msg_id == 0x8092 and got[1][8] == 129)
    before = counts()
    queued = 200
    for _ in range(queued):
        v.send(0x00C0, to_bob)
    ctl("signed_elsewhere", account="bob@example.com")
    deadline = time.monotonic() + REPLY_WAIT
    now = counts()
    while now[0] + now[1] - before[0] - before[1] < queued and time.monotonic() < deadline:
        now = counts()
    now = counts()  # its parts asked one after the other: again, once all are read
    served, late = now[0] - before[0], now[1] - before[1]
    check("sent before the session ended: each served, or read after the end and counted",
          served + late == queued and now[2] - before[2] == late and now[3:] == before[3:],
          "served %d, read after the end %d (%d datagrams), unknown endpoint %d of %d" % (
              served, late, now[2] - before[2], now[3] - before[3], queued))
    check("the session's end came before datagrams still waiting in the socket", late > 0, late)
    check("once all are read, the socket holds nothing for the simulator (udpSocketQueue)",
          ctl("status").get("udpSocketQueue") == 0, ctl("status").get("udpSocketQueue"))
    check("nothing came after the end yet: no moment of arrival (udpArrivedAfterEndLastMs)",
          "udpArrivedAfterEndLastMs" not in ctl("status"), ctl("status").get("udpArrivedAfterEndLastMs"))
    after = 5
    first_sent = time.monotonic_ns() // 1_000_000
    for _ in range(after):
        v.send(0x00C0, to_bob)
    last_sent = time.monotonic_ns() // 1_000_000
    deadline = time.monotonic() + REPLY_WAIT
    later = counts()
    while later[3] - now[3] < after and time.monotonic() < deadline:
        later = counts()
    check("sent after the session ended: an unknown endpoint's, counted as come after the end",
          later[3] - now[3] == after and later[4] - now[4] == after and later[5] - now[5] == after
          and later[:3] == now[:3], (now, later))
    # The system's stamp, on this process's monotonic clock: when the last
    # of them was sent, not when the simulator read it.
    stamp = ctl("status").get("udpArrivedAfterEndLastMs")
    check("the moment the last of them reached the socket (udpArrivedAfterEndLastMs)",
          stamp is not None and first_sent - 2 <= stamp <= last_sent + 2, (first_sent, stamp, last_sent))
    m.close()

    for cl in (a, b, e, g, h):
        cl.close()
    print("%d failure(s)" % len(FAILED))
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
