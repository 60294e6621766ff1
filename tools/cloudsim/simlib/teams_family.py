"""Teams: owners, members and roles, team terminals with their manager and
pilot; create, rename, dissolve, invite, answer, remove, leave and role
changes (0x00D0..0x00DD, 0x01D0, 0x01D1). The team case of the terminal
requests (the team terminal list, binding, unbinding and remarks, and the
members' reading of their team terminals' details) is team_terminals_family.

Whenever one account acts, the other accounts concerned get an inbox notice
through notify(): the inbox family stores and pushes it (0x80E6); without
that family the notices collect in PENDING_NOTICES.

  rename        0x0107 to the other members
  invite        0x0101 to the invitee (result 0: not answered yet)
  answer        0x0102 to the inviter (result 129 accepted, with the
                invitee's CID; 1 refused); on acceptance 0x010B to every
                member, the one who joined included. The invitee's 0x0101
                says the answer from then on (result 1 joined, 2 refused);
                a dissolved team's open invitations say 3 (withdrawn)
  remove        0x0104 to the removed member and the other members
  leave         0x0103 to the other members
  dissolve      0x0106 to the other members
  role change   0x0105 to the other members
  terminal      0x0108 / 0x0109 to the other members (binding, unbinding,
                control commands)
  remark        0x010A to the other members

Data file section (optional):

    "teams": [
      {"cid": "G-DEMO-TEAM-00000001", "name": "Survey",
       "owner": "alice@example.com", "members": ["bob@example.com"],
       "devices": [{"cid": "T-TEAM-DEMO-00000001", "remark": "Relay",
                    "manager": "alice@example.com", "pilot": "bob@example.com"}]}
    ]

Manager and pilot of a team terminal default to the team's owner.
"""

import logging
import secrets
import struct

from . import devices_family, wire
from .control import command
from .dispatch import Reader, handles
from .store import CID_SIZE, DataError, _cid_bytes

try:
    from . import inbox_family
except ImportError:  # the inbox family is optional
    inbox_family = None

log = logging.getLogger("cloudsim")

PAGE_SIZE = 10
NAME_MIN, NAME_MAX = 2, 24
TEAMS_PER_ACCOUNT = 10
MEMBERS_PER_TEAM = 50

CREATE_NAME_EXISTS, CREATE_LIMIT = 1, 2
RENAME_NAME_EXISTS, RENAME_NO_TEAM = 1, 2
INVITE_NO_USER, INVITE_ALREADY_MEMBER, INVITE_PENDING, INVITE_LIMIT = 1, 2, 3, 4
ANSWER_NO_TEAM, ANSWER_FULL, ANSWER_LIMIT, ANSWER_EXPIRED = 1, 2, 3, 4
ANSWER_JOINED, ANSWER_REFUSED = 129, 130
REMOVE_FAILED = 1
LEAVE_NOT_MEMBER, LEAVE_NOT_ALLOWED = 1, 2
DISSOLVE_NO_TEAM = 1
ROLE_NO_TEAM, ROLE_NO_TERMINAL, ROLE_NO_PERMISSION = 1, 2, 3
SUCCESS = 129
OPERATION_REJECT, OPERATION_AGREE = 1, 129
ROLE_OBSERVER, ROLE_PILOT, ROLE_MANAGER, ROLE_OWNER = 1, 2, 3, 4
GENERAL_NO_PERMISSION = 5
INVITATION_JOINED, INVITATION_REFUSED, INVITATION_WITHDRAWN = 1, 2, 3   # the state an invitation's notice says

# Notices recorded when no inbox family is loaded: (account CID, type, fields).
PENDING_NOTICES = []


def _invitation_state(sim, invitation, state):
    """The invitee's notice of the invitation says what became of it."""
    if inbox_family is not None:
        inbox_family.set_invitation_state(sim, invitation.invitee, invitation.notice_id, state)


