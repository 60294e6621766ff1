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
     "delayMs": 0}                             answers and handler runs this much
                                               later, as from a slow server (0)
    -> {"scripts": pending scripts}

No answers and no handler runs leave the request unanswered. Scripts apply
in the order given, oldest first; {"cmd": "script", "clear": true} drops all.
Each scripted request is an event "scripted" (request, session, answers),
noted when the request comes (a delayed script's answers follow it).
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
        if s["delayMs"]:
            asyncio.get_running_loop().call_later(s["delayMs"] / 1000.0, _answer_later, sim, s, handler, req)
        else:
            _answer(s, handler, req)
        sim.events.add("scripted", request=req.header.msg_id, session=getattr(req.session, "sid", None),
                       answers=len(s["answers"]))
        return True
    return False


def _answer(s, handler, req):
    for a in s["answers"]:
        serial = req.header.serial if a["serial"] == "request" else req.header.serial % 0xFFFF + 1
        req.session.send(a["id"], a["body"], answers=serial)
    for _ in range(s["handler"]):
        handler.fn(req)


def _answer_later(sim, s, handler, req):
    """A delayed script's answers; a session closed meanwhile gets none."""
    if getattr(req.session, "closed", False):
        return
    try:
        _answer(s, handler, req)
    except Exception:
        sim.counters["handler_errors"] += 1
        log.exception("delayed answer to 0x%04x failed", req.header.msg_id)
    finally:
        sim.changed()


dispatch.INTERCEPTORS.append(_intercept)


def _int(value, name, low, high):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError("%s: a number from %d to %d" % (name, low, high))
    return value


@command("script")
def _script(sim, args, conn):
    scripts = _scripts(sim)
    if args.get("clear"):
        scripts.clear()
        return {"scripts": 0}
    answers = []
    for a in args.get("answers", []):
        body = bytes.fromhex(str(a.get("body", "")))
        if len(body) > MAX_BODY:
            raise ValueError("answers: a body has at most %d bytes" % MAX_BODY)
        serial = a.get("serial", "request")
        if serial not in ("request", "other"):
            raise ValueError("answers: serial is request or other")
        answers.append({"id": _int(a.get("id"), "answers.id", 0, 0xFFFF), "body": body, "serial": serial})
    account = args.get("account")
    scripts.append({
        "link": "tcp",
        "request": _int(args.get("request"), "request", 0, 0xFFFF),
        "answers": answers,
        "handler": _int(args.get("handler", 0), "handler", 0, 10),
        "times": _int(args.get("times", 1), "times", 1, 1000),
        "account": str(account).lower() if account is not None else None,
        "delayMs": _int(args.get("delayMs", 0), "delayMs", 0, 600000),
    })
    return {"scripts": len(scripts)}
