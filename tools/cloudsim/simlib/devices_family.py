"""Account information and personal terminals: the user-information query,
terminal count, list pages, detail, cameras, qualities, recording, SD card,
online state and IMEIs; binding, unbinding and remarks; password and
nickname changes.

Data file section (optional):

    "terminals": [
      {"cid": "T-DEMO-ALICE-0000001",       20 characters or 40 hex digits
       "owner": "alice@example.com",        account name; absent or null: unbound
       "remark": "Survey drone", "brand": "Kestrow", "model": "KX-4",
       "online": true,
       "sdCard": {"capacity": 34359738368, "remaining": 1073741824},
       "imeis": [860000000000001],          may be empty
       "cameras": [{"channel": 0, "state": 129,
                    "videoQualities": [129, 131, 132], "recordingQualities": [131, 132],
                    "videoQuality": 131, "recordingFormat": 1, "recordingQuality": 132}]}
    ]

Terminal requests about a terminal the session's account does not own are
answered with 0x8081 result 5 (no permission), unless a hook of ACCESS_HOOKS
lets the account in (the team family does for the members of a team that
holds the terminal).

A terminal confirms a binding when its key is pressed. The simulator's
terminals confirm at once unless `bind_mode` is "hold"; then each binding
that would succeed waits until `bind_confirm` says what the device did, as
the user would within the client's 30 s. A terminal's online state is
changed on the control channel (`terminal_online`), which also pushes 0x80B7
to the owner's live sessions unless told not to.
"""

import logging
import struct

from . import wire
from .control import command
from .dispatch import Reader, handles
from .store import CID_SIZE, DataError, _cid_bytes

log = logging.getLogger("cloudsim")

PAGE_SIZE = 10
BIND_FAILED, BIND_NO_PERMISSION, BIND_NOT_EXIST, BIND_SUCCESS = 1, 4, 5, 129
UNBIND_FAILED, UNBIND_NO_PERMISSION, UNBIND_SUCCESS = 1, 2, 129
GENERAL_SUCCESS, GENERAL_FAILED, GENERAL_NO_PERMISSION = 129, 1, 5


class Camera:
    def __init__(self, d, where):
        self.channel = _u8(d.get("channel", 0), where + ".channel")
        self.state = _u8(d.get("state", 129), where + ".state")
        self.video_qualities = [_u8(q, where + ".videoQualities") for q in d.get("videoQualities", [])]
        self.recording_qualities = [_u8(q, where + ".recordingQualities") for q in d.get("recordingQualities", [])]
        self.video_quality = _u8(d.get("videoQuality", 129), where + ".videoQuality")
        self.recording_format = _u8(d.get("recordingFormat", 1), where + ".recordingFormat")
        self.recording_quality = _u8(d.get("recordingQuality", 131), where + ".recordingQuality")

    def describe(self):
        return {"channel": self.channel, "state": self.state, "videoQualities": self.video_qualities,
                "recordingQualities": self.recording_qualities, "videoQuality": self.video_quality,
                "recordingFormat": self.recording_format, "recordingQuality": self.recording_quality}


class Terminal:
    def __init__(self, d, where, store):
        self.cid = _cid_bytes(d.get("cid"), where + ".cid")
        owner = d.get("owner")
        self.owner = None
        if owner is not None:
            self.owner = store.find(str(owner))
            if self.owner is None:
                raise DataError("%s.owner: no account %r" % (where, owner))
        self.remark = _text(d.get("remark", ""), where + ".remark")
        self.brand = _text(d.get("brand", ""), where + ".brand")
        self.model = _text(d.get("model", ""), where + ".model")
        self.online = bool(d.get("online", False))
        sd = d.get("sdCard", {})
        if not isinstance(sd, dict):
            raise DataError(where + ".sdCard is an object")
        self.sd_capacity = _u64(sd.get("capacity", 0), where + ".sdCard.capacity")
        self.sd_remaining = _u64(sd.get("remaining", 0), where + ".sdCard.remaining")
        self.imeis = [_u64(i, where + ".imeis") for i in d.get("imeis", [])]
        self.cameras = [Camera(c, "%s.cameras[%d]" % (where, i)) for i, c in enumerate(d.get("cameras", []))]
        if len({c.channel for c in self.cameras}) != len(self.cameras):
            raise DataError(where + ".cameras: a channel is listed twice")

    def camera(self, channel):
        return next((c for c in self.cameras if c.channel == channel), None)

    def describe(self):
        return {"cid": self.cid.decode("latin-1"), "owner": self.owner.name if self.owner else None,
                "remark": self.remark, "brand": self.brand, "model": self.model, "online": self.online,
                "sdCard": {"capacity": self.sd_capacity, "remaining": self.sd_remaining},
                "imeis": self.imeis, "cameras": [c.describe() for c in self.cameras]}


