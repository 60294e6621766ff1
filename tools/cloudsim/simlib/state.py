"""What clients changed at the simulator, kept across its runs (--state-file).

The state file holds the sections of the data file that clients change, in
the data file's own form: "accounts" (registered ones too; passwords only as
salted hashes, "passwordHash"), "terminals" (owners, remarks, online states),
"teams", "invitations" (pending) and "inbox" (notices with their ids and
contents). At start they take the place of the data file's sections; the
rest of the data file (application key, verification code) stays. After
every request a client sent and every control command, the state is
written again when it differs from what was last written: to a file beside
it first, then renamed over it, owner-only.

A state file that cannot be read or whose data does not hold together is
moved aside (PATH.damaged, or PATH.damaged-N when that exists), the
simulator says so on standard error and starts from the data file alone.
Removing the file starts afresh as well.
"""

import json
import logging
import os
import sys

from . import devices_family, inbox_family, teams_family
from .store import DataError, Store

log = logging.getLogger("cloudsim")

SECTIONS = ("accounts", "terminals", "teams", "invitations", "inbox")


def _build(data, where):
    """A store of `data` with its terminal table, teams and inboxes, checked."""
    store = Store.from_dict(data, where)
    devices_family.check(store)
    teams_family.check(store)
    # A terminal bound to a team has no owner and names its team, so that
    # nobody else binds it (as the team family leaves it after a binding).
    for team in store.teams.teams:
        for device in team.devices:
            terminal = store.devices.find(device.cid)
            if terminal is not None and terminal.owner is None:
                terminal.team = team
    inbox_family.check(store)
    return store


def _aside(path):
    target = path + ".damaged"
    n = 1
    while os.path.exists(target):
        n += 1
        target = "%s.damaged-%d" % (path, n)
    os.replace(path, target)
    return target


def load(data_path, state_path):
    """The store of the data file, with the sections kept in `state_path` in
    place of the data file's (when there is such a file). A damaged state
    file is moved aside and said so; DataError only for a bad data file."""
    try:
        with open(data_path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise DataError("%s: %s" % (data_path, e)) from None
    if not isinstance(data, dict):
        raise DataError("%s: the top level is an object" % os.path.basename(data_path))
    try:
        with open(state_path, "r", encoding="utf-8") as f:
            kept = json.load(f)
        if not isinstance(kept, dict):
            raise DataError("the top level is an object")
        merged = dict(data)
        for name in SECTIONS:
            merged.pop(name, None)
            if name in kept:
                merged[name] = kept[name]
        return _build(merged, os.path.basename(state_path))
    except FileNotFoundError:
        pass
    except (OSError, ValueError, DataError) as e:
        moved = _aside(state_path)
        print("cloudsim: the state file %s is damaged (%s): it was moved to %s, and the simulator starts "
              "from %s alone" % (state_path, e, moved, data_path), flush=True, file=sys.stderr)
    return _build(data, os.path.basename(data_path))


def snapshot(sim):
    """The kept sections as they stand now."""
    store = sim.store
    accounts = []
    for a in store.accounts:
        record = {"cid": a.cid.decode("latin-1"), "phone": a.phone, "email": a.email,
                  "passwordHash": a.password_hash(), "nickname": a.nickname}
        record.update(a.extra)
        accounts.append(record)
    return {"accounts": accounts,
            "terminals": [t.describe() for t in devices_family.devices(sim).terminals],
            "teams": [t.describe() for t in teams_family.teams(sim).teams],
            "invitations": teams_family.describe_invitations(sim),
            "inbox": inbox_family.describe_all(sim)}


class Keeper:
    """Writes the state to `path` whenever it differs from what was written."""

    def __init__(self, sim, path):
        self.sim = sim
        self.path = path
        self.written = self._text()  # what a run that changes nothing leaves as it is

    def _text(self):
        return json.dumps(snapshot(self.sim), indent=1, ensure_ascii=False, sort_keys=True)

    def changed(self):
        text = self._text()
        if text == self.written:
            return
        part = self.path + ".part"
        try:
            fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text + "\n")
                f.flush()
                os.fsync(f.fileno())
            os.replace(part, self.path)
        except OSError as e:
            # Kept in memory; the next change tries again.
            log.warning("state file %s not written: %s", self.path, e)
            return
        self.written = text


def keep(sim, path):
    """From now on the state goes to `path` after every change."""
    keeper = Keeper(sim, path)
    sim.change_hooks.append(keeper.changed)
    return keeper
