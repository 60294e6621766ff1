"""Camera video for the RTSP benchmark (bench/relays/rtsp), which sets the
program's relay against a peer server fed the same RTP: the simulator sends
the peer the packets a transmitting channel streams (data_family), as plain
RTP datagrams, paced by the same code; and it notes when each frame's last
packet went out, to either, so that both are timed from the same sender.

  {"cmd": "rtp_stream", "port": n, "host": "127.0.0.1"}
    -> {}: replays the video capture (dataStreams videoCapture) as plain
       RTP datagrams to host:port, as a channel streams it (each frame's
       packets together at the frame's time); one such stream at a time, a
       new one replaces the last. The counter "rtp_sent" counts them.
  {"cmd": "rtp_stream_stop"} -> {"stopped": true|false}

  {"cmd": "video_send_log"}
    -> {"count": n, "kind": "<n characters: c a channel, r the RTP stream>",
        "ts": "<base64: n uint32 LE, RTP time stamps>",
        "ns": "<base64: n int64 LE>"}
       the frames whose last packet (RTP marker bit) went out since the
       last call, oldest first, and the moment (monotonic clock, ns: the
       clock of a benchmark's steady_clock on the same machine) just before
       it went out; the log is then empty. It keeps the last 30000 frames.
"""

import asyncio
import base64
import ipaddress
import logging
import socket
import struct
import time

from . import data_family
from .control import command

log = logging.getLogger("cloudsim")

KIND_CODES = {"channel": "c", "rtp": "r"}


class _RtpStream:
    def __init__(self):
        self.task = None
        self.sock = None


def _stream(sim):
    s = getattr(sim, "video_bench_rtp", None)
    if s is None:
        s = sim.video_bench_rtp = _RtpStream()
    return s


def _stop(sim):
    s = _stream(sim)
    running = s.task is not None and not s.task.done()
    if s.task is not None:
        s.task.cancel()
    s.task = None
    if s.sock is not None:
        s.sock.close()
        s.sock = None
    return running


async def _replay(sim, sock, addr):
    sent = [0]

    def send_packet(p):
        at = time.monotonic_ns()
        try:
            sock.sendto(p, addr)
        except (BlockingIOError, ConnectionRefusedError):
            return None  # nobody listens yet, or the socket is full: lost, as RTP may be
        sim.counters["rtp_sent"] += 1
        return at

    try:
        await data_family.replay_video(sim, send_packet, lambda: True, "rtp", sent)
    finally:
        log.info("plain RTP video to %s:%d stopped after %d packets", addr[0], addr[1], sent[0])


@command("rtp_stream")
def _rtp_stream(sim, args, conn):
    port = args.get("port")
    host = str(args.get("host", "127.0.0.1"))
    if not (isinstance(port, int) and 0 < port <= 65535):
        raise ValueError("port: 1..65535")
    try:
        loopback = ipaddress.ip_address(host).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        raise ValueError("host: a loopback address")
    _stop(sim)
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.setblocking(False)
    s = _stream(sim)
    s.sock = sock
    s.task = asyncio.get_running_loop().create_task(_replay(sim, sock, (host, port)))
    log.info("plain RTP video to %s:%d", host, port)
    return {}


@command("rtp_stream_stop")
def _rtp_stream_stop(sim, args, conn):
    return {"stopped": _stop(sim)}


@command("video_send_log")
def _video_send_log(sim, args, conn):
    entries = list(data_family.state(sim).video_log)
    data_family.state(sim).video_log.clear()
    return {"count": len(entries),
            "kind": "".join(KIND_CODES.get(k, "?") for k, _, _ in entries),
            "ts": base64.b64encode(struct.pack("<%dI" % len(entries), *(t for _, t, _ in entries))).decode("ascii"),
            "ns": base64.b64encode(struct.pack("<%dq" % len(entries), *(n for _, _, n in entries))).decode("ascii")}