def notify(sim, account, kind, **fields):
    """Leaves an inbox notice of content type `kind` for `account` (an Account).
    Returns the inbox notice id, or a local id when there is no inbox."""
    if inbox_family is not None:
        return inbox_family.notify(sim, account, kind, **fields).msg_id
    PENDING_NOTICES.append((account.cid, kind, fields))
    del PENDING_NOTICES[:-1024]
    return 900000 + len(PENDING_NOTICES)


class TeamDevice:
    def __init__(self, cid, remark, manager, pilot):
        self.cid = cid
        self.remark = remark
        self.manager = manager   # Account
        self.pilot = pilot       # Account
        self.owner = manager

    def describe(self):
        return {"cid": self.cid.decode("latin-1"), "remark": self.remark,
                "manager": self.manager.name if self.manager else None,
                "pilot": self.pilot.name if self.pilot else None}


class Team:
    def __init__(self, cid, name, owner):
        self.cid = cid
        self.name = name
        self.owner = owner
        self.members = [owner]   # the owner first, then in joining order
        self.devices = []

    def device(self, cid):
        return next((d for d in self.devices if d.cid == bytes(cid)), None)

    def describe(self):
        return {"cid": self.cid.decode("latin-1"), "name": self.name, "owner": self.owner.name,
                "members": [m.name for m in self.members], "devices": [d.describe() for d in self.devices]}


class Invitation:
    def __init__(self, notice_id, team, inviter, invitee):
        self.notice_id = notice_id
        self.team = team
        self.inviter = inviter
        self.invitee = invitee


class Teams:
    def __init__(self, store):
        self.teams = []
        self.invitations = []
        section = store.sections.get("teams", [])
        if not isinstance(section, list):
            raise DataError("teams is a list")
        for i, d in enumerate(section):
            at = "teams[%d]" % i
            if not isinstance(d, dict):
                raise DataError(at + " is an object")
            owner = store.find(str(d.get("owner", "")))
            if owner is None:
                raise DataError(at + ".owner: no such account")
            name = d.get("name", "")
            if not isinstance(name, str) or not NAME_MIN <= len(name.encode("utf-8")) <= NAME_MAX:
                raise DataError(at + ".name: 2 to 24 UTF-8 bytes")
            team = Team(_cid_bytes(d.get("cid"), at + ".cid"), name, owner)
            for j, m in enumerate(d.get("members", [])):
                acct = store.find(str(m))
                if acct is None:
                    raise DataError("%s.members[%d]: no such account" % (at, j))
                if acct not in team.members:
                    team.members.append(acct)
            for j, dev in enumerate(d.get("devices", [])):
                where = "%s.devices[%d]" % (at, j)
                manager = store.find(str(dev.get("manager", ""))) or owner
                pilot = store.find(str(dev.get("pilot", ""))) or owner
                team.devices.append(TeamDevice(_cid_bytes(dev.get("cid"), where + ".cid"),
                                               str(dev.get("remark", "")), manager, pilot))
            if self.find(team.cid):
                raise DataError(at + ".cid used twice")
            self.teams.append(team)
        # Pending invitations, as a state file keeps them: the invitee's
        # notice, the team, who invited whom.
        pending = store.sections.get("invitations", [])
        if not isinstance(pending, list):
            raise DataError("invitations is a list")
        for i, d in enumerate(pending):
            at = "invitations[%d]" % i
            team = self.find(_cid_bytes(d.get("team") if isinstance(d, dict) else None, at + ".team"))
            inviter, invitee = store.find(str(d.get("inviter", ""))), store.find(str(d.get("invitee", "")))
            notice = d.get("notice")
            if team is None or inviter is None or invitee is None or not isinstance(notice, int):
                raise DataError(at + ": notice, and a team, inviter and invitee that exist")
            self.invitations.append(Invitation(notice, team, inviter, invitee))

    def find(self, cid):
        return next((t for t in self.teams if t.cid == bytes(cid)), None)

    def of(self, account):
        return [t for t in self.teams if account in t.members]


def teams(sim):
    db = getattr(sim.store, "teams", None)
    if db is None:
        db = sim.store.teams = Teams(sim.store)
    return db