class Devices:
    def __init__(self, store):
        self.terminals = []   # in data-file order, which is the list order
        section = store.sections.get("terminals", [])
        if not isinstance(section, list):
            raise DataError("terminals is a list")
        for i, d in enumerate(section):
            if not isinstance(d, dict):
                raise DataError("terminals[%d] is an object" % i)
            t = Terminal(d, "terminals[%d]" % i, store)
            if self.find(t.cid):
                raise DataError("terminals[%d].cid used twice" % i)
            self.terminals.append(t)

    def find(self, cid):
        return next((t for t in self.terminals if t.cid == bytes(cid)), None)

    def owned_by(self, account):
        return [t for t in self.terminals if t.owner is account]


def _u8(v, where):
    if not isinstance(v, int) or not 0 <= v <= 255:
        raise DataError(where + ": a number 0..255")
    return v


def _u64(v, where):
    if not isinstance(v, int) or not 0 <= v < 1 << 64:
        raise DataError(where + ": an unsigned 64-bit number")
    return v


def _text(v, where):
    if not isinstance(v, str) or len(v.encode("utf-8")) > 255:
        raise DataError(where + ": a text of at most 255 UTF-8 bytes")
    return v


def check(store):
    """Builds the terminal table of a freshly loaded store (DataError on bad data)."""
    store.devices = Devices(store)
    return store.devices


def devices(sim):
    db = getattr(sim.store, "devices", None)
    return db if db is not None else check(sim.store)


# fn(sim, terminal, account) -> True when the account may use the terminal it does not own.
ACCESS_HOOKS = []


def may_use(sim, t, acct):
    return t.owner is acct or any(hook(sim, t, acct) for hook in ACCESS_HOOKS)


def bound_elsewhere(t):
    """The terminal is bound to somebody: an account, or a team (the team family marks it)."""
    return t.owner is not None or getattr(t, "team", None) is not None


def _own_terminal(req, cid):
    """The session account's terminal with this CID, or None after a 0x8081 refusal."""
    t = devices(req.sim).find(cid)
    if t is None or not may_use(req.sim, t, req.session.account):
        req.reply(0x8081, struct.pack(">HBH", req.header.msg_id, GENERAL_NO_PERMISSION, 0))
        return None
    return t


def _item(t, value):
    if len(value) > 255:
        raise ValueError("item of %d bytes" % len(value))
    return bytes([t, len(value)]) + value


def _u16(v):
    return struct.pack(">H", v)


# ---- account -----------------------------------------------------------------------

@handles("tcp", 0x00B0)
def user_information(req):
    """timestamp -> 0x80B0 timestamp | items length(2) | items."""
    acct = req.session.account
    phone = acct.phone.encode("latin-1")
    items = (_item(1, acct.nickname.encode("utf-8"))
             + _item(2, _u16(86) + bytes([len(phone)]) + phone)
             + _item(3, acct.email.encode("utf-8"))
             + _item(4, acct.cid)
             + _item(5, _u16(len(devices(req.sim).owned_by(acct))))
             + _item(6, _u16(acct.extra.get("createdTeams", 0)))
             + _item(7, _u16(acct.extra.get("joinedTeams", 0))))
    req.reply(0x80B0, wire.timestamp_bytes() + _u16(len(items)) + items)


@handles("tcp", 0x00A0, secret=True)
def change_password(req):
    """timestamp | old length | old(16) | new length | new(16) -> 0x8081."""
    r = Reader(req.body)
    r.u64()
    old_len, old = r.u8(), r.take(16)
    new_len, new = r.u8(), r.take(16)
    r.done()
    acct = req.session.account
    ok = acct.password_matches(old_len, old) and 0 < new_len <= 16
    if ok:
        acct.password = new[:new_len].decode("latin-1")
        log.info("session %d: password of %s changed", req.session.sid, acct.name)
    req.reply(0x8081, struct.pack(">HBH", 0x00A0, GENERAL_SUCCESS if ok else GENERAL_FAILED, 0))


