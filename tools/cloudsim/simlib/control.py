"""Control channel: one JSON object per line over TCP on loopback.

Request:  {"cmd": "<name>", ...arguments}
Answer:   {"ok": true, ...results}  or  {"ok": false, "error": "<text>"}
Events:   after {"cmd": "subscribe"} the connection also receives lines
          {"event": "<kind>", "seq": n, "t": ms, "mono": ms, ...} (t on the wall
          clock, mono on the machine's monotonic clock, CLOCK_MONOTONIC, which
          a test process on the same machine reads too); answers always carry
          "ok" and events "event", so both can share one connection.
"""

import asyncio
import json
import logging
import secrets
import time

from . import crypto, server, wire
from .store import TOKEN_SIZE

log = logging.getLogger("cloudsim")

COMMANDS = {}


def command(name):
    def register(fn):
        COMMANDS[name] = fn
        return fn
    return register


def _sessions_for(sim, args):
    """Sessions named by "session" (id) or "account" (name); all when neither is given."""
    if "session" in args:
        s = sim.sessions.get(args["session"])
        if s is None:
            raise ValueError("no session %r" % args["session"])
        return [s]
    if "account" in args:
        acct = sim.store.find(str(args["account"]))
        if acct is None:
            raise ValueError("no account %r" % args["account"])
        return sim.live_sessions_of(acct)
    return list(sim.sessions.values())


