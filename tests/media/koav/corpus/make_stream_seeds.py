#!/usr/bin/env python3
"""Writes the seed corpus of the koav_stream fuzz target (run from this folder).

Each seed is a byte of codec and piece size, a byte of mode (whole-frame
pieces, time stamps, parser alone: see fuzz_stream.cpp) and a short
elementary stream encoded by ffmpeg: four frames of 64x48, in the profiles
and stream shapes a device may send (B-frames, delimiters, several slices,
10-bit, 4:2:2 and 4:4:4, interlaced H.264, CAVLC), so that the parser and the
decoder start from every kind of picture and every mode.
"""
import os
import subprocess
import tempfile

CLIPS = [
    # name, encoder, arguments, piece code, mode (1 whole frames, 2 time stamps, 4 parser alone)
    ("hevc_p", "libx265", ["-x265-params", "log-level=none:keyint=4:bframes=0"], 0x08, 0),
    ("hevc_bframes", "libx265", ["-x265-params", "log-level=none:keyint=8:bframes=3"], 0x7F, 2),
    ("hevc_aud_slices", "libx265",
     ["-x265-params", "log-level=none:keyint=4:aud=1:slices=2:repeat-headers=1"], 0x01, 4),
    ("hevc_main10", "libx265", ["-pix_fmt", "yuv420p10le", "-x265-params", "log-level=none:keyint=4"], 0x20, 1),
    ("hevc_444", "libx265", ["-pix_fmt", "yuv444p", "-x265-params", "log-level=none:keyint=4"], 0x03, 6),
    ("h264_baseline", "libx264", ["-profile:v", "baseline", "-g", "4"], 0x00, 4),
    ("h264_bframes_cabac", "libx264", ["-bf", "2", "-g", "8"], 0x10, 2),
    ("h264_cavlc_slices", "libx264", ["-coder", "0", "-slices", "3", "-g", "4"], 0x02, 0),
    ("h264_interlaced", "libx264", ["-flags", "+ildct+ilme", "-g", "4"], 0x40, 3),
    ("h264_high10", "libx264", ["-pix_fmt", "yuv420p10le", "-g", "4"], 0x05, 1),
    ("h264_422", "libx264", ["-pix_fmt", "yuv422p", "-g", "4"], 0x7F, 0),
]


def encode(encoder, args):
    raw = "hevc" if encoder == "libx265" else "h264"
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "clip." + raw)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=64x48:rate=25", "-frames:v", "4", "-c:v", encoder] + args +
                       ["-f", raw, out], check=True)
        with open(out, "rb") as f:
            return f.read()


def main():
    os.makedirs("stream", exist_ok=True)
    for name, encoder, args, piece, mode in CLIPS:
        codec = 1 if encoder == "libx264" else 0
        with open(os.path.join("stream", name), "wb") as f:
            f.write(bytes([(piece << 1) | codec, mode]) + encode(encoder, args))


if __name__ == "__main__":
    main()
