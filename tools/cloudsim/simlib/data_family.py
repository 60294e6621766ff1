"""Data relay of terminals: watching a terminal's MAVLink (0x00C1), video
transmission (0x00C6), recording (0x00C7) and automatic recording (0x00C2)
on TCP; MAVLink to the terminal (UDP 0x00C0) and the streams to the client:
MAVLink as UDP 0x80C0 and camera video as UDP 0x80C1.

Every body starts with timestamp (8) | terminal CID (20). The terminals are
those of the data file's "terminals" section (owner, online, cameras); a
request about a terminal the session's account does not own is refused
with the family's no-permission result, one about an offline terminal is
answered with 0x8085 (timestamp | CID | request id).

Sources, made by independent tools and checked in (testdata/):
- mavlink-capture.json: HEARTBEAT, ATTITUDE, GLOBAL_POSITION_INT and
  COMMAND_ACK frames (MAVLink v2 and v1) serialised by node-mavlink
  (tools/mavlink-peer/make-capture.js). A watched terminal replays them in
  a loop, one frame per datagram: timestamp | CID | n (2) | frame (n);
  numbered in one running sequence per terminal with its COMMAND_ACKs
  (checksum made again), or as captured (mavlinkSequence "capture").
- h265-rtp-capture.bin: H.265 RTP packets of ffmpeg's RTP muxer encoding a
  generated clip with libx265 at 30 frames per second
  (testdata/make_h265_rtp_capture.py). A transmitting channel replays them
  in a loop for as long as it is open, one packet per datagram:
  timestamp | CID | channel | format | n (2) | packet (n); each frame's
  packets go out together at the frame's time by its RTP time stamp (the
  capture's own rate), or at videoPps packets per second when that is set;
  sequence numbers and RTP time stamps run on across loops, so loss shows
  as gaps.

Every open, quality change and close of a stream is an event "stream" on
the control channel (stream "mavlink" or "video", what "open", "quality",
"close", "refused" or "dropped", session, cid, channel, quality, result).
Control commands make the cloud refuse the next opens of a stream
("refuse_stream") or drop a running stream ("drop_stream").

MAVLink sent to a terminal is parsed (v2 and v1, checksum with the
message's CRC_EXTRA); a COMMAND_LONG is answered with a COMMAND_ACK
(MAV_RESULT_ACCEPTED) from the terminal's autopilot (system 1, component
1), as a 0x80C0 to the sender, in the protocol version of the command.

Streams bypass the event log; the counters "mavlink_sent", "video_sent",
"mavlink_received", "command_acks", "stream_duplicated" (datagrams sent
twice under the fault "stream_duplicate"), "stream_held" (datagrams held
back under the fault "stream_hold") and "stream_lost" (sends, a datagram
or its copy, the path lost under the fault "stream_loss") count them. Optional data file
section "dataStreams" (also settable with the control command
"data_config"): mavlinkHz (20), videoPps (null: the capture's rate), videoFormat (1),
videoCapture (null: testdata/h265-rtp-capture.bin; the path of another capture
of the same form, for streams of other sizes and rates),
offlineAnswer ("8085" or "result"), recordingReplyLength (41: 33, 41, 51),
qualityNotice (false: push 0x80C8 after a successful 0x80C6),
mavlinkSequence ("continuous" or "capture").
"""

import asyncio
import collections
import json
import logging
import os
import random
import struct
import time

from . import crypto, server, wire
from .control import command
from .dispatch import Reader, handles
from .store import CID_SIZE

try:  # the terminal table of the device family, when it is there
    from . import devices_family
except ImportError:  # pragma: no cover
    devices_family = None

log = logging.getLogger("cloudsim")

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAVLINK_CAPTURE = os.path.join(HERE, "testdata", "mavlink-capture.json")
VIDEO_CAPTURE = os.path.join(HERE, "testdata", "h265-rtp-capture.bin")

SUCCESS = 129
WATCH_OFFLINE, WATCH_NO_PERMISSION = 2, 3
VIDEO_NO_CHANNEL, VIDEO_NO_CAMERA, VIDEO_NO_PERMISSION = 3, 4, 5
AUTO_NO_CHANNEL, AUTO_NO_PERMISSION = 2, 3
REC_NO_CHANNEL, REC_NO_CAMERA, REC_NO_PERMISSION = 3, 4, 5
CAMERA_CONNECTED = 129
VIDEO_LOG_FRAMES = 30000  # 20 minutes at 25 frames per second
PARAM_LOG_SIZE = 100000  # PARAM_SET received, the latest kept
FRAME_LOG_SIZE = 100000  # MAVLink messages received, the latest kept
MSG_PARAM_SET = 23

DEFAULTS = {"mavlinkHz": 20, "videoPps": None, "videoFormat": 1, "videoCapture": None, "offlineAnswer": "8085",
            "recordingReplyLength": 41, "qualityNotice": False, "mavlinkSequence": "continuous"}