@handles("tcp", 0x00A1)
def change_nickname(req):
    """timestamp | items length(2) | 01 n nickname -> 0x8081."""
    r = Reader(req.body)
    r.u64()
    items = Reader(r.take(r.u16()))
    r.done()
    nickname = None
    while items.remaining():
        t, value = items.u8(), items.take(items.u8())
        if t == 1:
            nickname = value.decode("utf-8", errors="replace")
    if nickname is not None:
        req.session.account.nickname = nickname
    req.reply(0x8081, struct.pack(">HBH", 0x00A1, GENERAL_SUCCESS if nickname is not None else GENERAL_FAILED, 0))


# ---- terminal list -------------------------------------------------------------------

def _list_head(r):
    """bindingType(1) | team CID(20, type 2 only)."""
    binding = r.u8()
    team = r.take(CID_SIZE) if binding == 2 else b""
    return binding, team


@handles("tcp", 0x00B1)
def terminal_count(req):
    """timestamp | bindingType | [team CID] -> 0x80B1 timestamp | bindingType | [team CID] | count(2)."""
    r = Reader(req.body)
    r.u64()
    binding, team = _list_head(r)
    r.done()
    count = len(devices(req.sim).owned_by(req.session.account)) if binding != 2 else 0
    req.reply(0x80B1, wire.timestamp_bytes() + bytes([binding]) + team + _u16(count))


@handles("tcp", 0x00B8)
def terminal_page(req):
    """timestamp | bindingType | [team CID] | offset(2) -> 0x80B8 timestamp | bindingType |
    [team CID] | offset(2) | list length(2) | records: CID(20) | k | remark(k)."""
    r = Reader(req.body)
    r.u64()
    binding, team = _list_head(r)
    offset = r.u16()
    r.done()
    owned = devices(req.sim).owned_by(req.session.account) if binding != 2 else []
    records = b"".join(t.cid + _item(0, t.remark.encode("utf-8"))[1:] for t in owned[offset:offset + PAGE_SIZE])
    req.reply(0x80B8, wire.timestamp_bytes() + bytes([binding]) + team + _u16(offset) + _u16(len(records)) + records)


@handles("tcp", 0x00B9)
def terminal_detail(req):
    """timestamp | CID -> 0x80B9 timestamp | CID | options length(2) | 2 brand, 3 model, 4 remark, 5 channels."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    r.done()
    t = _own_terminal(req, cid)
    if t is None:
        return
    options = (_item(2, t.brand.encode("utf-8")) + _item(3, t.model.encode("utf-8"))
               + _item(4, t.remark.encode("utf-8")) + _item(5, bytes([len(t.cameras)])))
    req.reply(0x80B9, wire.timestamp_bytes() + t.cid + _u16(len(options)) + options)


def _cid_request(req, with_channel):
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    channel = r.u8() if with_channel else None
    r.done()
    return _own_terminal(req, cid), channel


@handles("tcp", 0x00BB)
def camera_information(req):
    """timestamp | CID | channel -> 0x80BB timestamp | CID | channel | state | nv | qualities | nr | qualities."""
    t, channel = _cid_request(req, True)
    if t is None:
        return
    c = t.camera(channel)
    state, vq, rq = (c.state, c.video_qualities, c.recording_qualities) if c else (1, [], [])
    req.reply(0x80BB, wire.timestamp_bytes() + t.cid + bytes([channel, state, len(vq)] + vq + [len(rq)] + rq))


@handles("tcp", 0x00B3)
def camera_video_quality(req):
    """-> 0x80B3 timestamp | CID | channel | result (129, or 1 without such a camera) | quality."""
    t, channel = _cid_request(req, True)
    if t is None:
        return
    c = t.camera(channel)
    req.reply(0x80B3, wire.timestamp_bytes() + t.cid + bytes([channel, 129 if c else 1, c.video_quality if c else 0]))


@handles("tcp", 0x00B4)
def camera_recording(req):
    """-> 0x80B4 timestamp | CID | channel | result | format | quality | extra(8)."""
    t, channel = _cid_request(req, True)
    if t is None:
        return
    c = t.camera(channel)
    fields = [channel, 129, c.recording_format, c.recording_quality] if c else [channel, 1, 0, 0]
    req.reply(0x80B4, wire.timestamp_bytes() + t.cid + bytes(fields) + bytes(8))


@handles("tcp", 0x00B6)
def sd_card(req):
    """-> 0x80B6 timestamp | CID | capacity(8) | remaining(8), or 0x8085 when the terminal is offline."""
    t, _ = _cid_request(req, False)
    if t is None:
        return
    if not t.online:
        req.reply(0x8085, wire.timestamp_bytes() + t.cid + _u16(0x00B6))
        return
    req.reply(0x80B6, wire.timestamp_bytes() + t.cid + struct.pack(">QQ", t.sd_capacity, t.sd_remaining))


@handles("tcp", 0x00B7)
def online_state(req):
    """-> 0x80B7 timestamp | CID | 129 online / 1 offline."""
    t, _ = _cid_request(req, False)
    if t is None:
        return
    req.reply(0x80B7, wire.timestamp_bytes() + t.cid + bytes([129 if t.online else 1]))


@handles("tcp", 0x00BC)
def imei_list(req):
    """-> 0x80BC timestamp | CID | list length(2) | records: 01 | IMEI(8)."""
    t, _ = _cid_request(req, False)
    if t is None:
        return
    records = b"".join(b"\x01" + struct.pack(">Q", i) for i in t.imeis)
    req.reply(0x80BC, wire.timestamp_bytes() + t.cid + _u16(len(records)) + records)


# ---- binding and remarks ----------------------------------------------------------------

def _binding_reply(req, msg_id, cid, binding, team, result):
    req.reply(msg_id, wire.timestamp_bytes() + cid + bytes([binding]) + (team if binding == 2 else b"")
              + bytes([result]))


@handles("tcp", 0x00A2)
def bind_terminal(req):
    """timestamp | CID(20) | bindingType | team CID -> 0x80A2 timestamp | CID | bindingType | [team CID] | result."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    binding = r.u8()
    team = r.take(r.remaining())
    if binding == 2 and len(team) != CID_SIZE:
        raise ValueError("team binding without a 20-byte team CID")
    t = devices(req.sim).find(cid)
    acct = req.session.account
    if binding != 1:
        result = BIND_NO_PERMISSION  # team bindings are the team family's
    elif t is None:
        result = BIND_NOT_EXIST
    elif t.owner is acct:
        result = BIND_FAILED
    elif bound_elsewhere(t):
        result = BIND_NO_PERMISSION
    else:
        def finish():
            if bound_elsewhere(t):  # bound by somebody else while the key was not pressed
                return BIND_NO_PERMISSION
            t.owner = acct
            log.info("session %d: terminal %s bound to %s", req.session.sid, cid.decode("latin-1"), acct.name)
            return BIND_SUCCESS
        confirm_binding(req, cid, finish, lambda result: _binding_reply(req, 0x80A2, cid, binding, team, result))
        return
    _binding_reply(req, 0x80A2, cid, binding, team, result)


