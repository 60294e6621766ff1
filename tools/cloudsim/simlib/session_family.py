"""Sign-in, sign-out, heartbeats, verification codes and token renewal."""

import logging
import secrets

from . import wire
from .control import command
from .dispatch import Reader, handles
from .store import TOKEN_SIZE, token_ref

log = logging.getLogger("cloudsim")

LOGIN_FAILED = 1
LOGIN_PHONE_REGISTER_FAILED = 4
LOGIN_EMAIL_REGISTER_FAILED = 5
LOGIN_REGISTER_CODE_ERROR = 6
LOGIN_RESET_CODE_ERROR = 8
LOGIN_RELOGIN_FAILED = 9
LOGIN_SUCCESS = 129
LOGIN_REGISTER_SUCCESS = 130
LOGIN_RESET_SUCCESS = 131
LOGIN_RELOGIN_SUCCESS = 132

CAPTCHA_REGISTER = (1, 129)
CAPTCHA_BIND = (2, 130)
CAPTCHA_UNBIND = (3, 131)
CAPTCHA_CHANGE_PASSWORD = (4, 132)

EXT_LOGIN_TYPE = 5
EXT_CAPTCHA = 6

ZERO_TOKEN = bytes(TOKEN_SIZE)


def _client_head(req, r):
    """timestamp(8) | app key(n) | version: length(1) + text | device id(8)."""
    r.u64()
    key = r.take(len(req.sim.store.app_key.encode("latin-1")))
    r.take(r.u8())
    r.u64()
    return key.decode("latin-1") == req.sim.store.app_key


def _account_fields(r, email_utf8):
    """phone length(1) | phone(11) | e-mail length(1) | e-mail(48): the name given."""
    phone_len = r.u8()
    phone = r.take(11)
    email_len = r.u8()
    email = r.take(48)
    if email_len:
        if email_len > 48:
            raise ValueError("e-mail length %d" % email_len)
        raw = email[:email_len]
        return raw.decode("utf-8" if email_utf8 else "latin-1", errors="replace"), True
    if phone_len > 11:
        raise ValueError("phone length %d" % phone_len)
    return phone[:phone_len].decode("latin-1"), False


def _login_reply(req, result, ex_token=ZERO_TOKEN, au_token=ZERO_TOKEN, cid=ZERO_TOKEN):
    """0x8092: timestamp(8) | result(1) | exToken(20) | auToken(20) | user CID(20)."""
    req.reply(0x8092, wire.timestamp_bytes() + bytes([result]) + ex_token + au_token + cid)


def _answers_sign_in(refusal):
    """A malformed sign-in request still gets the sign-in answer the client waits for."""
    def wrap(fn):
        def handler(req):
            try:
                fn(req)
            except ValueError as e:
                req.sim.counters["malformed"] += 1
                log.warning("%s: malformed sign-in 0x%04x refused: %s", req.link, req.header.msg_id, e)
                refusal(req)
        handler.__name__ = fn.__name__
        handler.__doc__ = fn.__doc__
        return handler
    return wrap


def _udp_refusal(req):
    req.reply(0x8092, wire.timestamp_bytes() + bytes([LOGIN_FAILED]) + ZERO_TOKEN)


def _udp_success(req):
    req.reply(0x8092, wire.timestamp_bytes() + bytes([LOGIN_SUCCESS]) + secrets.token_bytes(TOKEN_SIZE))


def _count_down(sim, fault):
    """True, and one less to go, while the counting fault is above 0."""
    if sim.faults[fault] <= 0:
        return False
    sim.faults[fault] -= 1
    return True


def _udp_sign_in_answer(req, answer):
    """Sends a UDP sign-in answer unless the fault udp_signin_drop loses it; the
    sign-in itself stands, as when the datagram is lost on its way back."""
    if _count_down(req.sim, "udp_signin_drop"):
        log.info("udp %s:%d: sign-in answer dropped (fault udp_signin_drop, %d more)",
                 req.addr[0], req.addr[1], req.sim.faults["udp_signin_drop"])
        return
    answer(req)


def _sign_in(req, account, result):
    ex_token, au_token = req.sim.sign_in(req.session, account, result)
    _login_reply(req, result, ex_token, au_token, account.cid)