# MAVLink: CRC_EXTRA of the messages served; node-mavlink's values are in the capture.
# PARAM_SET (23) and MISSION_ITEM_INT (73) are taken and counted (a ground station's
# parameter and mission transfers), not answered.
CRC_EXTRA = {0: 50, 23: 168, 30: 39, 33: 104, 73: 38, 76: 152, 77: 143}
MSG_COMMAND_LONG, MSG_COMMAND_ACK = 76, 77
COMMAND_LONG_LEN = 33
MAV_RESULT_ACCEPTED = 0
TERMINAL_SYSID, TERMINAL_COMPID = 1, 1


# ---- MAVLink ---------------------------------------------------------------------

def x25_crc(data, crc=0xFFFF):
    """CRC-16/MCRF4XX, the checksum of MAVLink."""
    for b in data:
        tmp = b ^ (crc & 0xFF)
        tmp = (tmp ^ (tmp << 4)) & 0xFF
        crc = ((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4)) & 0xFFFF
    return crc


class MavFrame:
    __slots__ = ("version", "seq", "sysid", "compid", "msgid", "payload")

    def __init__(self, version, seq, sysid, compid, msgid, payload):
        self.version, self.seq, self.sysid, self.compid = version, seq, sysid, compid
        self.msgid, self.payload = msgid, payload


def parse_mavlink(data):
    """(frames, problems): the MAVLink frames in data, checked with CRC_EXTRA.
    Bytes before a start marker, frames of unknown messages and frames whose
    checksum fails are listed in problems and skipped."""
    frames, problems = [], []
    pos = 0
    while pos < len(data):
        magic = data[pos]
        if magic not in (0xFD, 0xFE):
            problems.append("byte %d: 0x%02x is no start marker" % (pos, magic))
            nxt = [i for i in (data.find(b"\xfd", pos + 1), data.find(b"\xfe", pos + 1)) if i >= 0]
            pos = min(nxt) if nxt else len(data)
            continue
        if magic == 0xFD:
            if pos + 10 > len(data):
                problems.append("byte %d: v2 header cut" % pos)
                break
            n, incompat, _compat, seq, sysid, compid = data[pos + 1:pos + 7]
            msgid = int.from_bytes(data[pos + 7:pos + 10], "little")
            head, end = 10, pos + 10 + n + 2 + (13 if incompat & 1 else 0)
        else:
            if pos + 6 > len(data):
                problems.append("byte %d: v1 header cut" % pos)
                break
            n, seq, sysid, compid, msgid = data[pos + 1:pos + 6]
            head, end = 6, pos + 6 + n + 2
        if end > len(data):
            problems.append("byte %d: frame of %d bytes cut at %d" % (pos, end - pos, len(data) - pos))
            break
        payload = data[pos + head:pos + head + n]
        crc_at = pos + head + n
        extra = CRC_EXTRA.get(msgid)
        if extra is None:
            problems.append("byte %d: message %d not served" % (pos, msgid))
        else:
            crc = x25_crc(data[pos + 1:crc_at] + bytes([extra]))
            if crc != int.from_bytes(data[crc_at:crc_at + 2], "little"):
                problems.append("byte %d: checksum of message %d fails" % (pos, msgid))
            else:
                frames.append(MavFrame(2 if magic == 0xFD else 1, seq, sysid, compid, msgid, payload))
        pos = end
    return frames, problems


def build_mavlink(version, seq, sysid, compid, msgid, payload):
    """One frame; v2 payloads lose their trailing zero bytes (at least one byte stays)."""
    if version == 2:
        while len(payload) > 1 and payload[-1] == 0:
            payload = payload[:-1]
        head = bytes([len(payload), 0, 0, seq & 0xFF, sysid, compid]) + msgid.to_bytes(3, "little")
        magic = b"\xfd"
    else:
        head = bytes([len(payload), seq & 0xFF, sysid, compid, msgid])
        magic = b"\xfe"
    crc = x25_crc(head + payload + bytes([CRC_EXTRA[msgid]]))
    return magic + head + payload + crc.to_bytes(2, "little")


def command_ack_for(frame, seq):
    """The COMMAND_ACK frame that answers a COMMAND_LONG frame."""
    p = frame.payload.ljust(COMMAND_LONG_LEN, b"\0")
    command_id = struct.unpack_from("<H", p, 28)[0]
    if frame.version == 1:
        payload = struct.pack("<HB", command_id, MAV_RESULT_ACCEPTED)
    else:
        payload = struct.pack("<HBBiBB", command_id, MAV_RESULT_ACCEPTED, 0, 0, frame.sysid, frame.compid)
    return build_mavlink(frame.version, seq, TERMINAL_SYSID, TERMINAL_COMPID, MSG_COMMAND_ACK, payload), command_id


def renumbered(frame, seq):
    """The frame with another sequence number and its checksum made again."""
    f = bytearray(frame)
    if f[0] == 0xFD:
        at, crc_at, msgid = 4, 10 + f[1], int.from_bytes(f[7:10], "little")
    else:
        at, crc_at, msgid = 2, 6 + f[1], f[5]
    f[at] = seq & 0xFF
    struct.pack_into("<H", f, crc_at, x25_crc(bytes(f[1:crc_at]) + bytes([CRC_EXTRA[msgid]])))
    return bytes(f)


