"""Binding and unbinding a mobile number or e-mail address to the signed-in
account (TCP 0x00A6 and 0x00A7), with a verification code of type "bind"
(2 / 130) or "unbind" (3 / 131) issued by 0x0099 to that number or address.

Both requests have one body:

    timestamp(8) | kind(1: 1 mobile, 2 e-mail) | area(2) | mobile length(1) |
    mobile(11) | e-mail length(1) | e-mail(48) | code(4)

and are answered with the general response 0x8081 (request id, result, 0):
129 done, 1 refused (wrong or used code, a number or address another account
holds, or unbinding the account's last name or one it does not hold). Binding
a number or address of a kind the account already has replaces that one, as
the personal centre's "change e-mail" / "change mobile number" expects. Each
change is an event "binding" (account, what = bound / unbound, name; a
replaced name as "replaced").
"""

import logging
import struct

from .dispatch import Reader, handles

log = logging.getLogger("cloudsim")

KIND_MOBILE, KIND_EMAIL = 1, 2
CODE_BIND = {KIND_MOBILE: 2, KIND_EMAIL: 130}
CODE_UNBIND = {KIND_MOBILE: 3, KIND_EMAIL: 131}
DONE, REFUSED = 129, 1


def _read(body):
    """(kind, name, code) of a binding request."""
    r = Reader(body)
    r.u64()
    kind = r.u8()
    r.u16()
    mobile_len, mobile = r.u8(), r.take(11)
    email_len, email = r.u8(), r.take(48)
    code = r.u32()
    r.done()
    if kind == KIND_MOBILE:
        if mobile_len > 11:
            raise ValueError("mobile length %d" % mobile_len)
        return kind, mobile[:mobile_len].decode("latin-1"), code
    if kind == KIND_EMAIL:
        if email_len > 48:
            raise ValueError("e-mail length %d" % email_len)
        return kind, email[:email_len].decode("latin-1"), code
    raise ValueError("account kind %d" % kind)


def _answer(req, result):
    req.reply(0x8081, struct.pack(">HBH", req.header.msg_id, result, 0))


@handles("tcp", 0x00A6)
def bind_name(req):
    kind, name, code = _read(req.body)
    acct, store = req.session.account, req.sim.store
    held = acct.phone if kind == KIND_MOBILE else acct.email
    if not name or store.find(name) is not None \
            or not store.take_captcha(name, (CODE_BIND[kind],), code):
        _answer(req, REFUSED)
        return
    if kind == KIND_MOBILE:
        acct.phone = name
    else:
        acct.email = name
    log.info("session %d: %s bound to %s%s", req.session.sid, name, acct.cid.decode("latin-1"),
             " in place of %s" % held if held else "")
    req.sim.events.add("binding", account=acct.name, what="bound", name=name, replaced=held or None)
    _answer(req, DONE)


@handles("tcp", 0x00A7)
def unbind_name(req):
    kind, name, code = _read(req.body)
    acct, store = req.session.account, req.sim.store
    held = acct.phone if kind == KIND_MOBILE else acct.email
    other = acct.email if kind == KIND_MOBILE else acct.phone
    if not name or not held or held.lower() != name.lower() or not other \
            or not store.take_captcha(name, (CODE_UNBIND[kind],), code):
        _answer(req, REFUSED)
        return
    if kind == KIND_MOBILE:
        acct.phone = ""
    else:
        acct.email = ""
    log.info("session %d: %s unbound from %s", req.session.sid, name, acct.cid.decode("latin-1"))
    req.sim.events.add("binding", account=acct.name, what="unbound", name=name)
    _answer(req, DONE)