@handles("tcp", 0x0082, signed_in=False)
def tcp_heartbeat(req):
    if req.sim.faults["heartbeat_tcp"]:
        req.reply(0x8082, wire.timestamp_bytes())


@handles("tcp", 0x0092, signed_in=False, secret=True)
@_answers_sign_in(lambda req: _login_reply(req, LOGIN_FAILED))
def sign_in_with_password(req):
    """timestamp | app key | version | device id | account type(1) | area(2) |
    phone and e-mail fields | password length(1) | password(16) |
    extension length(2) | extensions: type(1) length(1) value."""
    r = Reader(req.body)
    key_ok = _client_head(req, r)
    r.u8()
    r.u16()
    name, _ = _account_fields(r, email_utf8=False)
    pw_len = r.u8()
    pw_field = r.take(16)
    ext = Reader(r.take(r.u16()))
    r.done()
    login_type, captcha = 1, None
    while ext.remaining():
        t, value = ext.u8(), ext.take(ext.u8())
        if t == EXT_LOGIN_TYPE and len(value) == 1:
            login_type = value[0]
        elif t == EXT_CAPTCHA and len(value) == 4:
            captcha = int.from_bytes(value, "big")
    sid = req.session.sid
    if not key_ok:
        log.warning("session %d: sign-in with an unknown application key refused", sid)
        _login_reply(req, LOGIN_FAILED)
        return
    store = req.sim.store
    account = store.find(name)
    if login_type == 2:
        if account is not None:
            log.info("session %d: registration of %s refused: exists", sid, name)
            _login_reply(req, LOGIN_EMAIL_REGISTER_FAILED if "@" in name else LOGIN_PHONE_REGISTER_FAILED)
            return
        if captcha is None or not store.take_captcha(name, CAPTCHA_REGISTER, captcha):
            _login_reply(req, LOGIN_REGISTER_CODE_ERROR)
            return
        if pw_len == 0 or pw_len > 16:
            _login_reply(req, LOGIN_FAILED)
            return
        account = store.add_account(name, pw_field[:pw_len].decode("latin-1"))
        log.info("session %d: %s registered", sid, name)
        _sign_in(req, account, LOGIN_REGISTER_SUCCESS)
        return
    if login_type == 3:
        if account is None:
            _login_reply(req, LOGIN_FAILED)
            return
        if captcha is None or not store.take_captcha(name, CAPTCHA_CHANGE_PASSWORD, captcha):
            _login_reply(req, LOGIN_RESET_CODE_ERROR)
            return
        if pw_len == 0 or pw_len > 16:
            _login_reply(req, LOGIN_FAILED)
            return
        account.password = pw_field[:pw_len].decode("latin-1")
        log.info("session %d: password of %s reset", sid, name)
        _sign_in(req, account, LOGIN_RESET_SUCCESS)
        return
    if account is None or not account.password_matches(pw_len, pw_field):
        log.info("session %d: sign-in as %s refused", sid, name or "(empty)")
        req.sim.counters["login_refused"] += 1
        _login_reply(req, LOGIN_FAILED)
        return
    _sign_in(req, account, LOGIN_SUCCESS)


@handles("tcp", 0x0093, signed_in=False, secret=True)
@_answers_sign_in(lambda req: _login_reply(req, LOGIN_RELOGIN_FAILED))
def sign_in_with_token(req):
    """timestamp | app key | version | device id | auToken(20) | extension length(2) | extensions."""
    r = Reader(req.body)
    key_ok = _client_head(req, r)
    token = r.take(TOKEN_SIZE)
    r.take(r.u16())
    r.done()
    if not key_ok:
        log.warning("session %d: token sign-in with an unknown application key refused", req.session.sid)
    account = req.sim.store.account_by_token(token) if key_ok else None
    if account is None:
        log.info("session %d: token sign-in with %s refused", req.session.sid, token_ref(token))
        req.sim.counters["login_refused"] += 1
        _login_reply(req, LOGIN_RELOGIN_FAILED)
        return
    _sign_in(req, account, LOGIN_RELOGIN_SUCCESS)


@handles("tcp", 0x0095)
def sign_out(req):
    """timestamp; no reply. The session ends; its auToken stays valid, as a
    remembered sign-in outlives quitting (clients send this on every quit, and
    forget the token themselves when the user signs out)."""
    session = req.session
    name = session.account.name
    session.sign_out(revoke=False)
    log.info("session %d: %s signed out", session.sid, name)
    req.sim.events.add("session", what="signed_out", session=session.sid, account=name)


