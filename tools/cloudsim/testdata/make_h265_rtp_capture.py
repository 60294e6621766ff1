#!/usr/bin/env python3
"""Captures the H.265 RTP packets that the simulator streams as camera video.

ffmpeg encodes a short generated clip with libx265 and sends it with its own
RTP muxer (-f rtp) to a loopback UDP socket of this script; the packets are
written, in arrival order, as records of a 2-byte big-endian length and the
packet:

    python3 make_h265_rtp_capture.py [h265-rtp-capture.bin]

The capture is checked in, so that neither the simulator nor the tests need
ffmpeg at run time. The options make other streams for the simulator's
videoCapture setting (the benchmarks make them when they run), e.g. 8 Mbit/s
of 720p at 25 frames per second with a key frame each second, from the
encoder's second key frame on:

    python3 make_h265_rtp_capture.py --size 1280x720 --rate 25 --seconds 4 --skip 1 \
        --bitrate 8M --keyint 25 --noise --pkt-size 1400 out.bin
"""

import argparse
import socket
import struct
import subprocess
import sys
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description="Capture H.265 RTP packets of a generated clip.")
    parser.add_argument("out", nargs="?", default=os.path.join(HERE, "h265-rtp-capture.bin"))
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--rate", type=int, default=30, help="frames per second")
    parser.add_argument("--seconds", type=float, default=2)
    parser.add_argument("--bitrate", default="400k")
    parser.add_argument("--keyint", type=int, default=30, help="frames between key frames")
    parser.add_argument("--pkt-size", type=int, default=1200, help="largest RTP packet")
    parser.add_argument("--skip", type=float, default=0,
                        help="seconds encoded first and left out of the capture: libx265's rate control "
                             "starts with frames many times the stream's size, which a looped capture would "
                             "repeat at every loop (a multiple of the key frame interval keeps the capture "
                             "starting at a key frame)")
    parser.add_argument("--noise", action="store_true",
                        help="grain over the test pattern, so that the encoder reaches high bit rates")
    args = parser.parse_args()
    out = args.out
    source = "testsrc2=size=%s:rate=%d:duration=%s" % (args.size, args.rate, args.seconds + args.skip)
    if args.noise:
        source += ",noise=alls=40:allf=t"
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    # ffmpeg's start (and libx265's) may take a while on a busy machine.
    sock.settimeout(60.0)
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re",
           "-f", "lavfi", "-i", source,
           "-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency",
           "-x265-params", "keyint=%d:min-keyint=%d:log-level=error" % (args.keyint, args.keyint),
           "-b:v", args.bitrate,
           "-payload_type", "96", "-ssrc", "305419896",
           "-f", "rtp", "-pkt_size", str(args.pkt_size), "rtp://127.0.0.1:%d" % port]
    proc = subprocess.Popen(cmd)
    packets = []
    try:
        while True:
            try:
                data, _ = sock.recvfrom(65536)
            except socket.timeout:
                break
            packets.append(data)
            sock.settimeout(5.0)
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
    if args.skip > 0:
        first = struct.unpack(">I", packets[0][4:8])[0]
        skipped = int(round(args.skip * 90000))
        packets = [p for p in packets if (struct.unpack(">I", p[4:8])[0] - first) & 0xFFFFFFFF >= skipped]
        if not packets:
            sys.exit("--skip leaves no packets")
    with open(out, "wb") as f:
        for p in packets:
            f.write(struct.pack(">H", len(p)) + p)
    print("%d packets, %d bytes, largest %d, into %s" % (
        len(packets), sum(map(len, packets)), max(map(len, packets)), out))


if __name__ == "__main__":
    main()
