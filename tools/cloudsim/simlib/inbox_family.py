"""Inbox: an inbox per account with unread counts, read marks, pages by a
time-stamp cursor, message contents, and live pushes (0x80E6).

Other families put notices into an inbox with deliver(); the control command
"inbox_push" does the same for any content kind, "inbox" shows an account's
inbox and "inbox_mode" switches the paging faults.

Content layouts (CID: 20 bytes; text: length byte + UTF-8; byte):

  0x0101 invitation        team CID, team name, operator CID, operator nickname, inviteeInfo, result
  0x0102 invitation reply  team CID, team name, invitee nickname, inviteeInfo, result, [invitee CID if 129]
  0x0103 member left       team CID, team name, member CID, member nickname
  0x0104 member removed    team CID, team name, operator CID, operator nickname, member CID, member nickname
  0x0105 role passed       team CID, team name, operator CID, operator nickname, terminal CID,
                           terminal remark, role, old member CID, old nickname, new member CID, new nickname
  0x0106 team disbanded    team CID, team name, operator CID, operator nickname
  0x0107 team renamed      team CID, NEW name, operator CID, operator nickname, OLD name
  0x0108 / 0x0109 terminal bound / unbound
                           team CID, team name, operator CID, operator nickname, terminal CID, terminal remark
  0x010A remark changed    team CID, team name, operator CID, operator nickname, terminal CID,
                           new remark, old remark
  0x010B member joined     team CID, team name, operator CID, operator nickname, member CID, member nickname
"""

import logging

from . import wire
from .control import command
from .dispatch import Reader, handles
from .store import CID_SIZE, DataError, _cid_bytes

log = logging.getLogger("cloudsim")

GET_SUCCESS = 130
GET_NOT_EXISTS = 1
COMPARE_LATER = 1
COMPARE_EARLIER = 2
PRIORITY_ORDINARY = 3

C, T, B = "cid", "text", "byte"

# Field names and forms of each content type, in wire order.
LAYOUTS = {
    0x0101: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("inviteeInfo", T), ("result", B)],
    0x0102: [("teamCID", C), ("teamName", T), ("inviteeNickname", T), ("inviteeInfo", T),
             ("result", B), ("inviteeCID", C)],
    0x0103: [("teamCID", C), ("teamName", T), ("memberCID", C), ("memberNickname", T)],
    0x0104: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("memberCID", C), ("memberNickname", T)],
    0x0105: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("terminalCID", C), ("terminalRemark", T), ("role", B), ("oldMemberCID", C),
             ("oldMemberNickname", T), ("newMemberCID", C), ("newMemberNickname", T)],
    0x0106: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T)],
    0x0107: [("teamCID", C), ("newTeamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("teamName", T)],
    0x0108: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("terminalCID", C), ("terminalRemark", T)],
    0x0109: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("terminalCID", C), ("terminalRemark", T)],
    0x010A: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("terminalCID", C), ("newTerminalRemark", T), ("oldTerminalRemark", T)],
    0x010B: [("teamCID", C), ("teamName", T), ("operatorCID", C), ("operatorNickname", T),
             ("memberCID", C), ("memberNickname", T)],
}


def _cid(value):
    if isinstance(value, (bytes, bytearray)):
        if len(value) != CID_SIZE:
            raise ValueError("a CID is 20 bytes")
        return bytes(value)
    try:
        return _cid_bytes(value, "cid")
    except DataError as e:
        raise ValueError(str(e)) from None


def encode_content(msg_type, fields):
    """The content bytes of one notice; missing fields are empty (0, empty text,
    zero CID). Texts longer than 255 bytes are cut at a character boundary."""
    if msg_type not in LAYOUTS:
        raise ValueError("content type 0x%04x is not 0x0101..0x010B" % msg_type)
    out = bytearray()
    for name, form in LAYOUTS[msg_type]:
        value = fields.get(name)
        if form == C:
            if name == "inviteeCID" and fields.get("result") != 129:
                continue
            out += _cid(value) if value not in (None, "") else bytes(CID_SIZE)
        elif form == T:
            text = str(value or "")
            while len(text.encode("utf-8")) > 255:
                text = text[:-1]
            raw = text.encode("utf-8")
            out += bytes([len(raw)]) + raw
        else:
            v = int(value or 0)
            if not 0 <= v <= 255:
                raise ValueError("%s is a byte" % name)
            out.append(v)
    return bytes(out)


