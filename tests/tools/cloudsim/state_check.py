#!/usr/bin/env python3
"""What clients change at the cloud simulator outlives it with --state-file:

    state_check.py

Runs the simulator (demo data) several times over one state file in a
folder of its own. In the first run a client binds the free terminal,
renames it, changes its nickname, creates a team, invites an account and
binds a new terminal to the team, and a new account registers; in the next run all of it is there, the new
account signs in with its password, and the state file holds no password
in the clear. A run without the option keeps nothing. A damaged state file
(not JSON; JSON whose data does not hold together) is said so on standard
error and moved aside, and the run starts from the demo data.
"""

import json
import os
import select
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flow_check  # noqa: E402
from flow_check import Control, TcpClient, captcha_body, check, login_body, sign_in  # noqa: E402
from simlib import wire  # noqa: E402
from cryptography import x509  # noqa: E402

SIMULATOR = os.path.join(flow_check.TOP, "tools", "cloudsim", "cloudsim.py")
FREE = "T-DEMO-FREE-00000001"
TEAM_TERMINAL = "T-KEPT-TEAM-00000001"
CAROL, CAROL_PASSWORD = "carol@example.com", "Carol-Pass3"
NEWBIE, NEWBIE_PASSWORD = "13700000042", "Kept-Pass42"


def own_time(pid, started):
    """Seconds the process `pid` has run or been blocked since `started`
    (time.monotonic()): the time it waited for a CPU left out, where
    /proc/PID/schedstat tells it (ns on a CPU, ns waiting for one)."""
    waited = 0
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            waited = int(f.read().split()[1]) / 1e9
    except (OSError, ValueError, IndexError):
        pass
    return time.monotonic() - started - waited


class Run:
    """One run of the simulator on free ports; ends with quit on the control channel."""

    def __init__(self, state_file=None):
        args = [sys.executable, SIMULATOR, "--port", "0", "--log-level", "warning", "--exit-on-stdin-eof"]
        if state_file:
            args += ["--state-file", state_file]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        # Its start is bounded by its own time (on a CPU or blocked), not by
        # how long a busy machine keeps it waiting for a CPU.
        started = time.monotonic()
        line = ""
        printed = []
        while not line.startswith("cloudsim ready") and own_time(self.process.pid, started) < 30:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if not ready:
                continue
            line = self.process.stdout.readline()
            if not line:
                break
            printed.append(line)
        if not line.startswith("cloudsim ready"):
            self.process.kill()
            raise RuntimeError("the simulator did not start: " + "".join(printed) + self.process.stderr.read())
        ports = dict(part.split("=") for part in line.split()[2:])
        flow_check.ARGS = type("Ports", (), {"tcp": int(ports["tcp"]), "udp": int(ports["udp"])})
        self.control = Control(int(ports["control"]))

    def stop(self):
        """Ends the run; its standard error."""
        self.control("quit")
        _, err = self.process.communicate(timeout=30)
        return err


def client(account, password):
    c = TcpClient()
    c.exchange()
    result, *_ = sign_in(c, account, password)
    check("%s signs in" % account, result == 129, result)
    return c


def changes(run):
    """What a user does in the first run."""
    ctl = run.control
    carol = client(CAROL, CAROL_PASSWORD)
    carol.send(0x00A2, wire.timestamp_bytes() + FREE.encode() + b"\x01")
    check("the free terminal is bound", carol.expect(0x80A2)[1][-1] == 129)
    remark = "Hexa one".encode("utf-8")
    carol.send(0x00A5, wire.timestamp_bytes() + FREE.encode() + struct.pack(">H", len(remark) + 2)
               + bytes([4, len(remark)]) + remark)
    check("its remark is changed", carol.expect(0x80A5)[1][-1] == 1)
    nickname = "Carol K".encode("utf-8")
    carol.send(0x00A1, wire.timestamp_bytes() + struct.pack(">H", len(nickname) + 2) + bytes([1, len(nickname)])
               + nickname)
    check("the nickname is changed", carol.expect(0x8081)[1][2] == 129)
    name = "Kept crew".encode("utf-8")
    carol.send(0x00D0, wire.timestamp_bytes() + bytes([len(name)]) + name)
    check("a team is created", carol.expect(0x80D0)[1][-1] == 129)
    team = ctl("teams")["teams"][0]["cid"]
    invited = ctl("team_invite", team=team, inviter=CAROL, invitee="bob@example.com")
    check("bob is invited", invited["ok"], invited)
    added = ctl("terminal_add", terminal={"cid": TEAM_TERMINAL, "remark": "Crew drone", "online": True})
    check("a free terminal comes", added["ok"], added)
    carol.send(0x00A2, wire.timestamp_bytes() + TEAM_TERMINAL.encode() + b"\x02" + team.encode("latin-1"))
    check("carol binds it to the team", carol.expect(0x80A2)[1][-1] == 129)

    newbie = TcpClient()
    newbie.exchange()
    newbie.send(0x0099, captcha_body(1, NEWBIE))
    newbie.expect(0x8099)
    code = ctl("captcha", account=NEWBIE)["code"]
    newbie.send(0x0092, login_body(NEWBIE, NEWBIE_PASSWORD, 2, code))
    check("a new account registers", newbie.expect(0x8092)[1][8] == 130)
    carol.close()
    newbie.close()