def check(store):
    """Builds the team table of a freshly loaded store (DataError on bad data)."""
    store.teams = Teams(store)
    return store.teams


def _text(raw):
    return raw.decode("utf-8", errors="replace")


def _name_field(name):
    raw = name.encode("utf-8")
    return bytes([len(raw)]) + raw


def _new_cid():
    return ("G" + secrets.token_hex(10).upper())[:CID_SIZE].encode("ascii")


def _refuse(req):
    req.reply(0x8081, struct.pack(">HBH", req.header.msg_id, GENERAL_NO_PERMISSION, 0))


def _member_team(req, cid):
    """The team with this CID if the session's account is a member, else None after a refusal."""
    team = teams(req.sim).find(cid)
    if team is None or req.session.account not in team.members:
        _refuse(req)
        return None
    return team


def _others(team, *besides):
    return [m for m in team.members if m not in besides]


def _operator(acct):
    return {"operatorCID": acct.cid, "operatorNickname": acct.nickname}


# A team terminal is one of the personal family's table, carrying its team (see
# team_terminals_family); a terminal no team holds any more is free again.

def _terminal_table(sim):
    return devices_family.devices(sim)


def _free_terminal(sim, cid):
    t = _terminal_table(sim).find(cid)
    if t is not None:
        t.team = None


# ---- create, rename, dissolve -------------------------------------------------------------

def _name_taken(db, acct, name, besides=None):
    return any(t.name == name and t.owner is acct and t is not besides for t in db.teams)


@handles("tcp", 0x00D0)
def create_team(req):
    """timestamp | n | name(n) -> 0x80D0 timestamp | team CID | n | name | result."""
    r = Reader(req.body)
    r.u64()
    raw = r.take(r.u8())
    r.done()
    name = _text(raw)
    db = teams(req.sim)
    acct = req.session.account
    if not NAME_MIN <= len(raw) <= NAME_MAX or "\0" in name or _name_taken(db, acct, name):
        result, cid = CREATE_NAME_EXISTS, bytes(CID_SIZE)
    elif sum(1 for t in db.teams if t.owner is acct) >= TEAMS_PER_ACCOUNT:
        result, cid = CREATE_LIMIT, bytes(CID_SIZE)
    else:
        team = Team(_new_cid(), name, acct)
        db.teams.append(team)
        result, cid = SUCCESS, team.cid
        log.info("teams: %s created %s %r", acct.name, cid.decode("latin-1"), name)
    req.reply(0x80D0, wire.timestamp_bytes() + cid + bytes([len(raw)]) + raw + bytes([result]))


@handles("tcp", 0x00D1)
def rename_team(req):
    """timestamp | team CID | n | name -> 0x80D1 timestamp | team CID | n | name | result."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    raw = r.take(r.u8())
    r.done()
    name = _text(raw)
    db = teams(req.sim)
    acct = req.session.account
    team = db.find(cid)
    if team is None or team.owner is not acct:
        result = RENAME_NO_TEAM
    elif not NAME_MIN <= len(raw) <= NAME_MAX or _name_taken(db, acct, name, besides=team):
        result = RENAME_NAME_EXISTS
    else:
        old, team.name = team.name, name
        result = SUCCESS
        for m in _others(team, acct):
            notify(req.sim, m, 0x0107, teamCID=team.cid, newTeamName=name, teamName=old, **_operator(acct))
    req.reply(0x80D1, wire.timestamp_bytes() + cid + bytes([len(raw)]) + raw + bytes([result]))


@handles("tcp", 0x00D7)
def dissolve_team(req):
    """timestamp | team CID -> 0x80D7 timestamp | team CID | result."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    r.done()
    db = teams(req.sim)
    acct = req.session.account
    team = db.find(cid)
    if team is None or team.owner is not acct:
        result = DISSOLVE_NO_TEAM
    else:
        db.teams.remove(team)
        for i in db.invitations:
            if i.team is team:
                _invitation_state(req.sim, i, INVITATION_WITHDRAWN)
        db.invitations = [i for i in db.invitations if i.team is not team]
        for d in team.devices:
            _free_terminal(req.sim, d.cid)
        result = SUCCESS
        for m in _others(team, acct):
            notify(req.sim, m, 0x0106, teamCID=team.cid, teamName=team.name, **_operator(acct))
    req.reply(0x80D7, wire.timestamp_bytes() + cid + bytes([result]))


