"""Listeners, sessions and the server side of the key exchange."""

import asyncio
import collections
import fcntl
import logging
import os
import secrets
import socket
import struct
import time

from . import crypto, dispatch, wire
from .store import TOKEN_SIZE, token_ref

log = logging.getLogger("cloudsim")

# Replies carry the request's serial in the serial word (bytes 6-7), in flag
# word A (bytes 8-9), or both: clients read one or the other.
SERIAL_WORDS = ("both", "serial", "flag")

# Frame count per key after which the simulator stops using a key: far enough
# below 2^16 that a 16-bit serial cannot come round to a nonce already used.
DEFAULT_KEY_LIMIT = 65000

# The key exchange request: the one frame that travels in the clear.
KEY_EXCHANGE = 0x0010

DEFAULT_FAULTS = {
    "drop_after": 0,             # close each TCP connection after it handled N frames
    "heartbeat_tcp": True,       # answer TCP 0x0082
    "heartbeat_udp": True,       # answer UDP 0x0082
    "exchange_tcp": "answer",    # answer | refuse | silence
    "exchange_udp": "answer",
    "refuse_level": 2,           # level and description of a refusal 0x8011
    "refuse_description": 40,
    "wrong_key": False,          # sign exchange answers with a key nobody trusts
    "udp_foreign_port": False,   # send UDP from a second port
    "delay_ms": 0,               # hold every reply and push this long
    "before_signin": "nopermission",  # nopermission (0x8081 result 5) | silence
    "serial_words": "both",
    "captcha_result": 0,         # non-zero: answer every 0x0099 with this result
    "key_limit": DEFAULT_KEY_LIMIT,
    "answer_form": "normal",     # 0x8010 form, see crypto.ANSWER_FORMS
    "answer_serial": "request",  # request | wrong: serial of exchange answers
    "tcp_framing": "normal",     # normal | stray_byte | split | dribble | coalesce
    "udp_signin_drop": 0,        # lose the answers to the next N UDP sign-ins (counts down)
    "udp_signin_refuse": 0,      # refuse the next N UDP sign-ins (counts down)
    "stream_duplicate": 0,       # % of stream datagrams (MAVLink, video) sent twice
    "stream_duplicate_delay_ms": 0,  # the second goes out this much later
    "stream_loss": 0,            # % of stream datagram sends (a copy apart) the path loses
    "stream_hold": 0,            # % of stream datagrams the path holds back (reorders)
    "stream_hold_min_ms": 0,     # by this much at least
    "stream_hold_max_ms": 0,     # and at most
}

_CHOICES = {
    "exchange_tcp": ("answer", "refuse", "silence"),
    "exchange_udp": ("answer", "refuse", "silence"),
    "before_signin": ("nopermission", "silence"),
    "serial_words": SERIAL_WORDS,
    "answer_form": crypto.ANSWER_FORMS,
    "answer_serial": ("request", "wrong"),
    "tcp_framing": ("normal", "stray_byte", "split", "dribble", "coalesce"),
}


def check_faults(changes):
    """Validated copy of a partial fault setting; names the bad field."""
    out = {}
    for name, value in changes.items():
        if name not in DEFAULT_FAULTS:
            raise ValueError("unknown fault '%s'" % name)
        default = DEFAULT_FAULTS[name]
        if isinstance(default, bool):
            if not isinstance(value, bool):
                raise ValueError("fault '%s' is true or false" % name)
        elif isinstance(default, int):
            if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                raise ValueError("fault '%s' is a number >= 0" % name)
            if name in ("refuse_level", "refuse_description", "captcha_result") and value > 255:
                raise ValueError("fault '%s' is a byte" % name)
            if name == "key_limit" and not 1 <= value <= 65535:
                raise ValueError("fault 'key_limit' is 1..65535")
            if name in ("stream_duplicate", "stream_loss", "stream_hold") and value > 100:
                raise ValueError("fault '%s' is a share in %%, 0..100" % name)
        elif value not in _CHOICES[name]:
            raise ValueError("fault '%s' is one of %s" % (name, ", ".join(_CHOICES[name])))
        out[name] = value
    return out