class Notice:
    __slots__ = ("timestamp", "msg_id", "msg_type", "priority", "read", "content")

    def __init__(self, timestamp, msg_id, msg_type, priority, content, read=False):
        self.timestamp = timestamp
        self.msg_id = msg_id
        self.msg_type = msg_type
        self.priority = priority
        self.content = content
        self.read = read

    def entry(self):
        """A 20-byte list entry: timestamp | id | type | priority | read."""
        return (self.timestamp.to_bytes(8, "big") + self.msg_id.to_bytes(8, "big") +
                self.msg_type.to_bytes(2, "big") + bytes([self.priority, 1 if self.read else 0]))

    def describe(self):
        return {"timestamp": self.timestamp, "id": self.msg_id, "type": self.msg_type,
                "priority": self.priority, "read": self.read, "content": self.content.hex()}


class Inboxes:
    """Every account's notices, newest last; ids and time stamps strictly rise."""

    def __init__(self):
        self.by_account = {}   # account CID -> [Notice]
        self.next_id = 1001
        self.last_ts = 0
        self.page_size = 10
        self.cursor_mode = "normal"   # "zero": next cursor 0; "stuck": the request's cursor
        self.count_offset = 0         # added to the stated count of every non-empty page

    def of(self, cid):
        return self.by_account.setdefault(bytes(cid), [])

    def add(self, cid, msg_type, content, priority=PRIORITY_ORDINARY, timestamp=None, read=False, msg_id=None):
        ts = timestamp if timestamp is not None else max(wire.now_ms(), self.last_ts + 1)
        self.last_ts = max(self.last_ts, ts)
        n = Notice(ts, self.next_id if msg_id is None else msg_id, msg_type, priority, content, read)
        self.next_id = max(self.next_id, n.msg_id) + 1
        self.of(cid).append(n)
        return n

    def unread(self, cid):
        return sum(1 for n in self.of(cid) if not n.read)


def inboxes(sim):
    box = getattr(sim, "inboxes", None)
    if box is None:
        box = getattr(sim.store, "checked_inboxes", None)
        if box is None:
            box = Inboxes()
            _load(sim.store, box)
        sim.inboxes = box
    return box


def check(store):
    """Builds the inboxes of a freshly loaded store (DataError on bad data); the
    simulator takes them over."""
    box = Inboxes()
    _load(store, box)
    store.checked_inboxes = box
    return box


def _load(store, box):
    """Optional data file section "inbox": [{"account", "type", "fields", "timestamp", "read"}];
    a kept notice has its "id" and its "content" (hex) in place of the fields."""
    section = store.sections.get("inbox", [])
    if not isinstance(section, list):
        raise DataError("inbox is a list")
    for i, e in enumerate(section):
        at = "inbox[%d]" % i
        try:
            acct = store.find(str(e.get("account", "")))
            if acct is None:
                raise DataError(at + ".account is unknown")
            kind = int(e["type"])
            content = bytes.fromhex(e["content"]) if "content" in e else encode_content(kind, e.get("fields", {}))
            msg_id = e.get("id")
            if msg_id is not None and (not isinstance(msg_id, int) or not 0 < msg_id < 1 << 63):
                raise ValueError("id is a positive number")
            box.add(acct.cid, kind, content, int(e.get("priority", PRIORITY_ORDINARY)), e.get("timestamp"),
                    bool(e.get("read", False)), msg_id)
        except (AttributeError, KeyError, TypeError, ValueError, OverflowError) as err:
            raise DataError("%s: %s" % (at, err)) from None