def found(run):
    """What the next run must still have."""
    ctl = run.control
    terminals = {t["cid"]: t for t in ctl("terminals")["terminals"]}
    check("the terminal is still bound to carol", terminals[FREE]["owner"] == CAROL, terminals[FREE])
    check("with its remark", terminals[FREE]["remark"] == "Hexa one", terminals[FREE])
    check("carol's nickname stays", ctl("account", account=CAROL)["nickname"] == "Carol K")
    teams = ctl("teams")
    check("the team stays", [t["name"] for t in teams["teams"]] == ["Kept crew"], teams["teams"])
    check("the invitation still waits for bob", [i["invitee"] for i in teams["invitations"]] == ["bob@example.com"],
          teams["invitations"])
    check("the team still holds its terminal",
          [d["cid"] for d in teams["teams"][0]["devices"]] == [TEAM_TERMINAL], teams["teams"])
    alice = client("alice@example.com", "alice-pass")
    alice.send(0x00A2, wire.timestamp_bytes() + TEAM_TERMINAL.encode() + b"\x01")
    check("nobody else binds the team's terminal", alice.expect(0x80A2)[1][-1] == 4)
    bob_notices = [n for n in ctl("inbox", account="bob@example.com")["notices"] if n["type"] == 0x0101]
    check("bob's inbox still holds it",
          len(bob_notices) == 1 and bob_notices[0]["id"] == teams["invitations"][0]["notice"], bob_notices)
    check("carol's password is still hers", ctl("password_check", account=CAROL, password=CAROL_PASSWORD)["matches"])
    check("and no other", not ctl("password_check", account=CAROL, password="Carol-Pass4")["matches"])
    newbie = client(NEWBIE, NEWBIE_PASSWORD)
    wrong = TcpClient()
    wrong.exchange()
    check("a wrong password of the new account is refused", sign_in(wrong, NEWBIE, "Kept-Pass43")[0] != 129)
    # Bob joins: an invitation kept across the runs can be answered.
    bob = client("bob@example.com", "bob-pass-2")
    bob.send(0x00D3, wire.timestamp_bytes() + struct.pack(">Q", bob_notices[0]["id"]) + bytes([129]))
    check("bob answers the kept invitation and joins", bob.expect(0x80D3)[1][-1] == 129)
    # Carol's own view of her terminal.
    carol = client(CAROL, CAROL_PASSWORD)
    carol.send(0x00B1, wire.timestamp_bytes() + b"\x01")
    check("carol's list counts the terminal", struct.unpack(">H", carol.expect(0x80B1)[1][-2:])[0] == 1)
    for c in (newbie, wrong, bob, carol, alice):
        c.close()


def main():
    with open(os.path.join(flow_check.TOP, "cloud", "link", "cer", "velk-as-101-server.cer"), "rb") as f:
        flow_check.CERT_KEY = x509.load_der_x509_certificate(f.read()).public_key()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "cloudsim-state.json")

        first = Run(path)
        changes(first)
        first.stop()
        check("the state file is written", os.path.exists(path))
        check("owner-only", stat.S_IMODE(os.stat(path).st_mode) == 0o600, oct(os.stat(path).st_mode))
        with open(path, encoding="utf-8") as f:
            text = f.read()
        check("no password in the clear",
              all(p not in text for p in (CAROL_PASSWORD, NEWBIE_PASSWORD, "alice-pass", "bob-pass-2")))
        check("nothing left beside it", sorted(os.listdir(folder)) == ["cloudsim-state.json"], os.listdir(folder))

        second = Run(path)
        found(second)
        second.stop()

        # Without the option nothing is kept, and the file is not touched.
        with open(path, encoding="utf-8") as f:
            kept = f.read()
        plain = Run()
        owner = {t["cid"]: t for t in plain.control("terminals")["terminals"]}[FREE]["owner"]
        check("a run without the state file starts from the demo data", owner is None, owner)
        plain.stop()
        with open(path, encoding="utf-8") as f:
            check("and leaves the file as it was", f.read() == kept)

        # Damaged: not JSON, then JSON whose data does not hold together.
        for damage in ("{\"accounts\": [", json.dumps({"terminals": [{"cid": FREE, "owner": "nobody@example.com"}]})):
            with open(path, "w", encoding="utf-8") as f:
                f.write(damage)
            run = Run(path)
            owner = {t["cid"]: t for t in run.control("terminals")["terminals"]}[FREE]["owner"]
            check("a damaged state file: the demo data", owner is None, owner)
            err = run.stop()
            check("said so on standard error", "state file" in err and "damaged" in err, err)
            aside = sorted(n for n in os.listdir(folder) if n.startswith("cloudsim-state.json.damaged"))
            check("the damaged file kept aside", aside and not os.path.exists(path), os.listdir(folder))
            with open(os.path.join(folder, aside[-1]), encoding="utf-8") as f:
                check("as it was", f.read() == damage)
        check("each damaged file kept", len([n for n in os.listdir(folder) if ".damaged" in n]) == 2,
              os.listdir(folder))

    if flow_check.FAILED:
        print("FAILED: %s" % ", ".join(flow_check.FAILED))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
