#!/usr/bin/env python3
"""Captures the H.265 RTP packets that the simulator streams as camera video.

ffmpeg encodes a short generated clip with libx265 and sends it with its own
RTP muxer (-f rtp) to a loopback UDP socket of this script; the packets are
written, in arrival order, as records of a 2-byte big-endian length and the
packet:

    python3 make_h265_rtp_capture.py [h265-rtp-capture.bin]

The capture is checked in, so that neither the simulator nor the tests need
ffmpeg at run time.
"""

import socket
import struct
import subprocess
import sys
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "h265-rtp-capture.bin")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.settimeout(5.0)
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re",
           "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
           "-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency",
           "-x265-params", "keyint=30:min-keyint=30:log-level=error", "-b:v", "400k",
           "-payload_type", "96", "-ssrc", "305419896",
           "-f", "rtp", "-pkt_size", "1200", "rtp://127.0.0.1:%d" % port]
    proc = subprocess.Popen(cmd)
    packets = []
    try:
        while True:
            try:
                data, _ = sock.recvfrom(65536)
            except socket.timeout:
                break
            packets.append(data)
            if proc.poll() is not None:
                sock.settimeout(0.5)
    finally:
        proc.wait()
    if proc.returncode != 0 or not packets:
        sys.exit("ffmpeg failed (exit %s, %d packets)" % (proc.returncode, len(packets)))
    seqs = [struct.unpack(">H", p[2:4])[0] for p in packets]
    gaps = sum(1 for a, b in zip(seqs, seqs[1:]) if (a + 1) & 0xFFFF != b)
    if gaps:
        sys.exit("%d sequence gaps in the capture: capture again" % gaps)
    with open(out, "wb") as f:
        for p in packets:
            f.write(struct.pack(">H", len(p)) + p)
    print("%d packets, %d bytes, largest %d, into %s" % (
        len(packets), sum(map(len, packets)), max(map(len, packets)), out))


if __name__ == "__main__":
    main()