# ---- binding confirmation -----------------------------------------------------------------

class HeldBinding:
    def __init__(self, req, cid, finish, answer):
        self.req = req
        self.cid = cid
        self.finish = finish   # () -> result: binds (or finds it can no longer)
        self.answer = answer   # (result) -> sends the reply


def _bind_mode(sim):
    return getattr(sim, "bind_mode", "answer")


def _pending(sim):
    """Bindings waiting for their device's key: terminal CID -> HeldBinding."""
    if not hasattr(sim, "pending_bindings"):
        sim.pending_bindings = {}
    return sim.pending_bindings


def confirm_binding(req, cid, finish, answer):
    """Binds and answers now, or (bind_mode "hold") once bind_confirm says what the device did."""
    if _bind_mode(req.sim) == "hold":
        _pending(req.sim)[bytes(cid)] = HeldBinding(req, bytes(cid), finish, answer)
        req.sim.events.add("device_binding", what="pending", cid=cid.decode("latin-1"),
                           account=req.session.account.name, session=req.session.sid)
        log.info("session %d: binding of %s waits for the terminal's key", req.session.sid, cid.decode("latin-1"))
        return
    answer(finish())


@handles("tcp", 0x00A4)
def unbind_terminal(req):
    """timestamp | CID(20) | bindingType | [team CID(20)] -> 0x80A4 (30 bytes, 50 for a team)."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    binding = r.u8()
    team = r.take(CID_SIZE) if binding == 2 else b""
    r.done()
    t = devices(req.sim).find(cid)
    acct = req.session.account
    if binding != 1 or (t is not None and t.owner is not acct):
        result = UNBIND_NO_PERMISSION
    elif t is None:
        result = UNBIND_FAILED
    else:
        t.owner = None
        result = UNBIND_SUCCESS
        log.info("session %d: terminal %s unbound from %s", req.session.sid, cid.decode("latin-1"), acct.name)
    _binding_reply(req, 0x80A4, cid, binding, team, result)


def remark_item(r):
    """The rest of a remark request: items length(2) | items, of which 04 n remark is the
    remark (None without one)."""
    items = Reader(r.take(r.u16()))
    r.done()
    remark = None
    while items.remaining():
        kind, value = items.u8(), items.take(items.u8())
        if kind == 4:
            remark = value.decode("utf-8", errors="replace")
    return remark


@handles("tcp", 0x00A5)
def change_remark(req):
    """timestamp | CID(20) | items length(2) | 04 n remark -> 0x80A5 timestamp | CID | result (1 success, 0)."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    remark = remark_item(r)
    t = devices(req.sim).find(cid)
    ok = t is not None and t.owner is req.session.account and remark is not None
    if ok:
        t.remark = remark
    req.reply(0x80A5, wire.timestamp_bytes() + cid + bytes([1 if ok else 0]))