# ---- sources ---------------------------------------------------------------------------

_sources = {}


def mavlink_source():
    if "mavlink" not in _sources:
        with open(MAVLINK_CAPTURE, "r", encoding="utf-8") as f:
            capture = json.load(f)
        _sources["mavlink"] = [bytes.fromhex(x["hex"]) for x in capture["downlink"]]
    return _sources["mavlink"]


def video_source(path=None):
    """(packets, RTP clock span of one loop) of a capture: records of a 2-byte
    big-endian length and an RTP packet."""
    path = path or VIDEO_CAPTURE
    key = ("video", path)
    if key not in _sources:
        packets = []
        with open(path, "rb") as f:
            data = f.read()
        pos = 0
        while pos + 2 <= len(data):
            n = int.from_bytes(data[pos:pos + 2], "big")
            packets.append(data[pos + 2:pos + 2 + n])
            pos += 2 + n
        stamps = [struct.unpack_from(">I", p, 4)[0] for p in packets]
        step = (stamps[-1] - stamps[0]) // max(1, len(set(stamps)) - 1)
        _sources[key] = (packets, (stamps[-1] - stamps[0] + step) & 0xFFFFFFFF)
    return _sources[key]


# ---- state ----------------------------------------------------------------------------------

class DataState:
    def __init__(self, sim):
        self.config = dict(DEFAULTS)
        section = sim.store.sections.get("dataStreams", {})
        if isinstance(section, dict):
            self.config.update(check_config(section))
        self.watches = {}   # (session id, cid) -> task
        self.videos = {}    # (session id, cid, channel) -> task
        self.mav_seq = {}   # cid -> next MAVLink sequence of the terminal
        self.mav_frame = {}  # (session id, cid) -> capture frame the stream sends next, once
        self.qualities = {}  # (session id, cid, channel) -> quality of a transmitting channel
        # (cid, channel or None for MAVLink) -> {"result", "watch", "times"}: opens to refuse
        self.refusals = {}
        # (stream kind, RTP time stamp, monotonic ns) of each video frame's
        # last packet as it went out; read by the command "video_send_log".
        self.video_log = collections.deque(maxlen=VIDEO_LOG_FRAMES)
        # (cid, sysid, compid, param_value, param_id) of each PARAM_SET a
        # terminal received, in order; read by the command "mavlink_params".
        self.param_log = collections.deque(maxlen=PARAM_LOG_SIZE)
        # (cid, sysid, compid, msgid) of every MAVLink message a terminal
        # received, in order; read by the command "mavlink_log".
        self.frame_log = collections.deque(maxlen=FRAME_LOG_SIZE)


def check_config(changes):
    out = {}
    for k, v in changes.items():
        if k not in DEFAULTS:
            raise ValueError("unknown data stream setting %r" % k)
        if k in ("videoPps", "videoCapture") and v is None:
            out[k] = v
            continue
        if k == "videoCapture":
            if not isinstance(v, str) or not os.path.isfile(v):
                raise ValueError("videoCapture: the path of a capture file")
            try:
                packets, _ = video_source(v)
            except (OSError, struct.error) as e:
                raise ValueError("videoCapture: %s" % e)
            if not packets or any(len(p) < 12 for p in packets):
                raise ValueError("videoCapture: no RTP packets in %s" % v)
        if k in ("mavlinkHz", "videoPps") and not (isinstance(v, (int, float)) and 0 < v <= 5000):
            raise ValueError("%s: 0 < rate <= 5000" % k)
        if k == "videoFormat" and not (isinstance(v, int) and 0 <= v <= 255):
            raise ValueError("videoFormat: 0..255")
        if k == "offlineAnswer" and v not in ("8085", "result"):
            raise ValueError("offlineAnswer: \"8085\" or \"result\"")
        if k == "recordingReplyLength" and v not in (33, 41, 51):
            raise ValueError("recordingReplyLength: 33, 41 or 51")
        if k == "qualityNotice":
            v = bool(v)
        if k == "mavlinkSequence" and v not in ("continuous", "capture"):
            raise ValueError("mavlinkSequence: \"continuous\" or \"capture\"")
        out[k] = v
    return out


def state(sim):
    st = getattr(sim, "data_state", None)
    if st is None:
        st = sim.data_state = DataState(sim)
    return st


class TerminalView:
    """What this family needs of a terminal: owner account, online, camera channels."""

    def __init__(self, cid, owner, online, cameras):
        self.cid, self.owner, self.online, self.cameras = cid, owner, online, cameras


