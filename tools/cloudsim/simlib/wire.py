"""Frame layout shared by both links.

    0      2      4      6      8      10     12        12+n   14+n  16+n
    +------+------+------+------+------+------+---...---+------+------+
    | ident|length|  id  |serial|flagA |flagB |  body   | check| 0D0A |
    +------+------+------+------+------+------+---...---+------+------+

ident is CA11 on TCP and CA12 on UDP; length counts the whole frame. The
check word is CRC-16/XMODEM over bytes 2 .. end of body (as sent, so over the
ciphertext and tag of a protected frame). All words are big-endian.
"""

import binascii
import struct
import time

TCP_IDENT = 0xCA11
UDP_IDENT = 0xCA12
HEADER_SIZE = 12
TRAILER_SIZE = 4
MIN_FRAME = HEADER_SIZE + TRAILER_SIZE
TAG_SIZE = 16
MAX_PLAIN_BODY = 2048
# The largest frame either side may produce: a 2048-byte body, sealed.
MAX_FRAME = HEADER_SIZE + MAX_PLAIN_BODY + TAG_SIZE + TRAILER_SIZE
END_MARKER = b"\x0d\x0a"


def _crc_table():
    table = []
    for i in range(256):
        crc = i << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
        table.append(crc & 0xFFFF)
    return table


_CRC_TABLE = _crc_table()


def crc16_xmodem_table(data):
    """CRC-16/XMODEM a byte at a time: the definition crc16_xmodem is checked against."""
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFF) ^ _CRC_TABLE[((crc >> 8) ^ b) & 0xFF]
    return crc


def crc16_xmodem(data):
    # Every frame either way is checked or summed: in C, as the loop above
    # costs about a millisecond for a video datagram on a busy machine, and
    # the simulator serves a link of a thousand frames a second and more.
    return binascii.crc_hqx(data, 0)


def is_protected(msg_id, flag_b=0):
    """Ids with bit 0x0080 travel encrypted; flag B bit 0x0002 would too."""
    return bool(msg_id & 0x0080) or bool(flag_b & 0x0002)


def now_ms():
    return int(time.time() * 1000)


def timestamp_bytes(ms=None):
    return struct.pack(">Q", now_ms() if ms is None else ms)


class Header:
    __slots__ = ("ident", "length", "msg_id", "serial", "flag_a", "flag_b")

    def __init__(self, ident, length, msg_id, serial, flag_a, flag_b):
        self.ident = ident
        self.length = length
        self.msg_id = msg_id
        self.serial = serial
        self.flag_a = flag_a
        self.flag_b = flag_b

    @classmethod
    def parse(cls, frame):
        return cls(*struct.unpack_from(">6H", frame, 0))

    def pack(self):
        return struct.pack(">6H", self.ident, self.length, self.msg_id, self.serial,
                           self.flag_a, self.flag_b)


def assemble(ident, msg_id, serial, flag_a, flag_b, wire_body):
    """Header + body as it goes on the wire, with length word and check word."""
    length = HEADER_SIZE + len(wire_body) + TRAILER_SIZE
    head = struct.pack(">6H", ident, length, msg_id, serial, flag_a, flag_b)
    crc = crc16_xmodem(head[2:] + wire_body)
    return head + wire_body + struct.pack(">H", crc) + END_MARKER


class FrameError(Exception):
    pass


def check_frame(frame, ident):
    """Structural checks of one received frame; returns (header, crc_ok)."""
    if len(frame) < MIN_FRAME:
        raise FrameError("frame of %d bytes is shorter than 16" % len(frame))
    header = Header.parse(frame)
    if header.ident != ident:
        raise FrameError("protocol identifier 0x%04x" % header.ident)
    if header.length != len(frame):
        raise FrameError("length word %d for a frame of %d bytes" % (header.length, len(frame)))
    if frame[-2:] != END_MARKER:
        raise FrameError("end marker %s" % frame[-2:].hex())
    (check,) = struct.unpack_from(">H", frame, len(frame) - 4)
    crc_ok = crc16_xmodem(frame[2:-4]) == check
    return header, crc_ok


class StreamSplitter:
    """Cuts the TCP byte stream into frames.

    Resynchronises byte by byte on CA 11; a length word below 16 or above the
    largest frame, or a frame without its end marker, costs only its first
    byte, so that the scan can find a frame that starts inside it.
    """

    def __init__(self, ident=TCP_IDENT, max_frame=MAX_FRAME + 64):
        self._buf = bytearray()
        self._magic = struct.pack(">H", ident)
        self._max = max_frame
        self.dropped_bytes = 0

    def feed(self, data):
        self._buf += data
        frames = []
        while True:
            start = self._buf.find(self._magic)
            if start < 0:
                keep = 1 if self._buf[-1:] == self._magic[:1] else 0
                self.dropped_bytes += len(self._buf) - keep
                del self._buf[:len(self._buf) - keep]
                break
            if start:
                self.dropped_bytes += start
                del self._buf[:start]
            if len(self._buf) < 4:
                break
            (length,) = struct.unpack_from(">H", self._buf, 2)
            if length < MIN_FRAME or length > self._max:
                self.dropped_bytes += 1
                del self._buf[:1]
                continue
            if len(self._buf) < length:
                break
            if self._buf[length - 2:length] != END_MARKER:
                self.dropped_bytes += 1
                del self._buf[:1]
                continue
            frames.append(bytes(self._buf[:length]))
            del self._buf[:length]
        return frames