# ---- members -------------------------------------------------------------------------------

@handles("tcp", 0x00D2)
def invite(req):
    """timestamp | team CID | type | area(2) | p | phone(11) | e | e-mail(48) ->
    0x80D2 timestamp | team CID | type | area | p | phone(11) | e | e-mail(48) | n | nickname | result."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    kind, area = r.u8(), r.u16()
    p, phone = r.u8(), r.take(11)
    e, email = r.u8(), r.take(48)
    r.done()
    if p > 11 or e > 48:
        raise ValueError("account length beyond its field")
    name = (email[:e] if kind == 2 else phone[:p]).decode("latin-1")
    db = teams(req.sim)
    acct = req.session.account
    team = db.find(cid)
    invitee = req.sim.store.find(name)
    nickname = b""
    if team is None or acct not in team.members or invitee is None:
        result = INVITE_NO_USER
    elif invitee in team.members:
        result = INVITE_ALREADY_MEMBER
    elif any(i.team is team and i.invitee is invitee for i in db.invitations):
        result = INVITE_PENDING
    elif len(db.of(invitee)) >= TEAMS_PER_ACCOUNT:
        result = INVITE_LIMIT
    else:
        result = SUCCESS
        notice = notify(req.sim, invitee, 0x0101, teamCID=team.cid, teamName=team.name,
                        inviteeInfo=invitee.name, result=0, **_operator(acct))
        db.invitations.append(Invitation(notice, team, acct, invitee))
        log.info("teams: %s invited %s into %s (notice %d)", acct.name, invitee.name,
                 team.cid.decode("latin-1"), notice)
    if invitee is not None:
        nickname = invitee.nickname.encode("utf-8")[:255]
    req.reply(0x80D2, wire.timestamp_bytes() + cid + bytes([kind]) + struct.pack(">H", area) + bytes([p]) + phone +
              bytes([e]) + email + bytes([len(nickname)]) + nickname + bytes([result]))


@handles("tcp", 0x00D3)
def answer_invitation(req):
    """timestamp | notice id(8) | operation(1) -> 0x80D3 timestamp | team CID | n | name | result."""
    r = Reader(req.body)
    r.u64()
    notice_id, operation = r.u64(), r.u8()
    r.done()
    db = teams(req.sim)
    acct = req.session.account
    inv = next((i for i in db.invitations if i.notice_id == notice_id and i.invitee is acct), None)
    team = inv.team if inv else None
    if inv is None:
        result = ANSWER_EXPIRED
    elif team not in db.teams:
        result = ANSWER_NO_TEAM
    elif operation == OPERATION_AGREE and len(team.members) >= MEMBERS_PER_TEAM:
        result = ANSWER_FULL
    elif operation == OPERATION_AGREE:
        result = ANSWER_JOINED
    else:
        result = ANSWER_REFUSED
    if inv is not None and result in (ANSWER_JOINED, ANSWER_REFUSED):
        db.invitations.remove(inv)
        _invitation_state(req.sim, inv, INVITATION_JOINED if result == ANSWER_JOINED else INVITATION_REFUSED)
        answer = SUCCESS if result == ANSWER_JOINED else OPERATION_REJECT
        if result == ANSWER_JOINED:
            team.members.append(acct)
            for m in team.members:
                notify(req.sim, m, 0x010B, teamCID=team.cid, teamName=team.name, memberCID=acct.cid,
                       memberNickname=acct.nickname, **_operator(inv.inviter))
        if inv.inviter in team.members:
            notify(req.sim, inv.inviter, 0x0102, teamCID=team.cid, teamName=team.name,
                   inviteeNickname=acct.nickname, inviteeInfo=acct.name, result=answer, inviteeCID=acct.cid)
    cid = team.cid if team else bytes(CID_SIZE)
    name = team.name if team else ""
    req.reply(0x80D3, wire.timestamp_bytes() + cid + _name_field(name) + bytes([result]))


def _drop_member(team, member):
    team.members.remove(member)
    for d in team.devices:
        if d.pilot is member:
            d.pilot = team.owner
        if d.manager is member:
            d.manager = team.owner


@handles("tcp", 0x00D5)
def remove_member(req):
    """timestamp | team CID | member CID -> 0x80D5 timestamp | team CID | member CID | result."""
    r = Reader(req.body)
    r.u64()
    cid, member_cid = r.take(CID_SIZE), r.take(CID_SIZE)
    r.done()
    acct = req.session.account
    team = teams(req.sim).find(cid)
    member = next((m for m in team.members if m.cid == member_cid), None) if team else None
    if team is None or team.owner is not acct or member is None or member is acct:
        result = REMOVE_FAILED
    else:
        _drop_member(team, member)
        result = SUCCESS
        for m in [member] + _others(team, acct):
            notify(req.sim, m, 0x0104, teamCID=team.cid, teamName=team.name, memberCID=member.cid,
                   memberNickname=member.nickname, **_operator(acct))
    req.reply(0x80D5, wire.timestamp_bytes() + cid + member_cid + bytes([result]))


@handles("tcp", 0x00D6)
def leave_team(req):
    """timestamp | team CID -> 0x80D6 timestamp | team CID | result."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    r.done()
    acct = req.session.account
    team = teams(req.sim).find(cid)
    if team is None or acct not in team.members:
        result = LEAVE_NOT_MEMBER
    elif team.owner is acct:
        result = LEAVE_NOT_ALLOWED
    else:
        _drop_member(team, acct)
        result = SUCCESS
        for m in _others(team, acct):
            notify(req.sim, m, 0x0103, teamCID=team.cid, teamName=team.name, memberCID=acct.cid,
                   memberNickname=acct.nickname)
    req.reply(0x80D6, wire.timestamp_bytes() + cid + bytes([result]))