def find_terminal(sim, cid):
    cid = bytes(cid)
    if devices_family is not None:
        t = devices_family.devices(sim).find(cid)
        if t is None:
            return None
        return TerminalView(t.cid, t.owner, t.online, {c.channel: c.state for c in t.cameras})
    for d in sim.store.sections.get("terminals", []):
        if isinstance(d, dict) and str(d.get("cid", "")).encode("latin-1", "replace") == cid:
            owner = sim.store.find(str(d["owner"])) if d.get("owner") is not None else None
            cams = {int(c.get("channel", 0)): int(c.get("state", CAMERA_CONNECTED)) for c in d.get("cameras", [])}
            return TerminalView(cid, owner, bool(d.get("online", False)), cams)
    return None


# ---- sending ------------------------------------------------------------------------------

def send_stream(sim, session, msg_id, body, sent_at=None, held=None):
    """A datagram to the session's UDP endpoint without an event-log entry.
    False when the session has no usable endpoint now. With a list sent_at,
    the monotonic clock (ns) just before the datagram went out is appended
    to it (not for a delayed one). With a list held, a datagram that would
    go out now is sealed and appended to it as (transport, data, addr)
    instead, for the caller to send."""
    addr = session.udp_addr
    udp = sim.udp
    peer = udp.peers.get(addr) if addr is not None else None
    if peer is None or not peer.logged_in:
        return False
    if peer.keys.sealed >= sim.faults["key_limit"]:
        udp.send(addr, peer.keys, msg_id, body)  # logs and forgets the binding
        return False
    serial, flag_a = sim.reply_words(None)
    data = crypto.seal(peer.keys, wire.UDP_IDENT, msg_id, serial, flag_a, 0, body)
    transport = udp.foreign if sim.faults["udp_foreign_port"] and udp.foreign else udp.transport
    copies = 1 + _duplicate(sim)
    for n in range(copies):
        if _lost(sim):
            sim.counters["stream_lost"] += 1
            continue
        delay = sim.faults["delay_ms"] + (sim.faults["stream_duplicate_delay_ms"] if n else _held_ms(sim))
        if delay:
            asyncio.get_running_loop().call_later(delay / 1000.0, transport.sendto, data, addr)
        elif held is not None:
            held.append((transport, data, addr))
        else:
            if sent_at is not None:
                sent_at.append(time.monotonic_ns())
            transport.sendto(data, addr)
    return True


def _held_ms(sim):
    """How long the path holds this stream datagram back (fault stream_hold:
    that share of the datagrams, each by stream_hold_min_ms to
    stream_hold_max_ms, evenly; the copy apart), on a generator of fixed
    seed: the later datagrams overtake it, as on a path that reorders."""
    share = sim.faults["stream_hold"]
    if not share:
        return 0
    rng = getattr(sim, "stream_hold_random", None)
    if rng is None:
        rng = sim.stream_hold_random = random.Random(7919)
    if rng.random() * 100 >= share:
        return 0
    sim.counters["stream_held"] += 1
    low = sim.faults["stream_hold_min_ms"]
    return rng.uniform(low, max(low, sim.faults["stream_hold_max_ms"]))


def _lost(sim):
    """Whether the path loses this send of a stream datagram (fault
    stream_loss): each send, a copy apart, with the share as its chance, on
    a generator of fixed seed, so that a run can be repeated and the losses
    of a datagram and of its copy are independent, as on a lossy path."""
    share = sim.faults["stream_loss"]
    if not share:
        return False
    rng = getattr(sim, "stream_loss_random", None)
    if rng is None:
        rng = sim.stream_loss_random = random.Random(4341)
    return rng.random() * 100 < share


def _duplicate(sim):
    """Whether this stream datagram goes out twice (fault stream_duplicate).
    The share is spread evenly: n datagrams in a row carry n * share / 100
    copies, give or take one. A copy is byte for byte the datagram, as a
    network that duplicates delivers it, stream_duplicate_delay_ms after it
    (as a path that holds one of the two up)."""
    share = sim.faults["stream_duplicate"]
    if not share:
        return False
    n = sim.counters["stream_datagrams"]
    sim.counters["stream_datagrams"] = n + 1
    if (n + 1) * share // 100 == n * share // 100:
        return False
    sim.counters["stream_duplicated"] += 1
    return True


def session_alive(session, account):
    return not session.closed and session.account is account


async def _paced(rate_of, send_one, alive):
    """Calls send_one at rate_of() per second (batched on a 10 ms tick) while alive()."""
    loop = asyncio.get_running_loop()
    due = 0.0
    last = loop.time()
    while alive():
        await asyncio.sleep(0.01)
        now = loop.time()
        due = min(due + (now - last) * rate_of(), 1000.0)
        last = now
        while due >= 1.0 and alive():
            due -= 1.0
            send_one()