def describe_all(sim):
    """Every notice in the form _load reads back, oldest first per account."""
    box = inboxes(sim)
    names = {a.cid: a.name for a in sim.store.accounts}
    return [{"account": names[cid], "id": n.msg_id, "type": n.msg_type, "priority": n.priority,
             "read": n.read, "timestamp": n.timestamp, "content": n.content.hex()}
            for cid, notices in box.by_account.items() if cid in names for n in notices]


def push_body(n):
    """0x80E6: timestamp | id | type | priority | content length | content."""
    return (n.timestamp.to_bytes(8, "big") + n.msg_id.to_bytes(8, "big") + n.msg_type.to_bytes(2, "big") +
            bytes([n.priority]) + len(n.content).to_bytes(2, "big") + n.content)


def deliver(sim, account, msg_type, fields=None, content=None, priority=PRIORITY_ORDINARY):
    """Puts a notice into an account's inbox (an Account or its CID) and pushes
    it to the account's live sessions. Returns the notice."""
    cid = account.cid if hasattr(account, "cid") else _cid(account)
    body = content if content is not None else encode_content(msg_type, fields or {})
    n = inboxes(sim).add(cid, msg_type, body, priority)
    for s in list(sim.sessions.values()):
        if s.account is not None and s.account.cid == cid and s.keys is not None:
            s.send(0x80E6, push_body(n))
    log.info("inbox: notice %d of type 0x%04x for %s", n.msg_id, msg_type, cid.decode("latin-1", "replace"))
    return n


# Other families call notify(sim, account, type, **fields) to leave a notice.
def notify(sim, account, msg_type, **fields):
    return deliver(sim, account, msg_type, fields)


INVITATION_JOINED, INVITATION_REFUSED, INVITATION_WITHDRAWN = 1, 2, 3


def set_invitation_state(sim, account, notice_id, state):
    """An invitation's notice (0x0101) says what became of it from now on: its
    result byte, the content's last field, becomes `state` (1 joined, 2
    refused, 3 withdrawn). Nothing is pushed: the invitee's client learns it
    from the answer to its own reply, or reads it at its next sign-in."""
    cid = account.cid if hasattr(account, "cid") else _cid(account)
    for n in inboxes(sim).of(cid):
        if n.msg_id == notice_id and n.msg_type == 0x0101 and n.content:
            n.content = n.content[:-1] + bytes([state])
            return True
    return False


def _me(req):
    return req.session.account.cid


@handles("tcp", 0x00E0)
def unread_count(req):
    r = Reader(req.body)
    r.u64()
    r.done()
    count = min(inboxes(req.sim).unread(_me(req)), 0xFFFF)
    req.reply(0x80E0, wire.timestamp_bytes() + count.to_bytes(2, "big"))


@handles("tcp", 0x00E1)
def mark_read(req):
    r = Reader(req.body)
    r.u64()
    msg_id, msg_type = r.u64(), r.u16()
    r.done()
    read = 0
    for n in inboxes(req.sim).of(_me(req)):
        if n.msg_id == msg_id:
            n.read = True
            read = 1
            msg_type = n.msg_type
    req.reply(0x80E1, wire.timestamp_bytes() + msg_id.to_bytes(8, "big") + msg_type.to_bytes(2, "big") +
              bytes([read]))


@handles("tcp", 0x00E2)
def mark_all_read(req):
    r = Reader(req.body)
    r.u64()
    r.done()
    for n in inboxes(req.sim).of(_me(req)):
        n.read = True
    req.reply(0x8081, (0x00E2).to_bytes(2, "big") + bytes([129]) + bytes(2))


@handles("tcp", 0x00E3)
def received_page(req):
    r = Reader(req.body)
    r.u64()
    msg_type, cursor, compare = r.u16(), r.u64(), r.u8()
    r.done()
    box = inboxes(req.sim)
    notices = [n for n in box.of(_me(req)) if msg_type in (0, n.msg_type)]
    if compare == COMPARE_LATER:
        page = sorted((n for n in notices if n.timestamp > cursor), key=lambda n: n.timestamp)
    else:
        page = sorted((n for n in notices if n.timestamp < cursor), key=lambda n: -n.timestamp)
    page = page[:box.page_size]
    nxt = page[-1].timestamp if page else cursor
    if box.cursor_mode == "zero":
        nxt = 0
    elif box.cursor_mode == "stuck":
        nxt = cursor
    count = len(page) + box.count_offset if page else 0
    listing = b"".join(n.entry() for n in page)
    req.reply(0x80E3, wire.timestamp_bytes() + msg_type.to_bytes(2, "big") + nxt.to_bytes(8, "big") +
              bytes([max(0, min(count, 255))]) + len(listing).to_bytes(2, "big") + listing)


