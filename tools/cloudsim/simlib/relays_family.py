"""MAVLink at benchmark rates, for the relay benchmarks (bench/relays).

The stream of a watched terminal (data_family) goes out at most at 5000
frames per second, batched on a 10 ms tick. The control command
"mavlink_flood" sends a watched terminal's MAVLink at a set rate with a
finer tick, so that a benchmark sees a device that sends evenly:

  {"cmd": "mavlink_flood", "cid": "<terminal>", "rate": 10000, "seconds": 5,
   "tickMs": 1}
    -> {"sessions": n}: the number of sessions it streams to (those that
       watch the terminal now). It runs beside the terminal's own stream,
       in the terminal's one running sequence, on the same frames
       (mavlink-capture.json); the counter "mavlink_sent" counts them too.
  {"cmd": "mavlink_flood_stop"} ends every flood at once.

With "burst": true each tick's frames are sealed first and then sent back
to back, as a link that delivers in bursts would; otherwise each goes out
as soon as it is sealed, which spreads a tick's frames over the time their
sealing takes. A flood that fell behind its rate (a loaded machine) catches
up in turns of FRAMES_PER_TURN frames, between which the simulator reads
what its clients sent.

With "sendLog": true a flood notes each frame's sequence number and the
moment (monotonic clock, ns, the clock of a benchmark's steady_clock on the
same machine) just before its datagram went out, so that a benchmark can
time the frames from the send, as it times a peer fed by its own socket:

  {"cmd": "mavlink_flood_log"}
    -> {"count": n, "seq": "<base64: n bytes>", "ns": "<base64: n int64 LE>"}
       the frames noted since the last call, oldest first; the log is then
       empty.
"""

import base64
import struct
import time

import asyncio
import logging

from . import data_family, wire
from .control import command

log = logging.getLogger("cloudsim")

MAX_RATE = 50000
# Frames a flood sends between turns of the event loop while it catches up:
# the loop reads one datagram of a socket per turn, so a flood that fell
# behind (a loaded machine) and sent its backlog in one go would leave what
# the clients send waiting in the socket for seconds, and count frames the
# while: a cloud whose receiving lags far behind its sending.
FRAMES_PER_TURN = 32


def _floods(sim):
    f = getattr(sim, "relays_floods", None)
    if f is None:
        f = sim.relays_floods = set()
    return f


def _renumbered_table():
    """Every capture frame with every sequence number, made once: renumbering
    costs a checksum, which at these rates would set the pace."""
    table = getattr(_renumbered_table, "table", None)
    if table is None:
        frames = data_family.mavlink_source()
        table = _renumbered_table.table = [[data_family.renumbered(f, s) for s in range(256)] for f in frames]
    return table


def _flood_log(sim):
    log_ = getattr(sim, "relays_flood_log", None)
    if log_ is None:
        log_ = sim.relays_flood_log = ([], [])
    return log_


async def _flood(sim, session, account, cid, rate, seconds, tick, send_log=False, burst=False):
    st = data_family.state(sim)
    table = _renumbered_table()
    loop = asyncio.get_running_loop()
    start = loop.time()
    sent = 0
    alive = lambda: data_family.session_alive(session, account) and (session.sid, cid) in st.watches
    try:
        while alive():
            now = loop.time() - start
            # A turn that comes late (a busy machine) still sends what was
            # due by then, the flood's last frames included.
            due = min(int(now * rate), int(seconds * rate))
            if now >= seconds and sent >= due:
                break
            held = [] if burst else None
            while sent < due:
                seq = st.mav_seq.get(cid, 0)
                st.mav_seq[cid] = (seq + 1) & 0xFF
                frame = table[sent % len(table)][seq]
                body = wire.timestamp_bytes() + cid + len(frame).to_bytes(2, "big") + frame
                stamps = [] if send_log else None
                waiting = len(held) if held is not None else 0
                if data_family.send_stream(sim, session, 0x80C0, body, stamps, held):
                    sim.counters["mavlink_sent"] += 1
                    if held is not None and len(held) > waiting:  # not lost on the path
                        held[-1] += (seq,)
                    elif stamps:
                        seqs, times = _flood_log(sim)
                        seqs.append(seq)
                        times.append(stamps[0])
                sent += 1
                if sent % FRAMES_PER_TURN == 0 and sent < due:
                    await asyncio.sleep(0)
                    if not alive():
                        break
            for transport, data, addr, seq in held or []:
                if send_log:
                    seqs, times = _flood_log(sim)
                    seqs.append(seq)
                    times.append(time.monotonic_ns())
                transport.sendto(data, addr)
            await asyncio.sleep(tick)
    finally:
        log.info("session %d: MAVLink flood of %s ended after %d frames", session.sid, cid.decode("latin-1"), sent)


@command("mavlink_flood")
def _mavlink_flood(sim, args, conn):
    cid = str(args["cid"]).encode("latin-1")
    rate = float(args.get("rate", 10000))
    seconds = float(args.get("seconds", 5))
    tick = float(args.get("tickMs", 1)) / 1000.0
    send_log = bool(args.get("sendLog", False))
    burst = bool(args.get("burst", False))
    if not 0 < rate <= MAX_RATE or not 0 < seconds <= 600 or not 0 < tick <= 0.1:
        raise ValueError("rate 0..%d, seconds 0..600, tickMs 0..100" % MAX_RATE)
    st = data_family.state(sim)
    floods = _floods(sim)
    n = 0
    for (sid, watched) in list(st.watches):
        session = sim.sessions.get(sid)
        if watched != cid or session is None:
            continue
        task = asyncio.get_running_loop().create_task(
            _flood(sim, session, session.account, cid, rate, seconds, tick, send_log, burst))
        floods.add(task)
        task.add_done_callback(floods.discard)
        n += 1
    return {"sessions": n}


@command("mavlink_flood_log")
def _mavlink_flood_log(sim, args, conn):
    seqs, times = _flood_log(sim)
    out = {"count": len(seqs),
           "seq": base64.b64encode(bytes(seqs)).decode("ascii"),
           "ns": base64.b64encode(struct.pack("<%dq" % len(times), *times)).decode("ascii")}
    seqs.clear()
    times.clear()
    return out


@command("mavlink_flood_stop")
def _mavlink_flood_stop(sim, args, conn):
    floods = _floods(sim)
    for task in list(floods):
        task.cancel()
    return {"stopped": len(floods)}
