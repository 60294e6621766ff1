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
     "delayMs": 0,                             answers and handler runs this much
                                               later, as from a slow server (0)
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
session, answers, held), noted when the request comes (a delayed script's
answers follow it).
"""

import asyncio
import logging

from . import dispatch
from .control import command

log = logging.getLogger("cloudsim")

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
        if s["delayMs"]:
            asyncio.get_running_loop().call_later(s["delayMs"] / 1000.0, _run_later, sim, s, handler, req)
        else:
            _run(s, handler, req)
        sim.events.add("scripted", request=req.header.msg_id, session=getattr(req.session, "sid", None),
                       answers=len(s["answers"]), held=False)
        return True
    return False


def _run(s, handler, req):
    _answer(req, s["answers"])
    for _ in range(s["handler"]):
        handler.fn(req)


def _run_later(sim, s, handler, req):
    """A delayed script's answers; a session closed meanwhile gets none."""
    if getattr(req.session, "closed", False):
        return
    try:
        _run(s, handler, req)
    except Exception:
        sim.counters["handler_errors"] += 1
        log.exception("delayed answer to 0x%04x failed", req.header.msg_id)
    finally:
        sim.changed()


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
        "delayMs": _int(args.get("delayMs", 0), "delayMs", 0, 600000),
        "hold": bool(args.get("hold", False)),
    })
    return {"scripts": len(scripts)}