async def mavlink_stream(sim, session, account, cid):
    st = state(sim)
    frames = mavlink_source()
    i = 0

    def one():
        nonlocal i
        i = st.mav_frame.pop((session.sid, cid), i)
        frame = frames[i % len(frames)]
        i += 1
        if st.config["mavlinkSequence"] == "continuous":
            # The terminal's autopilot counts every frame it sends (these and
            # its COMMAND_ACKs) in one running sequence, as a device does.
            seq = st.mav_seq.get(cid, 0)
            st.mav_seq[cid] = (seq + 1) & 0xFF
            frame = renumbered(frame, seq)
        if send_stream(sim, session, 0x80C0, wire.timestamp_bytes() + cid + struct.pack(">H", len(frame)) + frame):
            sim.counters["mavlink_sent"] += 1

    try:
        await _paced(lambda: st.config["mavlinkHz"], one, lambda: session_alive(session, account))
    finally:
        _forget(st.watches, (session.sid, cid))
        log.info("session %d: MAVLink of %s stopped after %d frames", session.sid, cid.decode("latin-1"), i)


async def replay_video(sim, send_packet, alive, log_kind=None, count=None):
    """Replays the video capture while alive(): send_packet(packet) for each
    RTP packet, its sequence number and time stamp run on across loops, each
    frame's packets together at the frame's time by its RTP time stamp (the
    capture's own rate), or at videoPps packets per second when that is set.
    send_packet answers the monotonic clock (ns) just before the packet went
    out, or None when it did not go out; with log_kind, each frame's last
    packet (marker bit) that went out is noted in the video send log. With a
    list count, count[0] is the number of packets handed to send_packet."""
    st = state(sim)
    packets, span = video_source(st.config["videoCapture"])
    first_stamp = struct.unpack_from(">I", packets[0], 4)[0]
    i = 0

    def one():
        nonlocal i
        loop_no, k = divmod(i, len(packets))
        p = bytearray(packets[k])
        struct.pack_into(">H", p, 2, i & 0xFFFF)
        stamp = (struct.unpack_from(">I", p, 4)[0] + loop_no * span) & 0xFFFFFFFF
        struct.pack_into(">I", p, 4, stamp)
        i += 1
        if count is not None:
            count[0] = i
        sent_ns = send_packet(bytes(p))
        if log_kind is not None and sent_ns is not None and p[1] & 0x80:
            st.video_log.append((log_kind, stamp, sent_ns))

    def due(n):
        """Seconds from the start at which packet n is due at the capture's rate."""
        loop_no, k = divmod(n, len(packets))
        stamp = struct.unpack_from(">I", packets[k], 4)[0]
        return (((stamp - first_stamp) & 0xFFFFFFFF) + loop_no * span) / 90000.0

    def by_rate():
        return st.config["videoPps"] is not None

    loop = asyncio.get_running_loop()
    while alive():
        if by_rate():
            await _paced(lambda: st.config["videoPps"] or 1, one, lambda: alive() and by_rate())
            continue
        # The capture's own rate: a frame's packets share its time stamp
        # and go out together at the frame's time.
        start = loop.time() - due(i)
        while alive() and not by_rate():
            while due(i) <= loop.time() - start:
                one()
            await asyncio.sleep(max(0.001, due(i) - (loop.time() - start)))


async def video_stream(sim, session, account, cid, channel):
    st = state(sim)
    sent = [0]

    def send_packet(p):
        body = (wire.timestamp_bytes() + cid + bytes([channel, st.config["videoFormat"]]) +
                struct.pack(">H", len(p)) + p)
        stamps = []
        if send_stream(sim, session, 0x80C1, body, stamps):
            sim.counters["video_sent"] += 1
            return stamps[0] if stamps else None
        return None

    def alive():
        return session_alive(session, account)

    try:
        await replay_video(sim, send_packet, alive, "channel", sent)
    finally:
        if _forget(st.videos, (session.sid, cid, channel)):
            st.qualities.pop((session.sid, cid, channel), None)
        log.info("session %d: video of %s channel %d stopped after %d packets", session.sid,
                 cid.decode("latin-1"), channel, sent[0])


def _forget(table, key):
    """Drops the entry of the stream task now ending, unless a new task of the
    same stream has taken its place (a close and a reopen in quick succession)."""
    if table.get(key) is asyncio.current_task():
        del table[key]
        return True
    return False


def _start(table, key, factory):
    if key not in table:
        table[key] = asyncio.get_running_loop().create_task(factory())


def _stop(table, key):
    task = table.pop(key, None)
    if task is not None:
        task.cancel()


@command("mavlink_sequence")
def _mavlink_sequence(sim, args, conn):
    """Where a terminal's MAVLink stands: {"cid", "next" (the number its
    running count gives next, 0..255), "frame" (the capture frame its running
    streams send next)}; either may be left out. Answers {"next": n}."""
    st = state(sim)
    cid = str(args["cid"]).encode("latin-1")
    if "next" in args:
        n = args["next"]
        if isinstance(n, bool) or not isinstance(n, int) or not 0 <= n <= 255:
            raise ValueError("next: 0..255")
        st.mav_seq[cid] = n
    if "frame" in args:
        f = args["frame"]
        if isinstance(f, bool) or not isinstance(f, int) or f < 0:
            raise ValueError("frame: a number >= 0")
        for (sid, watched) in st.watches:
            if watched == cid:
                st.mav_frame[(sid, cid)] = f
    return {"next": st.mav_seq.get(cid, 0)}