# ---- control ------------------------------------------------------------------------------

@command("terminals")
def _terminals(sim, args, conn):
    """{"account": name} (optional): the terminals, as the data file describes them, in list order."""
    db = devices(sim)
    if "account" in args:
        acct = sim.store.find(str(args["account"]))
        if acct is None:
            raise ValueError("no account %r" % args["account"])
        return {"terminals": [t.describe() for t in db.owned_by(acct)]}
    return {"terminals": [t.describe() for t in db.terminals]}


@command("terminal_online")
def _terminal_online(sim, args, conn):
    """{"cid": text, "online": bool, "push": bool (true)}: sets the state; with push, the
    live sessions of those who see the terminal (its owner, or every member of the team it is
    bound to) get an unsolicited 0x80B7."""
    t = devices(sim).find(str(args.get("cid", "")).encode("latin-1"))
    if t is None:
        raise ValueError("no terminal %r" % args.get("cid"))
    t.online = bool(args.get("online", True))
    sent = []
    if args.get("push", True):
        viewers = [t.owner] if t.owner is not None else []
        team = getattr(t, "team", None)
        if team is not None:
            viewers += [m for m in team.members if m not in viewers]
        for account in viewers:
            for s in sim.live_sessions_of(account):
                s.send(0x80B7, wire.timestamp_bytes() + t.cid + bytes([129 if t.online else 1]))
                sent.append(s.sid)
    log.info("terminal %s is %s", t.cid.decode("latin-1"), "online" if t.online else "offline")
    return {"sent": sent}


@command("terminal_add")
def _terminal_add(sim, args, conn):
    """A terminal described as in the data file's section ({"cid", "owner", "remark", "model",
    "online", ...}); without an owner it is free to bind. Its owner's live sessions learn of it
    only through their own requests (a sign-in lists it)."""
    db = devices(sim)
    t = Terminal(args.get("terminal", {}), "terminal", sim.store)
    if db.find(t.cid):
        raise ValueError("terminal %s exists" % t.cid.decode("latin-1"))
    db.terminals.append(t)
    return {"terminal": t.describe()}


@command("bind_mode")
def _bind_mode_command(sim, args, conn):
    """{"mode": "answer" | "hold"}: with "hold", a binding (personal or team) that would succeed
    gets no answer until bind_confirm says what the device did; "answer" (the default) binds at
    once. Bindings still waiting stay so after a change. Without a mode: the mode as it stands.
    Answers the mode and the CIDs waiting."""
    mode = args.get("mode", _bind_mode(sim))
    if mode not in ("answer", "hold"):
        raise ValueError("mode: answer or hold")
    sim.bind_mode = mode
    return {"mode": mode, "pending": sorted(c.decode("latin-1") for c in _pending(sim))}


@command("bind_confirm")
def _bind_confirm(sim, args, conn):
    """{"cid": text, "result": 129}: ends the binding of that terminal waiting for its key. 129
    binds it (the user pressed the key; unless somebody bound the terminal meanwhile, which
    answers that refusal); any other result refuses with that code. A session that has gone
    gets no answer."""
    cid = str(args.get("cid", "")).encode("latin-1")
    result = args.get("result", BIND_SUCCESS)
    if isinstance(result, bool) or not isinstance(result, int) or not 0 <= result <= 255:
        raise ValueError("result: a number 0..255")
    held = _pending(sim).pop(cid, None)
    if held is None:
        raise ValueError("no binding of %r waits" % args.get("cid"))
    answered = held.req.session.sid in sim.sessions and held.req.session.account is not None
    if answered:
        if result == BIND_SUCCESS:
            result = held.finish()
        held.answer(result)
    elif result == BIND_SUCCESS:
        result = BIND_FAILED
    sim.events.add("device_binding", what="bound" if result == BIND_SUCCESS else "refused",
                   cid=cid.decode("latin-1"), result=result, session=held.req.session.sid)
    return {"answered": answered, "result": result}
