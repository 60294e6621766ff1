"""Team terminals: the team case (binding type 2, a team CID) of the personal
terminal family's requests - the terminal list (0x00B1 / 0x00B8), binding a
terminal to a team and unbinding it (0x00A2 / 0x00A4) and the remark of a
team terminal (0x00A5) - and the members' right to read their team
terminals' details. The teams themselves, their members and the notices are
the teams family's (teams_family).

The handlers go in front of the personal family's when this module is
imported: import it after that family.
"""

import logging
import struct

from . import devices_family, dispatch, wire
from .devices_family import (BIND_FAILED, BIND_NO_PERMISSION, BIND_NOT_EXIST, BIND_SUCCESS, UNBIND_FAILED,
                             UNBIND_NO_PERMISSION, UNBIND_SUCCESS)
from .dispatch import Reader, handles
from .store import CID_SIZE
from .teams_family import (GENERAL_NO_PERMISSION, PAGE_SIZE, TeamDevice, _free_terminal, _name_field, _operator,
                           _others, _terminal_table, notify, teams)

log = logging.getLogger("cloudsim")


# ---- team terminal list --------------------------------------------------------------------
#
# The terminal list requests carry binding type 2 and a team CID for a team's
# terminals; those are answered here, type 1 by the family that serves the
# personal terminals (or with an empty list when none is loaded).

def _team_list_request(req, with_offset):
    r = Reader(req.body)
    r.u64()
    binding = r.u8()
    if binding != 2:
        return None
    cid = r.take(CID_SIZE)
    offset = r.u16() if with_offset else 0
    r.done()
    return cid, offset


def _team_devices(req, cid):
    team = teams(req.sim).find(cid)
    if team is None or req.session.account not in team.members:
        return []
    return team.devices


def _wrap_list(msg_id, serve_team):
    """Puts the team case in front of an existing handler of the list request."""
    personal = dispatch.TCP.pop(msg_id, None)

    def handler(req):
        parsed = _team_list_request(req, msg_id == 0x00B8)
        if parsed is not None:
            serve_team(req, *parsed)
        elif personal is not None:
            personal.fn(req)
        else:
            serve_team(req, None, 0)
    handler.__name__ = "team_terminal_list_0x%04x" % msg_id
    handles("tcp", msg_id, signed_in=True)(handler)


def _serve_count(req, cid, _offset):
    head = bytes([2]) + cid if cid is not None else bytes([1])
    count = len(_team_devices(req, cid)) if cid is not None else 0
    req.reply(0x80B1, wire.timestamp_bytes() + head + struct.pack(">H", count))


def _serve_page(req, cid, offset):
    head = bytes([2]) + cid if cid is not None else bytes([1])
    page = _team_devices(req, cid)[offset:offset + PAGE_SIZE] if cid is not None else []
    records = b"".join(d.cid + _name_field(d.remark) for d in page)
    req.reply(0x80B8, wire.timestamp_bytes() + head + struct.pack(">HH", offset, len(records)) + records)


# ---- binding, unbinding and remarks of team terminals ----------------------------------
#
# The terminals are those of the personal family's table: a terminal bound to
# a team has no owner and carries the team (`team`), so that nobody binds it
# elsewhere; the team's TeamDevice holds its manager and pilot.

def _team_binding_request(req):
    """(terminal CID, team CID, the team or None) of a binding or unbinding
    request of type 2 (timestamp | CID | 2 | team CID), None for another type."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    if r.u8() != 2:
        return None
    team_cid = r.take(CID_SIZE)
    r.done()
    return cid, team_cid, teams(req.sim).find(team_cid)


def _bind_reply(req, msg_id, cid, team_cid, result):
    req.reply(msg_id, wire.timestamp_bytes() + cid + bytes([2]) + team_cid + bytes([result]))


def _team_case(handler):
    """A binding or unbinding handler for the team case (type 2): called with
    the account, terminal CID, team CID and team; another type goes to the
    personal family's handler."""
    def run(req, personal):
        parsed = _team_binding_request(req)
        if parsed is None:
            personal(req)
            return
        handler(req, req.session.account, *parsed)
    return run


