#!/usr/bin/env python3
"""Team terminals at a running cloud simulator, from two clients:

    team_terminals_check.py --tcp PORT --udp PORT --control PORT

A member binds a free terminal to a team (held until the terminal's key is
pressed on the control channel, or refused there), the other members learn
of it, may read the terminal's detail and see it in the team list; the
owner renames and unbinds it; a member who is neither owner nor manager may
not (a rename is refused with the general response's "no permission");
personal binding of a team terminal is refused. An invitation's notice
says what became of it: joined, refused, withdrawn with its team.
"""

import argparse
import os
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flow_check  # noqa: E402
from flow_check import Control, TcpClient, check, sign_in  # noqa: E402
from simlib import wire  # noqa: E402
from cryptography import x509  # noqa: E402

FREE = b"T-DEMO-FREE-00000001"
ALICE = b"U-DEMO-ALICE-0000001"
BOB = b"U-DEMO-BOB-000000002"


def client(account, password):
    c = TcpClient()
    c.exchange()
    result, *_ = sign_in(c, account, password)
    check("%s signs in" % account, result == 129)
    return c


def bind(c, team, binding=2):
    c.send(0x00A2, wire.timestamp_bytes() + FREE + bytes([binding]) + (team if binding == 2 else b""))


def result_of(got):
    return got[1][-1] if got else None


def notices(ctl, account):
    return [n.get("type") for n in ctl("inbox", account=account)["notices"]]