@command("ping")
def _ping(sim, args, conn):
    """The simulator's clocks now: the wall clock that stamps what it sends
    (t) and the monotonic one (mono), in ms, as in events."""
    return {"t": wire.now_ms(), "mono": time.monotonic_ns() // 1000000}


@command("status")
def _status(sim, args, conn):
    counters = dict(sim.counters)
    answer = {}
    socket_state = sim.udp.socket_state()
    if socket_state is not None:
        answer["udpSocketQueue"], counters["udp_socket_drops"] = socket_state
    if sim.udp.arrived_after_end_last_ms is not None:
        answer["udpArrivedAfterEndLastMs"] = sim.udp.arrived_after_end_last_ms
    answer.update({"sessions": [s.describe() for s in sim.sessions.values()],
                   "udpPeers": len(sim.udp.peers), "counters": counters,
                   "faults": dict(sim.faults), "lastSeq": sim.events.last_seq})
    return answer


@command("fault")
def _fault(sim, args, conn):
    """{"cmd":"fault","set":{...}} changes some faults; {"reset":true} restores all."""
    if args.get("reset"):
        sim.faults = dict(server.DEFAULT_FAULTS)
    changes = server.check_faults(args.get("set", {}))
    sim.faults.update(changes)
    if changes or args.get("reset"):
        log.info("faults now: %s", {k: v for k, v in sim.faults.items()
                                    if v != server.DEFAULT_FAULTS[k]} or "none")
        sim.events.add("fault", faults=dict(sim.faults))
    return {"faults": dict(sim.faults)}


@command("drop")
def _drop(sim, args, conn):
    """Closes TCP connections now (all, or by "session" / "account")."""
    sessions = _sessions_for(sim, args)
    for s in sessions:
        s.close(now=True)
    return {"dropped": [s.sid for s in sessions]}


@command("drop_udp")
def _drop_udp(sim, args, conn):
    """Forgets UDP bindings, so the client has to exchange keys again."""
    sessions = _sessions_for(sim, args)
    n = 0
    for s in sessions:
        if s.udp_addr is not None:
            sim.udp.forget(s.udp_addr)
            s.udp_addr = None
            n += 1
    return {"forgotten": n}


@command("push")
def _push(sim, args, conn):
    """Sends a frame with the simulator's own serial:
    {"cmd":"push","id":32902,"body":"<hex>","link":"tcp"|"udp","session":n|"account":name}."""
    msg_id = args.get("id")
    if not isinstance(msg_id, int) or not 0 <= msg_id <= 0xFFFF:
        raise ValueError("id is a 16-bit message id")
    body = bytes.fromhex(args.get("body", ""))
    if len(body) > wire.MAX_PLAIN_BODY + 1:
        raise ValueError("body of %d bytes (at most 2049: one over the client's limit)" % len(body))
    link = args.get("link", "tcp")
    sessions = _sessions_for(sim, args)
    sent = []
    for s in sessions:
        if link == "tcp":
            if s.keys is not None or not wire.is_protected(msg_id):
                s.send(msg_id, body, oversize=True)
                sent.append(s.sid)
        elif link == "udp":
            peer = sim.udp.peers.get(s.udp_addr) if s.udp_addr else None
            if peer is not None:
                sim.udp.send(s.udp_addr, peer.keys, msg_id, body, oversize=True)
                sent.append(s.sid)
        else:
            raise ValueError("link is tcp or udp")
    return {"sent": sent}


@command("signed_elsewhere")
def _signed_elsewhere(sim, args, conn):
    """Pushes 0x8086 (timestamp, status) to the sessions named, as a second sign-in would."""
    status = int(args.get("status", 1)) & 0xFF
    sessions = [s for s in _sessions_for(sim, args) if s.keys is not None]
    for s in sessions:
        s.send(0x8086, wire.timestamp_bytes() + bytes([status]))
        s.sign_out(revoke=False)
    return {"sent": [s.sid for s in sessions]}


@command("exchange_answer")
def _exchange_answer(sim, args, conn):
    """Sends an unsolicited, correctly signed 0x8010 on TCP with the simulator's
    own serial; the session keeps its keys (a client that re-keys on it breaks)."""
    sessions = [s for s in _sessions_for(sim, args) if s.keys is not None]
    for s in sessions:
        body, _, _ = crypto.build_exchange_answer(sim.signing_key, secrets.randbits(32))
        s.send(0x8010, body)
    return {"sent": [s.sid for s in sessions]}


@command("frames")
def _frames(sim, args, conn):
    """Received frames after "since" (a seq); "sent": true lists sent frames instead."""
    kind = "sent" if args.get("sent") else "frame"
    return {"frames": sim.events.since(int(args.get("since", 0)), kind), "lastSeq": sim.events.last_seq}


@command("events")
def _events(sim, args, conn):
    return {"events": sim.events.since(int(args.get("since", 0)), args.get("kind")),
            "lastSeq": sim.events.last_seq}


@command("captcha")
def _captcha(sim, args, conn):
    """The newest verification code issued (to "account" when given)."""
    name = args.get("account")
    for c in reversed(sim.store.captchas):
        if name is None or c["account"].lower() == str(name).lower():
            return dict(c)
    raise ValueError("no verification code issued%s" % (" to %s" % name if name else ""))


@command("issue_token")
def _issue_token(sim, args, conn):
    """A valid auToken of an account, as a stored one from an earlier run would be."""
    acct = sim.store.find(str(args.get("account", "")))
    if acct is None:
        raise ValueError("no account %r" % args.get("account"))
    return {"token": sim.store.issue_token(acct).hex()}


@command("account")
def _account(sim, args, conn):
    """{"account": name}: the account's CID, nickname, mobile number and e-mail address as
    the cloud holds them now (never its password or tokens)."""
    acct = sim.store.find(str(args.get("account", "")))
    if acct is None:
        raise ValueError("no account %r" % args.get("account"))
    return {"cid": acct.cid.decode("latin-1"), "nickname": acct.nickname, "phone": acct.phone,
            "email": acct.email}


@command("password_check")
def _password_check(sim, args, conn):
    """{"account": name, "password": text}: whether the account's password is that one now
    (a test's way to see a password change; the password itself is never answered)."""
    acct = sim.store.find(str(args.get("account", "")))
    if acct is None:
        raise ValueError("no account %r" % args.get("account"))
    return {"matches": acct.password_is(str(args.get("password", "")))}


@command("revoke_token")
def _revoke_token(sim, args, conn):
    token = bytes.fromhex(args.get("token", ""))
    if len(token) != TOKEN_SIZE:
        raise ValueError("token is 40 hex digits")
    sim.store.revoke_token(token)
    return {}


@command("subscribe")
def _subscribe(sim, args, conn):
    conn.subscribe()
    return {"lastSeq": sim.events.last_seq}


@command("quit")
def _quit(sim, args, conn):
    asyncio.get_running_loop().call_soon(conn.stop_server)
    return {}


class ControlConnection:
    def __init__(self, sim, reader, writer, stop_server):
        self.sim = sim
        self.reader = reader
        self.writer = writer
        self.stop_server = stop_server
        self._subscribed = False

    def _write(self, obj):
        if not self.writer.is_closing():
            self.writer.write((json.dumps(obj, separators=(",", ":")) + "\n").encode())

    def subscribe(self):
        if not self._subscribed:
            self._subscribed = True
            self.sim.events.subscribers.add(self._write)

    async def run(self):
        try:
            while True:
                line = await self.reader.readline()
                if not line:
                    break
                line = line.strip()
                if not line:
                    continue
                self._write(self.execute(line))
                await self.writer.drain()
        except (ConnectionError, asyncio.LimitOverrunError, ValueError):
            pass
        finally:
            self.sim.events.subscribers.discard(self._write)
            self.writer.close()

    def execute(self, line):
        try:
            args = json.loads(line)
            if not isinstance(args, dict) or not isinstance(args.get("cmd"), str):
                raise ValueError('a command is an object with "cmd"')
            fn = COMMANDS.get(args["cmd"])
            if fn is None:
                raise ValueError("unknown command '%s'" % args["cmd"])
            out = {"ok": True}
            try:
                out.update(fn(self.sim, args, self))
            finally:
                self.sim.changed()
            return out
        except (ValueError, TypeError, KeyError) as e:
            return {"ok": False, "error": str(e)}
        except Exception as e:  # keep the channel and the simulator alive
            log.exception("control command failed")
            return {"ok": False, "error": "internal error: %s" % e}


async def start(sim, host, port, stop_server):
    async def on_client(reader, writer):
        await ControlConnection(sim, reader, writer, stop_server).run()
    return await asyncio.start_server(on_client, host, port, limit=1 << 20)
