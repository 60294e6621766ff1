"""Scripted answers: a test tells the simulator how to answer the next
requests with a given id, instead of (or besides) their handler.

    {"cmd": "script", "request": 167,          request id (a handled one)
     "answers": [{"id": 32897,                 reply id
                  "body": "00a70100 00",       hex
                  "serial": "request"}],       request (default) | other: answers
                                               another serial than the request's
     "handler": 0,                             normal runs after the answers (0)
     "times": 1,                               requests it applies to (1)
     "account": "a@b.c",                       only this account's requests (any)
     "hold": false}                            keep the request for "release"
    -> {"scripts": pending scripts}

No answers and no handler runs leave the request unanswered. With "hold" the
request is kept instead (answers and handler are not used): the cloud takes
its time, for a test that acts while an answer is awaited. Then

    {"cmd": "script", "release": 167,          request id
     "answers": [...]}                         optional, as above
    -> {"released": n, "answered": m}

runs the handler of every kept request with that id, oldest first, as if
it had just come; with "answers" each gets these answers instead (on its
serial) and the handler does not run: the cloud refuses what it kept, say,
and changes nothing. A request whose session has gone (or signed out, for a
request served only when signed in) is dropped unanswered and changes
nothing. Scripts apply in the order given,
oldest first; {"cmd": "script", "clear": true} drops all, and the kept
requests unanswered. Each scripted request is an event "scripted" (request,
session, answers, held).
"""

from . import dispatch
from .control import command

MAX_BODY = 4096


def _scripts(sim):
    if not hasattr(sim, "scripts"):
        sim.scripts = []
    return sim.scripts


def _held(sim):
    """Requests kept by a script with "hold": [(handler, request)], oldest first."""
    if not hasattr(sim, "held_requests"):
        sim.held_requests = []
    return sim.held_requests


def _intercept(sim, handler, req):
    scripts = _scripts(sim)
    for i, s in enumerate(scripts):
        if s["link"] != req.link or s["request"] != req.header.msg_id:
            continue
        acct = getattr(req.session, "account", None)
        if s["account"] is not None and (acct is None or acct.name.lower() != s["account"]):
            continue
        s["times"] -= 1
        if s["times"] <= 0:
            del scripts[i]
        if s["hold"]:
            _held(sim).append((handler, req))
            sim.events.add("scripted", request=req.header.msg_id, session=getattr(req.session, "sid", None),
                           answers=0, held=True)
            return True
        _answer(req, s["answers"])
        sim.events.add("scripted", request=req.header.msg_id, session=getattr(req.session, "sid", None),
                       answers=len(s["answers"]), held=False)
        for _ in range(s["handler"]):
            handler.fn(req)
        return True
    return False


dispatch.INTERCEPTORS.append(_intercept)


def _answer(req, answers):
    for a in answers:
        serial = req.header.serial if a["serial"] == "request" else req.header.serial % 0xFFFF + 1
        req.session.send(a["id"], a["body"], answers=serial)


def _int(value, name, low, high):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError("%s: a number from %d to %d" % (name, low, high))
    return value


def _answers(args):
    answers = []
    for a in args.get("answers", []):
        body = bytes.fromhex(str(a.get("body", "")))
        if len(body) > MAX_BODY:
            raise ValueError("answers: a body has at most %d bytes" % MAX_BODY)
        serial = a.get("serial", "request")
        if serial not in ("request", "other"):
            raise ValueError("answers: serial is request or other")
        answers.append({"id": _int(a.get("id"), "answers.id", 0, 0xFFFF), "body": body, "serial": serial})
    return answers


@command("script")
def _script(sim, args, conn):
    scripts = _scripts(sim)
    if args.get("clear"):
        scripts.clear()
        _held(sim).clear()
        return {"scripts": 0}
    if "release" in args:
        msg_id = _int(args.get("release"), "release", 0, 0xFFFF)
        answers = _answers(args)
        held = _held(sim)
        released = [h for h in held if h[1].header.msg_id == msg_id]
        held[:] = [h for h in held if h[1].header.msg_id != msg_id]
        answered = 0
        for handler, req in released:
            session = req.session
            if session.sid not in sim.sessions or session.closed or (handler.signed_in and session.account is None):
                continue
            if answers:
                _answer(req, answers)
            else:
                handler.fn(req)
            answered += 1
        return {"released": len(released), "answered": answered}
    answers = _answers(args)
    account = args.get("account")
    scripts.append({
        "link": "tcp",
        "request": _int(args.get("request"), "request", 0, 0xFFFF),
        "answers": answers,
        "handler": _int(args.get("handler", 0), "handler", 0, 10),
        "times": _int(args.get("times", 1), "times", 1, 1000),
        "account": str(account).lower() if account is not None else None,
        "hold": bool(args.get("hold", False)),
    })
    return {"scripts": len(scripts)}