# ---- queries -------------------------------------------------------------------------------

@handles("tcp", 0x00D8)
def team_count(req):
    r = Reader(req.body)
    r.u64()
    r.done()
    count = min(len(teams(req.sim).of(req.session.account)), 0xFFFF)
    req.reply(0x80D8, wire.timestamp_bytes() + struct.pack(">H", count))


@handles("tcp", 0x00D9)
def team_page(req):
    """timestamp | offset -> 0x80D9 timestamp | offset | L | records: CID | n | name."""
    r = Reader(req.body)
    r.u64()
    offset = r.u16()
    r.done()
    page = teams(req.sim).of(req.session.account)[offset:offset + PAGE_SIZE]
    records = b"".join(t.cid + _name_field(t.name) for t in page)
    req.reply(0x80D9, wire.timestamp_bytes() + struct.pack(">HH", offset, len(records)) + records)


def _item(kind, value):
    return bytes([kind, len(value)]) + value


@handles("tcp", 0x00DA)
def team_information(req):
    """timestamp | team CID -> 0x80DA timestamp | team CID | flag | L | items 1 name, 2 owner CID,
    3 owner nickname, 4 member count, 5 terminal count."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    r.done()
    team = _member_team(req, cid)
    if team is None:
        return
    items = (_item(1, team.name.encode("utf-8")) + _item(2, team.owner.cid) +
             _item(3, team.owner.nickname.encode("utf-8")[:255]) +
             _item(4, struct.pack(">H", len(team.members))) + _item(5, struct.pack(">H", len(team.devices))))
    req.reply(0x80DA, wire.timestamp_bytes() + cid + bytes([0]) + struct.pack(">H", len(items)) + items)


@handles("tcp", 0x00DC)
def member_count(req):
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    r.done()
    team = _member_team(req, cid)
    if team is not None:
        req.reply(0x80DC, wire.timestamp_bytes() + cid + struct.pack(">H", len(team.members)))


@handles("tcp", 0x00DD)
def member_page(req):
    """timestamp | team CID | offset -> 0x80DD timestamp | team CID | offset | L | records: CID | n | nickname."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    offset = r.u16()
    r.done()
    team = _member_team(req, cid)
    if team is None:
        return
    page = team.members[offset:offset + PAGE_SIZE]
    records = b"".join(m.cid + _name_field(m.nickname) for m in page)
    req.reply(0x80DD, wire.timestamp_bytes() + cid + struct.pack(">HH", offset, len(records)) + records)