@command("mavlink_params")
def _mavlink_params(sim, args, conn):
    """The PARAM_SET a terminal received, in the order they came: {"cid"
    (absent: every terminal), "clear" (false: forget them after the answer)}.
    Answers {"params": [[sysid, compid, param_value, param_id], ...]}."""
    st = state(sim)
    cid = str(args["cid"]).encode("latin-1") if "cid" in args else None
    params = [[s, c, v, n] for (t, s, c, v, n) in st.param_log if cid is None or t == cid]
    if args.get("clear"):
        st.param_log.clear()
    return {"params": params}


@command("mavlink_log")
def _mavlink_log(sim, args, conn):
    """Every MAVLink message a terminal received, in the order they came:
    {"cid" (absent: every terminal), "clear" (false: forget them after the
    answer)}. Answers {"frames": [[sysid, compid, msgid], ...]}."""
    st = state(sim)
    cid = str(args["cid"]).encode("latin-1") if "cid" in args else None
    frames = [[s, c, m] for (t, s, c, m) in st.frame_log if cid is None or t == cid]
    if args.get("clear"):
        st.frame_log.clear()
    return {"frames": frames}


# ---- TCP requests ------------------------------------------------------------------------------

def _head(r):
    r.u64()
    return r.take(CID_SIZE)


def _check_terminal(req, cid, no_permission, reply_id, reply_body):
    """The terminal when the session may use it now; otherwise the refusal
    is sent (no permission, or 0x8085 / the offline result) and None returned."""
    t = find_terminal(req.sim, cid)
    if t is None or t.owner is None or t.owner is not req.session.account:
        req.reply(reply_id, reply_body(no_permission))
        return None
    if not t.online:
        if state(req.sim).config["offlineAnswer"] == "8085":
            req.reply(0x8085, wire.timestamp_bytes() + cid + struct.pack(">H", req.header.msg_id))
        else:
            req.reply(reply_id, reply_body(WATCH_OFFLINE if reply_id == 0x80C1 else 1))
        return None
    return t


def _stream_event(sim, session, stream, what, cid, channel=None, quality=None, result=SUCCESS):
    fields = {"stream": stream, "what": what, "session": session.sid, "cid": cid.decode("latin-1"), "result": result}
    if channel is not None:
        fields["channel"] = channel
    if quality is not None:
        fields["quality"] = quality
    sim.events.add("stream", **fields)


def _take_refusal(st, cid, channel):
    """The refusal set for an open of this stream, counting it down; None when none."""
    key = (bytes(cid), channel)
    refusal = st.refusals.get(key)
    if refusal is None:
        return None
    if refusal["times"] is not None:
        refusal["times"] -= 1
        if refusal["times"] <= 0:
            del st.refusals[key]
    return refusal


@handles("tcp", 0x00C1)
def watch_terminal(req):
    """timestamp | CID | watch (1) -> 0x80C1: timestamp | CID | watch | result."""
    r = Reader(req.body)
    cid = _head(r)
    watch = r.u8()
    r.done()
    st = state(req.sim)

    def body(result, watch_flag=watch):
        return wire.timestamp_bytes() + cid + bytes([watch_flag, result])

    if _check_terminal(req, cid, WATCH_NO_PERMISSION, 0x80C1, body) is None:
        return
    key = (req.session.sid, cid)
    session, account = req.session, req.session.account
    if watch:
        refusal = _take_refusal(st, cid, None)
        if refusal is not None:
            log.info("session %d: the data of %s refused (%d) as set", session.sid, cid.decode("latin-1"),
                     refusal["result"])
            _stream_event(req.sim, session, "mavlink", "refused", cid, result=refusal["result"])
            req.reply(0x80C1, body(refusal["result"], refusal["watch"]))
            return
        if key not in st.watches:
            _stream_event(req.sim, session, "mavlink", "open", cid)
        _start(st.watches, key, lambda: mavlink_stream(req.sim, session, account, cid))
    else:
        if key in st.watches:
            _stream_event(req.sim, session, "mavlink", "close", cid)
        _stop(st.watches, key)
    log.info("session %d: %s the data of %s", session.sid, "watches" if watch else "stops watching",
             cid.decode("latin-1"))
    req.reply(0x80C1, body(SUCCESS))