@_team_case
def _team_bind(req, acct, cid, team_cid, team):
    """timestamp | CID | 2 | team CID -> 0x80A2 timestamp | CID | 2 | team CID | result. A member
    binds a free terminal to the team: the owner manages it, the member who bound it pilots it."""
    t = devices_family.devices(req.sim).find(cid)
    if team is None or acct not in team.members:
        result = BIND_NO_PERMISSION
    elif t is None:
        result = BIND_NOT_EXIST
    elif team.device(cid) is not None:
        result = BIND_FAILED
    elif devices_family.bound_elsewhere(t):
        result = BIND_NO_PERMISSION
    else:
        def finish():
            if team not in teams(req.sim).teams or acct not in team.members or devices_family.bound_elsewhere(t):
                return BIND_NO_PERMISSION
            t.team = team
            device = TeamDevice(bytes(cid), t.remark, team.owner, acct)
            team.devices.append(device)
            log.info("teams: %s bound %s to %s", acct.name, cid.decode("latin-1"), team.cid.decode("latin-1"))
            for m in _others(team, acct):
                notify(req.sim, m, 0x0108, teamCID=team.cid, teamName=team.name, terminalCID=device.cid,
                       terminalRemark=device.remark, **_operator(acct))
            return BIND_SUCCESS
        devices_family.confirm_binding(req, cid, finish,
                                       lambda result: _bind_reply(req, 0x80A2, cid, team_cid, result))
        return
    _bind_reply(req, 0x80A2, cid, team_cid, result)


@_team_case
def _team_unbind(req, acct, cid, team_cid, team):
    """timestamp | CID | 2 | team CID -> 0x80A4 timestamp | CID | 2 | team CID | result. The
    owner or the terminal's manager unbinds it from the team."""
    device = team.device(cid) if team else None
    if team is None or acct not in team.members or device is None:
        result = UNBIND_FAILED
    elif acct not in (team.owner, device.manager):
        result = UNBIND_NO_PERMISSION
    else:
        team.devices.remove(device)
        _free_terminal(req.sim, cid)
        result = UNBIND_SUCCESS
        log.info("teams: %s unbound %s from %s", acct.name, cid.decode("latin-1"), team.cid.decode("latin-1"))
        for m in _others(team, acct):
            notify(req.sim, m, 0x0109, teamCID=team.cid, teamName=team.name, terminalCID=device.cid,
                   terminalRemark=device.remark, **_operator(acct))
    _bind_reply(req, 0x80A4, cid, team_cid, result)


def _team_remark(req, personal):
    """timestamp | CID | items length(2) | 04 n remark -> 0x80A5 timestamp | CID | result (1, 0) for a
    terminal of one of the account's teams: its owner or the terminal's manager renames it. Another
    member (its pilot, say) is refused as a terminal of someone else is: 0x8081 with result 5 (no
    permission), which names the request."""
    r = Reader(req.body)
    r.u64()
    cid = r.take(CID_SIZE)
    acct = req.session.account
    found = [(t, t.device(cid)) for t in teams(req.sim).of(acct) if t.device(cid) is not None]
    if not found:
        personal(req)
        return
    remark = devices_family.remark_item(r)
    team, device = found[0]
    if acct not in (team.owner, device.manager):
        req.reply(0x8081, struct.pack(">HBH", req.header.msg_id, GENERAL_NO_PERMISSION, 0))
        return
    ok = remark is not None
    if ok:
        old, device.remark = device.remark, remark
        t = _terminal_table(req.sim).find(cid)
        if t is not None:
            t.remark = remark
        for m in _others(team, acct):
            notify(req.sim, m, 0x010A, teamCID=team.cid, teamName=team.name, terminalCID=device.cid,
                   newTerminalRemark=remark, oldTerminalRemark=old, **_operator(acct))
    req.reply(0x80A5, wire.timestamp_bytes() + cid + bytes([1 if ok else 0]))


def _wrap(msg_id, team_handler):
    """Puts a team handler in front of the personal family's handler of a request."""
    personal = dispatch.TCP.pop(msg_id, None)

    def fallback(req):
        if personal is None:
            raise ValueError("no handler of 0x%04x" % msg_id)
        personal.fn(req)

    def handler(req):
        team_handler(req, fallback)
    handler.__name__ = "team_%s_0x%04x" % (team_handler.__name__.strip("_"), msg_id)
    handles("tcp", msg_id, signed_in=True)(handler)


def _member_access(sim, terminal, acct):
    return any(acct in t.members and t.device(terminal.cid) is not None for t in teams(sim).teams)


def install():
    """Registers the team terminal list, binding, unbinding and remarks in front of the
    personal ones, and lets team members read their team terminals. Runs when this module
    is imported: import it after the personal terminal family."""
    if getattr(install, "done", False):
        return
    install.done = True
    _wrap_list(0x00B1, _serve_count)
    _wrap_list(0x00B8, _serve_page)
    _wrap(0x00A2, _team_bind)
    _wrap(0x00A4, _team_unbind)
    _wrap(0x00A5, _team_remark)
    devices_family.ACCESS_HOOKS.append(_member_access)


install()