# ---- terminal roles ------------------------------------------------------------------------

@handles("tcp", 0x01D0)
def terminal_roles(req):
    """timestamp | team CID | terminal CID -> 0x81D0 timestamp | team CID | terminal CID | result |
    manager CID | pilot CID."""
    r = Reader(req.body)
    r.u64()
    cid, trml = r.take(CID_SIZE), r.take(CID_SIZE)
    r.done()
    team = teams(req.sim).find(cid)
    device = team.device(trml) if team else None
    if team is None or req.session.account not in team.members:
        result = ROLE_NO_TEAM
    elif device is None:
        result = ROLE_NO_TERMINAL
    else:
        result = SUCCESS
    manager = device.manager.cid if result == SUCCESS else bytes(CID_SIZE)
    pilot = device.pilot.cid if result == SUCCESS else bytes(CID_SIZE)
    req.reply(0x81D0, wire.timestamp_bytes() + cid + trml + bytes([result]) + manager + pilot)


@handles("tcp", 0x01D1)
def change_role(req):
    """timestamp | team CID | member CID | terminal CID | role -> 0x81D1 the same | result."""
    r = Reader(req.body)
    r.u64()
    cid, member_cid, trml = r.take(CID_SIZE), r.take(CID_SIZE), r.take(CID_SIZE)
    role = r.u8()
    r.done()
    acct = req.session.account
    team = teams(req.sim).find(cid)
    device = team.device(trml) if team else None
    member = next((m for m in team.members if m.cid == member_cid), None) if team else None
    if team is None or acct not in team.members:
        result = ROLE_NO_TEAM
    elif device is None:
        result = ROLE_NO_TERMINAL
    elif member is None or acct not in (team.owner, device.manager) or role not in (1, 2, 3, 4):
        result = ROLE_NO_PERMISSION
    else:
        result = SUCCESS
        attr = {ROLE_PILOT: "pilot", ROLE_MANAGER: "manager", ROLE_OWNER: "owner"}.get(role)
        old = getattr(device, attr) if attr else None
        if attr:
            setattr(device, attr, member)
        for m in _others(team, acct):
            notify(req.sim, m, 0x0105, teamCID=team.cid, teamName=team.name, terminalCID=device.cid,
                   terminalRemark=device.remark, role=role,
                   oldMemberCID=old.cid if old else None, oldMemberNickname=old.nickname if old else "",
                   newMemberCID=member.cid, newMemberNickname=member.nickname, **_operator(acct))
    req.reply(0x81D1, wire.timestamp_bytes() + cid + member_cid + trml + bytes([role, result]))


# ---- control -------------------------------------------------------------------------------

def _account(sim, args, key="account"):
    acct = sim.store.find(str(args.get(key, "")))
    if acct is None:
        raise ValueError("no account %r" % args.get(key))
    return acct


def _team_arg(sim, args):
    team = next((t for t in teams(sim).teams if t.cid.decode("latin-1") == args.get("team") or
                 t.name == args.get("team")), None)
    if team is None:
        raise ValueError("no team %r" % args.get("team"))
    return team


def describe_invitations(sim):
    """The pending invitations in the form a state file keeps them."""
    return [{"notice": i.notice_id, "team": i.team.cid.decode("latin-1"),
             "inviter": i.inviter.name, "invitee": i.invitee.name} for i in teams(sim).invitations]