@handles("tcp", 0x00C6)
def video_transmission(req):
    """timestamp | CID | channel | transport | quality -> 0x80C6 echoing them with a result."""
    r = Reader(req.body)
    cid = _head(r)
    channel, transport, quality = r.u8(), r.u8(), r.u8()
    r.done()
    st = state(req.sim)

    def body(result, transport_flag=transport):
        return wire.timestamp_bytes() + cid + bytes([channel, transport_flag, quality, result])

    t = _check_terminal(req, cid, VIDEO_NO_PERMISSION, 0x80C6, body)
    if t is None:
        return
    if channel not in t.cameras:
        req.reply(0x80C6, body(VIDEO_NO_CHANNEL))
        return
    if transport and t.cameras[channel] != CAMERA_CONNECTED:
        req.reply(0x80C6, body(VIDEO_NO_CAMERA))
        return
    key = (req.session.sid, cid, channel)
    session, account = req.session, req.session.account
    if transport:
        running = key in st.videos
        refusal = None if running else _take_refusal(st, cid, channel)
        if refusal is not None:
            log.info("session %d: video of %s channel %d refused (%d) as set", session.sid,
                     cid.decode("latin-1"), channel, refusal["result"])
            _stream_event(req.sim, session, "video", "refused", cid, channel, quality, refusal["result"])
            req.reply(0x80C6, body(refusal["result"], refusal["watch"]))
            return
        if not running:
            _stream_event(req.sim, session, "video", "open", cid, channel, quality)
        elif st.qualities.get(key) != quality:
            _stream_event(req.sim, session, "video", "quality", cid, channel, quality)
        st.qualities[key] = quality
        _start(st.videos, key, lambda: video_stream(req.sim, session, account, cid, channel))
    else:
        if key in st.videos:
            _stream_event(req.sim, session, "video", "close", cid, channel, quality)
        _stop(st.videos, key)
        st.qualities.pop(key, None)
    log.info("session %d: video of %s channel %d %s (quality %d)", session.sid, cid.decode("latin-1"), channel,
             "on" if transport else "off", quality)
    req.reply(0x80C6, body(SUCCESS))
    if st.config["qualityNotice"]:
        req.push(0x80C8, wire.timestamp_bytes() + cid + bytes([channel, quality]))


@handles("tcp", 0x00C7)
def recording(req):
    """timestamp | CID | channel | record | format | quality -> 0x80C7 of 33, 41 or 51 bytes
    (41 and 51 carry the recording's duration in ms at byte 33)."""
    r = Reader(req.body)
    cid = _head(r)
    channel, record, fmt, quality = r.u8(), r.u8(), r.u8(), r.u8()
    r.done()
    length = state(req.sim).config["recordingReplyLength"]

    def body(result, duration=0):
        out = wire.timestamp_bytes() + cid + bytes([channel, record, fmt, quality, result])
        if length >= 41:
            out += struct.pack(">Q", duration)
        return out + bytes(length - len(out))

    t = _check_terminal(req, cid, REC_NO_PERMISSION, 0x80C7, body)
    if t is None:
        return
    if channel not in t.cameras:
        req.reply(0x80C7, body(REC_NO_CHANNEL))
        return
    req.reply(0x80C7, body(SUCCESS, 0 if record else 60000))


@handles("tcp", 0x00C2)
def auto_recording(req):
    """timestamp | CID | channel | record | format | quality | condition -> 0x80C2 echoing them."""
    r = Reader(req.body)
    cid = _head(r)
    fields = r.take(5)
    r.done()
    channel = fields[0]

    def body(result):
        return wire.timestamp_bytes() + cid + fields + bytes([result])

    t = _check_terminal(req, cid, AUTO_NO_PERMISSION, 0x80C2, body)
    if t is None:
        return
    req.reply(0x80C2, body(SUCCESS if channel in t.cameras else AUTO_NO_CHANNEL))


# ---- MAVLink to a terminal -----------------------------------------------------------------------

@handles("udp", 0x00C0)
def mavlink_to_terminal(req):
    """timestamp | CID | n (2) | MAVLink (n). COMMAND_LONG -> COMMAND_ACK as 0x80C0."""
    sim = req.sim
    if req.peer is None or not req.peer.logged_in:
        log.warning("udp %s:%d: MAVLink before the UDP sign-in dropped", req.addr[0], req.addr[1])
        return
    r = Reader(req.body)
    cid = _head(r)
    n = r.u16()
    data = r.take(n)
    r.done()
    t = find_terminal(sim, cid)
    if t is None or t.owner is None or t.owner is not req.session.account:
        log.warning("session %d: MAVLink for %r, a terminal of another account, dropped", req.session.sid, cid)
        return
    frames, problems = parse_mavlink(data)
    sim.counters["mavlink_received"] += len(frames)
    for p in problems:
        log.warning("session %d: MAVLink for %s: %s", req.session.sid, cid.decode("latin-1"), p)
    st = state(sim)
    for f in frames:
        log.debug("session %d: MAVLink v%d message %d from %d/%d for %s", req.session.sid, f.version, f.msgid,
                 f.sysid, f.compid, cid.decode("latin-1"))
        st.frame_log.append((cid, f.sysid, f.compid, f.msgid))
        if f.msgid == MSG_PARAM_SET:
            # param_value leads the payload (a v2 payload cut short reads as zeros).
            # param_id (16 bytes, NUL-padded) follows the targets.
            value, = struct.unpack("<f", f.payload[:4].ljust(4, b"\0"))
            name = f.payload[6:22].split(b"\0", 1)[0].decode("latin-1")
            st.param_log.append((cid, f.sysid, f.compid, value, name))
        if f.msgid != MSG_COMMAND_LONG:
            continue
        seq = st.mav_seq.get(cid, 0)
        st.mav_seq[cid] = (seq + 1) & 0xFF
        ack, command_id = command_ack_for(f, seq)
        sim.counters["command_acks"] += 1
        sim.events.add("mavlink", session=req.session.sid, cid=cid.decode("latin-1"), command=command_id,
                       ack=ack.hex(), arrived=req.arrived)
        req.push(0x80C0, wire.timestamp_bytes() + cid + struct.pack(">H", len(ack)) + ack)