@handles("tcp", 0x0099, signed_in=False)
def verification_code(req):
    """timestamp(8) | type(1) | area(2) | phone and e-mail fields -> 0x8099 timestamp | result."""
    r = Reader(req.body)
    r.u64()
    ctype = r.u8()
    r.u16()
    name, is_email = _account_fields(r, email_utf8=True)
    r.done()
    store = req.sim.store
    exists = store.find(name) is not None
    if req.sim.faults["captcha_result"]:
        result = req.sim.faults["captcha_result"]
    elif not name or is_email != bool(ctype & 0x80) or ctype not in (
            CAPTCHA_REGISTER + CAPTCHA_BIND + CAPTCHA_UNBIND + CAPTCHA_CHANGE_PASSWORD):
        result = 0
    elif ctype in CAPTCHA_REGISTER + CAPTCHA_BIND and exists:
        result = 3 if is_email else 2
    elif ctype in CAPTCHA_UNBIND + CAPTCHA_CHANGE_PASSWORD and not exists:
        result = 5 if is_email else 4
    else:
        result = 130 if is_email else 129
    if result >= 129:
        code = store.issue_captcha(name, ctype)
        req.sim.events.add("captcha", account=name, type=ctype, code=code)
        log.info("session %d: verification code (type %d) issued to %s", req.session.sid, ctype, name)
    req.reply(0x8099, wire.timestamp_bytes() + bytes([result]))


@handles("tcp", 0x009B)
def renew_ex_token(req):
    """timestamp -> 0x809B timestamp | result(1) | exToken(20)."""
    session, sim = req.session, req.sim
    sim.ex_tokens.pop(session.ex_token, None)
    session.ex_token = secrets.token_bytes(TOKEN_SIZE)
    sim.ex_tokens[session.ex_token] = session
    log.info("session %d: exToken renewed", session.sid)
    req.reply(0x809B, wire.timestamp_bytes() + b"\x01" + session.ex_token)


@handles("udp", 0x0082)
def udp_heartbeat(req):
    if req.sim.faults["heartbeat_udp"]:
        req.reply(0x8082, wire.timestamp_bytes())


@handles("udp", 0x0093, secret=True)
@_answers_sign_in(lambda req: _udp_sign_in_answer(req, _udp_refusal))
def udp_sign_in(req):
    """timestamp | app key | version | device id | auToken(20) | extension length(2)
    -> UDP 0x8092 timestamp | result(1) | token(20)."""
    r = Reader(req.body)
    key_ok = _client_head(req, r)
    token = r.take(TOKEN_SIZE)
    r.take(r.u16())
    r.done()
    session, sim = req.peer.session, req.sim
    account = sim.store.account_by_token(token)
    if not key_ok or session.account is None or account is not session.account:
        log.info("udp %s:%d: sign-in with %s refused", req.addr[0], req.addr[1], token_ref(token))
        _udp_sign_in_answer(req, _udp_refusal)
        return
    if _count_down(sim, "udp_signin_refuse"):
        log.info("udp %s:%d: sign-in refused (fault udp_signin_refuse)", req.addr[0], req.addr[1])
        _udp_sign_in_answer(req, _udp_refusal)
        return
    req.peer.logged_in = True
    log.info("udp %s:%d: session %d signed in", req.addr[0], req.addr[1], session.sid)
    sim.events.add("session", what="udp_signed_in", session=session.sid, account=account.name)
    _udp_sign_in_answer(req, _udp_success)


@command("expire_tokens")
def _expire_tokens(sim, args, conn):
    """Every auToken of "account" (of all accounts without it) stops working,
    as tokens past their lifetime do: token sign-ins with them get 9. Live
    sessions stay signed in."""
    name = args.get("account")
    account = None
    if name is not None:
        account = sim.store.find(str(name))
        if account is None:
            raise ValueError("no account %r" % name)
    expired = [t for t, a in sim.store.tokens.items() if account is None or a is account]
    for token in expired:
        sim.store.revoke_token(token)
    log.info("%d token(s) expired%s", len(expired), " for %s" % account.name if account else "")
    return {"expired": len(expired)}