@command("teams")
def _teams(sim, args, conn):
    """{"cmd":"teams"}: every team with owner, members and devices; pending invitations."""
    return {"teams": [t.describe() for t in teams(sim).teams], "invitations": describe_invitations(sim),
            "pendingNotices": len(PENDING_NOTICES)}


@command("team_role")
def _team_role(sim, args, conn):
    """{"cmd":"team_role","team":cid or name,"cid":terminal CID,"role":"pilot"|"manager",
    "member":account}: sets a team terminal's pilot or manager without telling anyone, so that
    what the server answers afterwards agrees with a role change a test pushes itself."""
    team = _team_arg(sim, args)
    device = team.device(_cid_bytes(args.get("cid"), "cid"))
    if device is None:
        raise ValueError("the team holds no such terminal")
    role = args.get("role")
    if role not in ("pilot", "manager"):
        raise ValueError("role must be pilot or manager")
    member = _account(sim, args, "member")
    if member not in team.members:
        raise ValueError("the member is not in the team")
    setattr(device, role, member)
    return {"team": team.describe()}


@command("team_invite")
def _team_invite(sim, args, conn):
    """{"cmd":"team_invite","team":cid or name,"inviter":account,"invitee":account}: a member
    invites another account, as its 0x00D2 would (0x0101 to the invitee; the invitation waits
    for the invitee's answer)."""
    team = _team_arg(sim, args)
    inviter = _account(sim, args, "inviter")
    invitee = _account(sim, args, "invitee")
    db = teams(sim)
    if inviter not in team.members:
        raise ValueError("the inviter is not a member")
    if invitee in team.members or any(i.team is team and i.invitee is invitee for i in db.invitations):
        raise ValueError("already a member or invited")
    notice = notify(sim, invitee, 0x0101, teamCID=team.cid, teamName=team.name,
                    inviteeInfo=invitee.name, result=0, **_operator(inviter))
    db.invitations.append(Invitation(notice, team, inviter, invitee))
    return {"notice": notice}


@command("team_join")
def _team_join(sim, args, conn):
    """{"cmd":"team_join","team":cid or name,"account":account,"inviter":account}: the account
    joins the team as an accepted invitation from `inviter` (the owner when left out) makes it
    join, without the invitation: 0x010B to every member, the one who joined included."""
    team = _team_arg(sim, args)
    acct = _account(sim, args)
    inviter = _account(sim, args, "inviter") if "inviter" in args else team.owner
    db = teams(sim)
    if acct in team.members:
        raise ValueError("already a member")
    if len(team.members) >= MEMBERS_PER_TEAM or len(db.of(acct)) >= TEAMS_PER_ACCOUNT:
        raise ValueError("the team is full, or the account in too many teams")
    team.members.append(acct)
    for m in team.members:
        notify(sim, m, 0x010B, teamCID=team.cid, teamName=team.name, memberCID=acct.cid,
               memberNickname=acct.nickname, **_operator(inviter))
    return {"team": team.describe()}


@command("team_device")
def _team_device(sim, args, conn):
    """{"cmd":"team_device","team":cid or name,"cid":terminal CID,"remark":text,"remove":false,
    "operator":account}: binds a terminal to a team (or unbinds it) and notifies the members
    (0x0108 / 0x0109)."""
    team = _team_arg(sim, args)
    cid = _cid_bytes(args.get("cid"), "cid")
    operator = _account(sim, args, "operator") if "operator" in args else team.owner
    device = team.device(cid)
    if args.get("remove"):
        if device is None:
            raise ValueError("the team holds no such terminal")
        team.devices.remove(device)
        kind = 0x0109
    else:
        if device is not None:
            raise ValueError("the team already holds that terminal")
        device = TeamDevice(cid, str(args.get("remark", "")), team.owner, team.owner)
        team.devices.append(device)
        kind = 0x0108
    for m in _others(team, operator):
        notify(sim, m, kind, teamCID=team.cid, teamName=team.name, terminalCID=cid,
               terminalRemark=device.remark, **_operator(operator))
    return {"team": team.describe()}