def _mavlink_after_end(sim, body, read_late):
    """MAVLink to a terminal from an endpoint whose session has ended, never
    served: its messages are counted as "mavlink_read_after_end" when they
    reached the socket while the session stood (the simulator read them
    late), else as "mavlink_arrived_after_end"."""
    r = Reader(body)
    try:
        _head(r)
        data = r.take(r.u16())
    except ValueError:
        return
    frames, _ = parse_mavlink(data)
    sim.counters["mavlink_read_after_end" if read_late else "mavlink_arrived_after_end"] += len(frames)


server.AFTER_END_HOOKS[0x00C0] = _mavlink_after_end


# ---- control -------------------------------------------------------------------------------------------

@command("data_config")
def _data_config(sim, args, conn):
    """{"set": {name: value}}: changes the stream settings; answers all of them."""
    st = state(sim)
    st.config.update(check_config(args.get("set", {})))
    return {"config": dict(st.config)}


@command("data_streams")
def _data_streams(sim, args, conn):
    """The running streams and the stream counters."""
    st = state(sim)
    return {"watches": [{"session": s, "cid": c.decode("latin-1")} for s, c in st.watches],
            "videos": [{"session": s, "cid": c.decode("latin-1"), "channel": ch,
                        "quality": st.qualities.get((s, c, ch), 0)} for s, c, ch in st.videos],
            "counters": {k: sim.counters[k] for k in ("mavlink_sent", "video_sent", "mavlink_received",
                                                      "command_acks", "stream_duplicated", "stream_held",
                                                      "stream_lost",
                                                      "mavlink_read_after_end",
                                                      "mavlink_arrived_after_end")}}


def _stream_key(args):
    cid = str(args.get("cid", "")).encode("latin-1")
    if len(cid) != CID_SIZE:
        raise ValueError("cid: %d characters" % CID_SIZE)
    channel = args.get("channel")
    if channel is not None and not (isinstance(channel, int) and 0 <= channel <= 255):
        raise ValueError("channel: 0..255, or absent for the MAVLink data")
    return cid, channel


@command("refuse_stream")
def _refuse_stream(sim, args, conn):
    """{"cid", "channel" (absent: the terminal's MAVLink data), "result" (3), "watchFlag" (false),
    "times" (absent: until cleared)}: the next opens of that stream are refused with that result,
    the answer's watch / transport byte set to watchFlag. {"cid", "channel", "clear": true} ends it."""
    st = state(sim)
    key = _stream_key(args)
    if args.get("clear"):
        st.refusals.pop(key, None)
        return {"refusals": len(st.refusals)}
    result = args.get("result", WATCH_NO_PERMISSION)
    if not (isinstance(result, int) and 0 <= result <= 127):
        raise ValueError("result: a refusal, 0..127")
    times = args.get("times")
    if times is not None and not (isinstance(times, int) and times > 0):
        raise ValueError("times: a positive count, or absent")
    st.refusals[key] = {"result": result, "watch": 1 if args.get("watchFlag") else 0, "times": times}
    return {"refusals": len(st.refusals)}


@command("drop_stream")
def _drop_stream(sim, args, conn):
    """{"cid", "channel" (absent: the MAVLink data), "notify" (true), "result" (3)}: the cloud ends
    the running stream of every session that has it; with notify the session is told by an
    unsolicited refusal (0x80C1 / 0x80C6 with the watch / transport byte 0), without it the data
    just stops."""
    st = state(sim)
    cid, channel = _stream_key(args)
    notify = args.get("notify", True)
    result = args.get("result", WATCH_NO_PERMISSION)
    dropped = []
    table = st.watches if channel is None else st.videos
    for key in [k for k in table if k[1] == cid and (channel is None or k[2] == channel)]:
        session = sim.sessions.get(key[0])
        quality = st.qualities.get(key, 0)
        _stop(table, key)
        st.qualities.pop(key, None)
        dropped.append(key[0])
        if session is None:
            continue
        _stream_event(sim, session, "mavlink" if channel is None else "video", "dropped", cid, channel,
                      None if channel is None else quality, result)
        if notify:
            if channel is None:
                session.send(0x80C1, wire.timestamp_bytes() + cid + bytes([0, result]))
            else:
                session.send(0x80C6, wire.timestamp_bytes() + cid + bytes([channel, 0, quality, result]))
    return {"dropped": dropped}