def invitation_states(ctl, account):
    """The result byte (the content's last) of each invitation notice of the account, oldest first."""
    return [bytes.fromhex(n["content"])[-1] for n in ctl("inbox", account=account)["notices"]
            if n.get("type") == 0x0101]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tcp", type=int, required=True)
    p.add_argument("--udp", type=int, required=True)
    p.add_argument("--control", type=int, required=True)
    flow_check.ARGS = p.parse_args()
    with open(os.path.join(flow_check.TOP, "cloud", "link", "cer", "velk-as-101-server.cer"), "rb") as f:
        flow_check.CERT_KEY = x509.load_der_x509_certificate(f.read()).public_key()
    ctl = Control(flow_check.ARGS.control)
    alice = client("alice@example.com", "alice-pass")
    bob = client("bob@example.com", "bob-pass-2")

    # Alice's team with Bob in it.
    alice.send(0x00D0, wire.timestamp_bytes() + b"\x05Hawks")
    got = alice.expect(0x80D0)
    team = got[1][8:28]
    check("team created", result_of(got) == 129)
    ctl("team_invite", team="Hawks", inviter="alice@example.com", invitee="bob@example.com")
    notice = ctl("teams")["invitations"][0]["notice"]
    bob.send(0x00D3, wire.timestamp_bytes() + struct.pack(">QB", notice, 129))
    check("bob joins", result_of(bob.expect(0x80D3)) == 129)
    check("bob's invitation says he joined (result 1)", invitation_states(ctl, "bob@example.com") == [1])

    # Bob binds the free terminal to the team: it waits for the key.
    check("bind_mode hold", ctl("bind_mode", mode="hold")["mode"] == "hold")
    bind(bob, team)
    check("a held binding is not answered", bob.recv(timeout=0.5) is None)
    check("bind_mode lists it", ctl("bind_mode")["pending"] == [FREE.decode()])
    refused = ctl("bind_confirm", cid=FREE.decode(), result=1)
    check("bind_confirm refuses it", refused["ok"] and refused["answered"] and refused["result"] == 1)
    check("the refusal answers 1", result_of(bob.expect(0x80A2)) == 1)
    bind(bob, team)
    check("bind_confirm presses the key", ctl("bind_confirm", cid=FREE.decode(), result=129)["result"] == 129)
    got = bob.expect(0x80A2)
    check("0x80A2 for a team: CID, type 2, team CID, 129",
          got and got[1][8:28] == FREE and got[1][28] == 2 and got[1][29:49] == team and got[1][49] == 129,
          got and got[1].hex())
    check("bind_confirm without a waiting binding fails", not ctl("bind_confirm", cid=FREE.decode())["ok"])
    ctl("bind_mode", mode="answer")
    described = [t for t in ctl("teams")["teams"] if t["name"] == "Hawks"][0]
    check("the team holds it: owner manages, bob pilots",
          described["devices"] == [{"cid": FREE.decode(), "remark": "", "manager": "alice@example.com",
                                    "pilot": "bob@example.com"}], described)
    check("alice is told (0x0108)", 0x0108 in notices(ctl, "alice@example.com"))
    check("bob is not told of his own binding", 0x0108 not in notices(ctl, "bob@example.com"))

    # The members read it; nobody binds it personally.
    alice.send(0x00B9, wire.timestamp_bytes() + FREE)
    check("a member reads the team terminal's detail", alice.expect(0x80B9) is not None)
    alice.send(0x00B8, wire.timestamp_bytes() + b"\x02" + team + b"\x00\x00")
    check("the team list shows it", FREE in alice.expect(0x80B8)[1])
    bind(alice, None, binding=1)
    check("personal binding of a team terminal is refused (4)", result_of(alice.expect(0x80A2)) == 4)

    # Its online state reaches every member, as a personal terminal's reaches its owner.
    ctl("terminal_online", cid=FREE.decode(), online=False)
    for c, who in ((alice, "alice"), (bob, "bob")):
        got = c.expect(0x80B7)
        check("%s is told the team terminal went offline (0x80B7)" % who,
              got is not None and got[1][8:-1] == FREE and got[1][-1] == 1)
    ctl("terminal_online", cid=FREE.decode(), online=True)
    for c, who in ((alice, "alice"), (bob, "bob")):
        got = c.expect(0x80B7)
        check("%s is told it is back (0x80B7)" % who, got is not None and got[1][-1] == 129)

    # Remark: bob (pilot only) may not - refused with the reason, as a
    # terminal of someone else is - alice (owner) may; bob learns of it.
    def send_remark(c, text):
        raw = text.encode()
        c.send(0x00A5, wire.timestamp_bytes() + FREE + struct.pack(">H", len(raw) + 2) + b"\x04" +
               bytes([len(raw)]) + raw)

    def remark(c, text):
        send_remark(c, text)
        return c.expect(0x80A5)[1][-1]
    send_remark(bob, "Nope")
    refusal = bob.expect(0x8081)
    check("the pilot may not rename it: 0x8081 naming 0x00A5, 5 (no permission)",
          refusal is not None and struct.unpack(">HBH", refusal[1]) == (0x00A5, 5, 0), refusal)
    check("the owner renames it", remark(alice, "Relay") == 1)
    check("bob is told (0x010A)", 0x010A in notices(ctl, "bob@example.com"))

    # Unbinding: bob may not (2), alice may; the terminal is free again.
    def unbind(c):
        c.send(0x00A4, wire.timestamp_bytes() + FREE + b"\x02" + team)
        return result_of(c.expect(0x80A4))
    check("a member who does not manage it may not unbind it (2)", unbind(bob) == 2)
    check("the owner unbinds it", unbind(alice) == 129)
    check("bob is told (0x0109)", 0x0109 in notices(ctl, "bob@example.com"))
    bind(alice, None, binding=1)
    check("free again: personal binding succeeds", result_of(alice.expect(0x80A2)) == 129)

    # Invitations that are refused, or whose team goes, say so too.
    carol = client("carol@example.com", "Carol-Pass3")
    ctl("team_invite", team="Hawks", inviter="alice@example.com", invitee="carol@example.com")
    pending = [i["notice"] for i in ctl("teams")["invitations"]]
    carol.send(0x00D3, wire.timestamp_bytes() + struct.pack(">QB", pending[0], 1))
    check("carol refuses (130)", result_of(carol.expect(0x80D3)) == 130)
    ctl("team_invite", team="Hawks", inviter="alice@example.com", invitee="carol@example.com")
    check("open: result 0", invitation_states(ctl, "carol@example.com") == [2, 0])
    alice.send(0x00D7, wire.timestamp_bytes() + team)
    check("alice dissolves the team", result_of(alice.expect(0x80D7)) == 129)
    check("refused says 2, the dissolved team's open one 3 (withdrawn)",
          invitation_states(ctl, "carol@example.com") == [2, 3])
    carol.send(0x00D3, wire.timestamp_bytes() + struct.pack(">QB", pending[0], 129))
    check("an answered invitation is no longer valid (4)", result_of(carol.expect(0x80D3)) == 4)

    # An account joins without an invitation (control command): every
    # member, the one who joined included, is told (0x010B); once only.
    alice.send(0x00D0, wire.timestamp_bytes() + b"\x04Owls")
    check("another team created", result_of(alice.expect(0x80D0)) == 129)
    joined = ctl("team_join", team="Owls", account="bob@example.com")
    check("team_join makes bob a member", joined["ok"] and joined["team"]["members"] ==
          ["alice@example.com", "bob@example.com"], joined)
    for account in ("alice@example.com", "bob@example.com"):
        newest = ctl("inbox", account=account)["notices"][-1]
        check("%s is told of the new member (0x010B)" % account, newest["type"] == 0x010B, newest)
    check("team_join of a member fails", not ctl("team_join", team="Owls", account="bob@example.com")["ok"])

    carol.close()
    alice.close()
    bob.close()
    if flow_check.FAILED:
        print("FAILED: %d checks" % len(flow_check.FAILED))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