@handles("tcp", 0x00E4)
def sent_page(req):
    r = Reader(req.body)
    r.u64()
    msg_type = r.u16()
    team = r.take(CID_SIZE) if msg_type in LAYOUTS else b""
    cursor, _compare = r.u64(), r.u8()
    r.done()
    # The layout of the sent list is not known; the list is always empty.
    req.reply(0x80E4, wire.timestamp_bytes() + msg_type.to_bytes(2, "big") + team + cursor.to_bytes(8, "big") +
              bytes([0]) + bytes(2))


@handles("tcp", 0x00E5)
def content(req):
    r = Reader(req.body)
    r.u64()
    msg_id, msg_type = r.u64(), r.u16()
    r.done()
    found = next((n for n in inboxes(req.sim).of(_me(req)) if n.msg_id == msg_id), None)
    head = wire.timestamp_bytes() + msg_id.to_bytes(8, "big")
    extra = bytes(8) + bytes(2)   # extraTimestamp, extraFlag, extraByte
    if found is None:
        req.reply(0x80E5, head + msg_type.to_bytes(2, "big") + bytes([GET_NOT_EXISTS]) + extra + bytes(2))
        return
    req.reply(0x80E5, head + found.msg_type.to_bytes(2, "big") + bytes([GET_SUCCESS]) + extra +
              len(found.content).to_bytes(2, "big") + found.content)


# -- control --

def _account(sim, args):
    acct = sim.store.find(str(args.get("account", "")))
    if acct is None:
        raise ValueError("no account %r" % args.get("account"))
    return acct


@command("inbox_push")
def _inbox_push(sim, args, conn):
    """{"cmd":"inbox_push","account":name,"type":257,"fields":{...}|"content":"<hex>","priority":3}:
    stores a notice and pushes it to the account's live sessions."""
    acct = _account(sim, args)
    msg_type = args.get("type")
    if not isinstance(msg_type, int) or not 0 <= msg_type <= 0xFFFF:
        raise ValueError("type is a 16-bit content type")
    body = bytes.fromhex(args["content"]) if "content" in args else None
    if body is None and msg_type not in LAYOUTS:
        raise ValueError("a type outside 0x0101..0x010B needs \"content\"")
    n = deliver(sim, acct, msg_type, args.get("fields", {}), body, int(args.get("priority", PRIORITY_ORDINARY)))
    return {"notice": n.describe()}


@command("inbox")
def _inbox(sim, args, conn):
    """{"cmd":"inbox","account":name}: the account's notices (oldest first) and unread count."""
    acct = _account(sim, args)
    box = inboxes(sim)
    return {"notices": [n.describe() for n in box.of(acct.cid)], "unread": box.unread(acct.cid)}


@command("inbox_mode")
def _inbox_mode(sim, args, conn):
    """{"cmd":"inbox_mode","page":10,"cursor":"normal"|"zero"|"stuck","countOffset":0}."""
    box = inboxes(sim)
    if "page" in args:
        page = args["page"]
        if not isinstance(page, int) or not 1 <= page <= 100:
            raise ValueError("page is 1..100 entries")
        box.page_size = page
    if "cursor" in args:
        if args["cursor"] not in ("normal", "zero", "stuck"):
            raise ValueError("cursor is normal, zero or stuck")
        box.cursor_mode = args["cursor"]
    if "countOffset" in args:
        box.count_offset = int(args["countOffset"])
    return {"page": box.page_size, "cursor": box.cursor_mode, "countOffset": box.count_offset}