class EventLog:
    """Recent events (received frames, sessions, codes) and their subscribers."""

    def __init__(self, size=4096):
        self._events = collections.deque(maxlen=size)
        self._seq = 0
        self.subscribers = set()

    def add(self, kind, **fields):
        self._seq += 1
        ev = {"event": kind, "seq": self._seq, "t": wire.now_ms(), "mono": time.monotonic_ns() // 1000000}
        ev.update(fields)
        self._events.append(ev)
        for fn in list(self.subscribers):
            fn(ev)
        return ev

    def since(self, seq, kind=None):
        return [e for e in self._events if e["seq"] > seq and (kind is None or e["event"] == kind)]

    @property
    def last_seq(self):
        return self._seq


class Request:
    """One opened request handed to a handler."""

    def __init__(self, sim, link, header, body, session, peer=None, addr=None, arrived=None):
        self.sim = sim
        self.link = link
        self.header = header
        self.body = body
        self.session = session
        self.peer = peer
        self.addr = addr
        # When the datagram reached the socket (ms, monotonic clock; None
        # where the system does not say, and on TCP).
        self.arrived = arrived

    def reply(self, msg_id, body):
        if self.link == "tcp":
            self.session.send(msg_id, body, answers=self.header.serial)
        else:
            self.sim.udp.send(self.addr, self.peer.keys if self.peer else None, msg_id, body,
                              answers=self.header.serial)

    def push(self, msg_id, body):
        if self.link == "tcp":
            self.session.send(msg_id, body)
        else:
            self.sim.udp.send(self.addr, self.peer.keys if self.peer else None, msg_id, body)


class Simulator:
    def __init__(self, store, signing_key, faults=None):
        self.store = store
        self.signing_key = signing_key
        self.wrong_key = crypto.generate_key()
        self.faults = dict(DEFAULT_FAULTS)
        self.faults.update(check_faults(faults or {}))
        self.events = EventLog()
        self.sessions = {}           # id -> TcpSession
        self.ex_tokens = {}          # exToken -> TcpSession
        self.udp = None
        self.counters = collections.Counter()
        # Called after every request a client sent and every control command
        # (the state file's keeper).
        self.change_hooks = []
        self._next_session = 1
        self._serial = secrets.randbelow(0xFFFF) + 1

    # -- shared helpers --

    def next_serial(self):
        """The simulator's own serial for pushes: 16 bits, never 0."""
        s = self._serial
        self._serial = self._serial % 0xFFFF + 1
        return s

    def reply_words(self, answers):
        """(serial word, flag word A) of a frame; answers is the request's serial or None."""
        if answers is None:
            return self.next_serial(), 0
        mode = self.faults["serial_words"]
        if mode == "serial":
            return answers, 0
        if mode == "flag":
            return self.next_serial(), answers
        return answers, answers

    def exchange_answer_serial(self, serial):
        """The serial an exchange answer carries: the request's, or under the
        fault "answer_serial" = wrong, another one."""
        return serial if self.faults["answer_serial"] == "request" else serial % 0xFFFF + 1

    def new_session_id(self):
        sid = self._next_session
        self._next_session += 1
        return sid

    def live_sessions_of(self, account):
        return [s for s in self.sessions.values() if s.account is account]

    def exchange_answer(self, req_body, link):
        """(reply id, reply body, keys or None) for a 0x0010 body, or None for silence."""
        mode = self.faults["exchange_" + link]
        rnd = secrets.randbits(32)
        if mode == "silence":
            return None
        if mode == "refuse":
            return 0x8011, crypto.build_exchange_refusal(
                rnd, self.faults["refuse_level"], self.faults["refuse_description"]), None
        try:
            req = crypto.ExchangeRequest.parse(req_body)
        except ValueError as e:
            log.warning("%s key exchange: malformed request: %s", link, e)
            return 0x8011, crypto.build_exchange_refusal(rnd, 2, 40), None
        share = req.ext(crypto.EXT_KEY_SHARE)
        groups = req.ext(crypto.EXT_SUPPORTED_GROUPS)
        if crypto.CIPHER_SUITE not in req.suites:
            log.warning("%s key exchange: no AES-128-GCM suite offered", link)
            return 0x8011, crypto.build_exchange_refusal(rnd, 2, 71), None
        if share is None or groups is None:
            log.warning("%s key exchange: key share or supported groups missing", link)
            return 0x8011, crypto.build_exchange_refusal(rnd, 2, 109), None
        if len(share) != 66 or share[:2] != b"\x00\x17" or b"\x00\x17" not in [
                groups[i:i + 2] for i in range(0, len(groups) - 1, 2)]:
            log.warning("%s key exchange: only P-256 key shares of 66 bytes are served", link)
            return 0x8011, crypto.build_exchange_refusal(rnd, 2, 40), None
        key = self.wrong_key if self.faults["wrong_key"] else self.signing_key
        body, eph, signature = crypto.build_exchange_answer(key, rnd, self.faults["answer_form"])
        try:
            secret = crypto.ecdh_secret(eph, share[2:34], share[34:66])
        except ValueError:
            log.warning("%s key exchange: the client's key share is not a point of P-256", link)
            return 0x8011, crypto.build_exchange_refusal(rnd, 2, 40), None
        return 0x8010, body, crypto.RecordKeys.derive(secret, signature)

    # -- the receive pipeline of both links --

    def receive(self, link, data, where, keys, context, known=True):
        """Checks and opens one frame that arrived on `link` ("tcp" or "udp"):
        header check, check word, opening with `keys` (the key exchange 0x0010
        travels in the clear) and the frame event. `where` names the sender in
        log lines, `context` in the event; an endpoint that is not `known`
        (no key exchange yet) gets every frame but the exchange dropped.
        Returns None when the header does not parse, else (header, body,
        handler), with body None when the frame was dropped."""
        ident = wire.TCP_IDENT if link == "tcp" else wire.UDP_IDENT
        try:
            header, crc_ok = wire.check_frame(data, ident)
        except wire.FrameError as e:
            self.counters[link + "_bad_frames"] += 1
            log.warning("%s: %s dropped: %s", where, "frame" if link == "tcp" else "datagram", e)
            return None
        if not crc_ok:
            self.counters["crc_mismatch"] += 1
            log.warning("%s: check word mismatch on 0x%04x serial %d", where, header.msg_id, header.serial)
        handler = dispatch.lookup(link, header.msg_id)
        entry = dict(link=link, **context, id=header.msg_id, serial=header.serial, flagA=header.flag_a,
                     flagB=header.flag_b, length=header.length, crc=crc_ok)
        body = None
        if header.msg_id == KEY_EXCHANGE:
            body = data[wire.HEADER_SIZE:-wire.TRAILER_SIZE]
        elif not known:
            self.counters[link + "_unknown_endpoint"] += 1
            entry["error"] = "unknown endpoint"
            log.warning("%s: 0x%04x from an endpoint without key exchange dropped", where, header.msg_id)
        else:
            try:
                body = crypto.open_frame(keys, header, data)
            except crypto.OpenError as e:
                self.counters[link + "_open_failed"] += 1
                log.warning("%s: 0x%04x serial %d dropped: %s", where, header.msg_id, header.serial, e)
                entry["error"] = str(e)
            if body is not None and not wire.is_protected(header.msg_id, header.flag_b):
                log.warning("%s: clear frame 0x%04x dropped", where, header.msg_id)
                entry["error"] = "clear frame"
                body = None
        if body is not None:
            entry["bodyLength"] = len(body)
            # The UDP exchange carries the exToken.
            secret = (handler is not None and handler.secret) or (
                link == "udp" and header.msg_id == KEY_EXCHANGE)
            if not secret:
                entry["body"] = body.hex()
        self.events.add("frame", **entry)
        return header, body, handler

    def run_handler(self, handler, req, where):
        """Runs a request's handler. A malformed request is counted, logged and
        on TCP answered with 0x8081 result 3 (a datagram goes unanswered); no
        fault of a handler ends the simulator or the session."""
        try:
            if any(hook(self, handler, req) for hook in dispatch.INTERCEPTORS):
                return
            handler.fn(req)
        except (ValueError, struct.error) as e:
            self.counters["malformed"] += 1
            log.warning("%s: malformed 0x%04x: %s", where, req.header.msg_id, e)
            if req.link == "tcp":
                req.reply(0x8081, struct.pack(">HBH", req.header.msg_id, 3, 0))
        except Exception:
            self.counters["handler_errors"] += 1
            log.exception("%s: handler of 0x%04x failed", where, req.header.msg_id)
        finally:
            self.changed()

    def changed(self):
        """Something a client or the control channel asked for may have changed the data."""
        for hook in self.change_hooks:
            try:
                hook()
            except Exception:
                log.exception("a change hook failed")

    # -- session state shared by the families --

    def sign_in(self, session, account, result):
        """Fresh tokens for `session`; older live sessions of the account are told."""
        for other in self.live_sessions_of(account):
            if other is not session:
                log.info("session %d: %s signed in elsewhere (session %d)", other.sid,
                         account.name, session.sid)
                other.send(0x8086, wire.timestamp_bytes() + b"\x01")
                other.sign_out(revoke=False)
        session.sign_out(revoke=False)
        ex_token = secrets.token_bytes(TOKEN_SIZE)
        au_token = self.store.issue_token(account)
        session.account, session.au_token, session.ex_token = account, au_token, ex_token
        self.ex_tokens[ex_token] = session
        self.events.add("session", what="signed_in", session=session.sid, account=account.name,
                        result=result)
        log.info("session %d: %s signed in (result %d, %s)", session.sid, account.name, result,
                 token_ref(au_token))
        return ex_token, au_token


class TcpSession(asyncio.Protocol):
    def __init__(self, sim):
        self.sim = sim
        self.sid = sim.new_session_id()
        self.where = "session %d" % self.sid
        self.transport = None
        self.peer = None
        self.splitter = wire.StreamSplitter(wire.TCP_IDENT)
        self.keys = None
        self.frames_in = 0
        self.account = None
        self.au_token = None
        self.ex_token = None
        self.udp_addr = None
        self.closed = False
        self.closing = False

    # -- asyncio --

    def connection_made(self, transport):
        self.transport = transport
        self._out = collections.deque()      # (due time, bytes or None = close)
        self._wake = asyncio.Event()
        self._writer = asyncio.get_running_loop().create_task(self._write_loop())
        self.peer = "%s:%d" % transport.get_extra_info("peername")[:2]
        self.sim.sessions[self.sid] = self
        log.info("session %d: connected from %s", self.sid, self.peer)
        self.sim.events.add("session", what="connected", session=self.sid, peer=self.peer)

    def connection_lost(self, exc):
        self.closed = True
        self._writer.cancel()
        self.sim.sessions.pop(self.sid, None)
        account = self.account
        self.sign_out(revoke=False)
        log.info("session %d: closed%s", self.sid, " (%s)" % exc if exc else "")
        self.sim.events.add("session", what="closed", session=self.sid,
                            account=account.name if account else None)

    def data_received(self, data):
        before = self.splitter.dropped_bytes
        for frame in self.splitter.feed(data):
            if self.closed or self.closing:
                return
            self.on_frame(frame)
        if self.splitter.dropped_bytes != before:
            n = self.splitter.dropped_bytes - before
            self.sim.counters["tcp_dropped_bytes"] += n
            log.warning("session %d: %d bytes outside any frame dropped", self.sid, n)

    # -- frames --

    def on_frame(self, frame):
        sim = self.sim
        received = sim.receive("tcp", frame, self.where, self.keys, dict(session=self.sid))
        if received is None:
            return
        self.frames_in += 1
        header, body, handler = received
        if body is not None:
            self.handle(header, body, handler)
        if self.keys is not None and self.keys.opened >= sim.faults["key_limit"] and not self.closing:
            log.warning("session %d: client used its key for %d frames; closing for a new exchange",
                        self.sid, self.keys.opened)
            self.close()
        limit = sim.faults["drop_after"]
        if limit and self.frames_in >= limit and not self.closing:
            log.info("session %d: dropping the connection after %d frames", self.sid, self.frames_in)
            self.close()

    def handle(self, header, body, handler):
        if header.msg_id == KEY_EXCHANGE:
            self.key_exchange(header, body)
            return
        req = Request(self.sim, "tcp", header, body, self)
        if handler is None or (handler.signed_in and self.account is None):
            if self.account is None:
                if self.sim.faults["before_signin"] == "nopermission":
                    req.reply(0x8081, struct.pack(">HBH", header.msg_id, 5, 0))
                return
            log.info("session %d: unsupported request 0x%04x", self.sid, header.msg_id)
            req.reply(0x8081, struct.pack(">HBH", header.msg_id, 2, 0))
            return
        self.sim.run_handler(handler, req, self.where)

    def key_exchange(self, header, body):
        answer = self.sim.exchange_answer(body, "tcp")
        if answer is None:
            log.info("session %d: key exchange left unanswered", self.sid)
            return
        msg_id, reply, keys = answer
        self.send(msg_id, reply, answers=self.sim.exchange_answer_serial(header.serial))
        if keys is not None:
            self.keys = keys
            log.info("session %d: keys agreed%s", self.sid,
                     " (answer signed with a wrong key)" if self.sim.faults["wrong_key"] else "")
        else:
            log.info("session %d: key exchange refused", self.sid)
        self.sim.events.add("exchange", link="tcp", session=self.sid, ok=keys is not None)

    def send(self, msg_id, body, answers=None, oversize=False):
        if self.closed or self.transport is None:
            return
        keys = self.keys
        if wire.is_protected(msg_id):
            if keys is None:
                log.warning("session %d: 0x%04x not sent before the key exchange", self.sid, msg_id)
                return
            if keys.sealed >= self.sim.faults["key_limit"]:
                log.warning("session %d: key used for %d frames; closing for a new exchange",
                            self.sid, keys.sealed)
                self.close()
                return
        serial, flag_a = self.sim.reply_words(answers)
        data = crypto.seal(keys, wire.TCP_IDENT, msg_id, serial, flag_a, 0, body, oversize)
        self.sim.events.add("sent", link="tcp", session=self.sid, id=msg_id, serial=serial,
                            flagA=flag_a, length=len(data))
        self._queue(data)

    def _queue(self, data):
        """Writes go through one queue, so that delays and split writes keep
        the frames in order; None closes the connection after what precedes it."""
        if self.transport is None:
            return
        due = asyncio.get_running_loop().time() + self.sim.faults["delay_ms"] / 1000.0
        self._out.append((due, data))
        self._wake.set()

    async def _write_loop(self):
        loop = asyncio.get_running_loop()
        while True:
            if not self._out:
                self._wake.clear()
                await self._wake.wait()
                continue
            due, data = self._out[0]
            if due > loop.time():
                await asyncio.sleep(due - loop.time())
                continue
            self._out.popleft()
            if data is None:
                if not self.transport.is_closing():
                    self.transport.close()
                return
            mode = self.sim.faults["tcp_framing"]
            if mode == "coalesce":
                await asyncio.sleep(0.05)
                while self._out and self._out[0][1] is not None and self._out[0][0] <= loop.time():
                    data += self._out.popleft()[1]
                self._write(data)
            elif mode == "split":
                self._write(data[:len(data) // 2])
                await asyncio.sleep(0.02)
                self._write(data[len(data) // 2:])
            elif mode == "dribble":
                for i in range(len(data)):
                    self._write(data[i:i + 1])
                    await asyncio.sleep(0.001)
            elif mode == "stray_byte":
                self._write(b"\x5a" + data)
            else:
                self._write(data)

    def _write(self, data):
        if not self.closed and self.transport is not None and not self.transport.is_closing():
            self.transport.write(data)

    def close(self, now=False):
        """Closes after the frames already queued, or at once."""
        if self.transport is None or self.transport.is_closing():
            return
        self.closing = True
        if now:
            self.transport.close()
        else:
            self._out.append((0, None))
            self._wake.set()

    def sign_out(self, revoke):
        """Forgets the session's sign-in; revoke also invalidates its auToken."""
        if self.ex_token is not None:
            self.sim.ex_tokens.pop(self.ex_token, None)
        if revoke and self.au_token is not None:
            self.sim.store.revoke_token(self.au_token)
        if self.udp_addr is not None:
            self.sim.udp.forget(self.udp_addr)
        self.account = self.au_token = self.ex_token = self.udp_addr = None

    def describe(self):
        return {"session": self.sid, "peer": self.peer, "exchanged": self.keys is not None,
                "account": self.account.name if self.account else None,
                "udp": "%s:%d" % self.udp_addr[:2] if self.udp_addr else None,
                "framesIn": self.frames_in}


class UdpPeer:
    """A UDP endpoint bound to a TCP session by its exToken."""

    def __init__(self, session, keys, device_id):
        self.session = session
        self.keys = keys
        self.device_id = device_id
        self.logged_in = False
        # Datagrams of this binding the simulator read only once it had ended.
        self.read_after_end = 0


# Called as hook(sim, body, read_late) for a datagram of an endpoint whose
# binding has ended (see UdpServer.ended), keyed by message id, so that a
# family counts what it carried (see data_family.py): read_late when it
# reached the socket while the binding stood (and was read after the end),
# else it came after the end.
AFTER_END_HOOKS = {}


class UdpServer(asyncio.DatagramProtocol):
    # Bindings that ended, kept so that what reached the socket before the
    # end is told apart when it is read after it.
    EndedKept = 64

    def __init__(self, sim):
        self.sim = sim
        self.transport = None
        self.foreign = None          # transport of the second socket
        self.peers = {}              # (ip, port) -> UdpPeer
        # (ip, port) -> (UdpPeer, ms on the monotonic clock): bindings that
        # ended (a sign-out, the account signed in elsewhere, the TCP
        # connection closed, the key used up). A busy simulator reads its
        # socket seconds late, while a control command or another
        # connection ends a session at once: a datagram that reached the
        # socket while its binding stood is then read after the end. It is
        # not served (the session is gone) but counted apart
        # ("udp_read_after_end"), so that a test tells the simulator's own
        # lag from what a client sent after the end: refused as an unknown
        # endpoint's, and counted as well ("udp_arrived_after_end"; a
        # client sends such datagrams until it learns of the end).
        self.ended = collections.OrderedDict()
        # The system's moment of arrival (ms on the monotonic clock) of the
        # latest of those that came after the end, or None: a client that
        # sent it after it had learnt of the end is at fault.
        self.arrived_after_end_last_ms = None

    # The client sends up to its relays' budget (a thousand MAVLink frames a
    # second and more) while this one process also serves video, TCP and
    # the control channel: on a busy machine it is scheduled late, and the
    # system's default queue of a socket (a few hundred small datagrams)
    # would overflow meanwhile and lose the client's frames, commands and
    # heartbeats with them. The system caps the size (net.core.rmem_max).
    ReceiveBufferBytes = 8 << 20

    # The system's moment of arrival of the datagram last read from a socket
    # (SIOCGSTAMP, a struct timeval on the wall clock); the first request
    # only switches the stamps on.
    _SIOCGSTAMP = 0x8906

    def connection_made(self, transport):
        self.transport = transport
        sock = transport.get_extra_info("socket")
        if sock is not None:
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.ReceiveBufferBytes)
            except OSError as e:
                log.warning("udp: receive buffer of %d bytes refused: %s", self.ReceiveBufferBytes, e)
            self.arrival()

    def arrival(self):
        """When the datagram just read reached the socket, in ms on the
        monotonic clock, or None where the system does not say: how long it
        waited in the queue while this process was busy."""
        sock = self.transport.get_extra_info("socket") if self.transport else None
        if sock is None:
            return None
        try:
            sec, usec = struct.unpack("@ll", fcntl.ioctl(sock.fileno(), self._SIOCGSTAMP, bytes(16)))
        except (OSError, struct.error):
            return None
        wall_ahead_ns = time.time_ns() - time.monotonic_ns()
        return (sec * 1_000_000_000 + usec * 1000 - wall_ahead_ns) // 1_000_000

    def socket_state(self):
        """(queued, drops) of this socket, or None where the system does not say
        (no /proc/net/udp): the bytes the system holds for it, not read yet
        (what it was sent while busy), and the datagrams it dropped on it
        because its queue was full."""
        sock = self.transport.get_extra_info("socket") if self.transport else None
        if sock is None:
            return None
        port = sock.getsockname()[1]
        inode = os.fstat(sock.fileno()).st_ino
        for table in ("/proc/net/udp", "/proc/net/udp6"):
            try:
                with open(table) as f:
                    lines = f.readlines()[1:]
            except OSError:
                continue
            for line in lines:
                fields = line.split()
                # sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
                if len(fields) >= 13 and int(fields[1].rsplit(":", 1)[1], 16) == port and \
                        int(fields[9]) == inode:
                    return int(fields[4].split(":")[1], 16), int(fields[12])
        return None

    def forget(self, addr):
        peer = self.peers.pop(addr, None)
        if peer is not None:
            self.ended.pop(addr, None)
            self.ended[addr] = (peer, time.monotonic_ns() // 1_000_000)
            while len(self.ended) > self.EndedKept:
                self.ended.popitem(last=False)

    def _bound_on_arrival(self, addr, arrived):
        """The peer whose binding of addr ended after the datagram just read
        had reached the socket, or None."""
        ended = self.ended.get(addr)
        if ended is None or arrived is None or addr in self.peers:
            return None
        peer, ended_at = ended
        return peer if arrived <= ended_at else None

    def datagram_received(self, data, addr):
        sim = self.sim
        arrived = self.arrival()
        where = "udp %s:%d" % addr[:2]
        peer = self.peers.get(addr)
        late = None if peer is not None else self._bound_on_arrival(addr, arrived)
        keys = peer.keys if peer else late.keys if late else None
        session = peer.session if peer else late.session if late else None
        received = sim.receive("udp", data, where, keys,
                               dict(peer="%s:%d" % addr[:2], session=session.sid if session else None,
                                    arrived=arrived),
                               known=session is not None)
        if received is None:
            return
        header, body, handler = received
        if body is None:
            if peer is None and late is None:
                self.arrived_after_end(addr, header, data, arrived)
            return
        if header.msg_id == KEY_EXCHANGE:
            self.key_exchange(header, body, addr)
            return
        if late is not None:
            self.read_after_end(late, header, body, where)
            return
        if peer.keys.opened >= sim.faults["key_limit"]:
            log.warning("udp %s:%d: client used its key for %d frames; the client must exchange again",
                        addr[0], addr[1], peer.keys.opened)
            self.forget(addr)
            if peer.session.udp_addr == addr:
                peer.session.udp_addr = None
        req = Request(sim, "udp", header, body, peer.session, peer, addr, arrived)
        if handler is None:
            log.info("udp %s:%d: unsupported 0x%04x", addr[0], addr[1], header.msg_id)
            return
        sim.run_handler(handler, req, where)

    def read_after_end(self, peer, header, body, where):
        """A datagram that reached the socket while peer's binding stood,
        read once it had ended: counted, not served."""
        sim = self.sim
        peer.read_after_end += 1
        if peer.read_after_end == 1:
            log.info("%s: 0x%04x reached the socket while session %d was bound, and is read after "
                     "its end (the simulator was busy): not served, counted (udp_read_after_end)",
                     where, header.msg_id, peer.session.sid)
        sim.counters["udp_read_after_end"] += 1
        hook = AFTER_END_HOOKS.get(header.msg_id)
        if hook is not None:
            hook(sim, body, True)

    def arrived_after_end(self, addr, header, data, arrived):
        """A datagram refused as an unknown endpoint's that came from an
        endpoint whose binding had ended before it reached the socket:
        counted apart as well, its moment of arrival kept, and what it
        carried told to the families."""
        ended = self.ended.get(addr)
        if ended is None or header.msg_id == KEY_EXCHANGE:
            return
        self.sim.counters["udp_arrived_after_end"] += 1
        if arrived is not None:
            self.arrived_after_end_last_ms = max(arrived, self.arrived_after_end_last_ms or arrived)
        hook = AFTER_END_HOOKS.get(header.msg_id)
        if hook is None:
            return
        try:
            body = crypto.open_frame(ended[0].keys, header, data)
        except crypto.OpenError:
            return
        hook(self.sim, body, False)

    def key_exchange(self, header, body, addr):
        sim = self.sim
        try:
            req = crypto.ExchangeRequest.parse(body)
            ex_token = req.ext(crypto.EXT_EXTOKEN)
            device = req.ext(crypto.EXT_DEVICE_ID)
        except ValueError:
            ex_token = device = None
        session = sim.ex_tokens.get(ex_token) if ex_token else None
        if session is None or session.closed or session.account is None:
            log.warning("udp %s:%d: key exchange with an unknown exToken refused", addr[0], addr[1])
            rnd = secrets.randbits(32)
            self.send(addr, None, 0x8011, crypto.build_exchange_refusal(rnd, 2, 40),
                      answers=header.serial)
            sim.events.add("exchange", link="udp", peer="%s:%d" % addr[:2], ok=False)
            return
        answer = sim.exchange_answer(body, "udp")
        if answer is None:
            log.info("udp %s:%d: key exchange left unanswered", addr[0], addr[1])
            return
        msg_id, reply, keys = answer
        self.send(addr, None, msg_id, reply, answers=sim.exchange_answer_serial(header.serial))
        if keys is not None:
            if session.udp_addr is not None and session.udp_addr != addr:
                self.forget(session.udp_addr)
            old = self.peers.get(addr)
            if old is not None and old.session is not session and old.session.udp_addr == addr:
                old.session.udp_addr = None
            self.ended.pop(addr, None)
            self.peers[addr] = UdpPeer(session, keys,
                                       int.from_bytes(device[:8], "big") if device else None)
            session.udp_addr = addr
            log.info("udp %s:%d: keys agreed for session %d", addr[0], addr[1], session.sid)
        sim.events.add("exchange", link="udp", session=session.sid, peer="%s:%d" % addr[:2],
                       ok=keys is not None)

    def send(self, addr, keys, msg_id, body, answers=None, oversize=False):
        sim = self.sim
        if wire.is_protected(msg_id):
            if keys is None:
                return
            if keys.sealed >= sim.faults["key_limit"]:
                log.warning("udp %s:%d: key used for %d frames; the client must exchange again",
                            addr[0], addr[1], keys.sealed)
                peer = self.peers.get(addr)
                self.forget(addr)
                if peer is not None and peer.session.udp_addr == addr:
                    peer.session.udp_addr = None
                return
        serial, flag_a = sim.reply_words(answers)
        data = crypto.seal(keys, wire.UDP_IDENT, msg_id, serial, flag_a, 0, body, oversize)
        sim.events.add("sent", link="udp", peer="%s:%d" % addr[:2], id=msg_id, serial=serial,
                       flagA=flag_a, length=len(data))
        transport = self.foreign if sim.faults["udp_foreign_port"] and self.foreign else self.transport
        delay = sim.faults["delay_ms"]
        if delay:
            asyncio.get_running_loop().call_later(delay / 1000.0, transport.sendto, data, addr)
        else:
            transport.sendto(data, addr)


class _Ignore(asyncio.DatagramProtocol):
    def datagram_received(self, data, addr):
        pass
