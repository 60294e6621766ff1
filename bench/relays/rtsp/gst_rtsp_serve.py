#!/usr/bin/env python3
"""GStreamer's RTSP server as the peer of bench_relays_rtsp_peer.

Serves one H.265 channel at rtsp://127.0.0.1:<port>/live from a shared media
factory (appsrc ! rtph265pay, payload type 98, packets of at most 1434 bytes
as the program's packetiser makes them), fed with the same frames the
benchmark hands the program's server: records on standard input of

    index (u32 little-endian) | size (u32 little-endian) | key flag (u8) | access unit

Each access unit is pushed when it arrives, its time index * 40 ms. The
payloader counts RTP time from the first buffer it gets (timestamp-offset 0),
so frame index has the RTP timestamp (index - first) * 3600, where the program
gives it index * 3600: the script prints "rtp-zero <first>" when it pushes the
first frame. Prints "port <n>" once listening; ends when its input ends.

Needs python3-gi and gir1.2-gst-rtsp-server-1.0 (Debian):

    python3 gst_rtsp_serve.py [port]
"""

import struct
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

FRAME_NS = 40 * 1000 * 1000  # 25 frames per second

PIPELINE = (
    "( appsrc name=src is-live=true format=time do-timestamp=false block=false max-bytes=8000000 "
    "caps=video/x-h265,stream-format=byte-stream,alignment=au "
    "! rtph265pay name=pay0 pt=98 mtu=1434 config-interval=-1 timestamp-offset=0 )"
)


class Feeder:
    def __init__(self):
        self.lock = threading.Lock()
        self.source = None

    def on_media_configure(self, _factory, media):
        source = media.get_element().get_by_name("src")
        with self.lock:
            self.source = source

    def run(self, loop):
        first = True
        stream = sys.stdin.buffer
        header = struct.Struct("<IIB")
        while True:
            head = stream.read(header.size)
            if len(head) < header.size:
                break
            index, size, _key = header.unpack(head)
            unit = stream.read(size)
            if len(unit) < size:
                break
            with self.lock:
                source = self.source
            if source is None:
                continue  # nobody has asked for the stream yet
            if first:
                print("rtp-zero %d" % index, flush=True)
                first = False
            buffer = Gst.Buffer.new_wrapped(unit)
            buffer.pts = index * FRAME_NS
            buffer.duration = FRAME_NS
            source.emit("push-buffer", buffer)
        GLib.idle_add(loop.quit)


def main():
    Gst.init(None)
    port = sys.argv[1] if len(sys.argv) > 1 else "0"
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(PIPELINE)
    factory.set_shared(True)
    feeder = Feeder()
    factory.connect("media-configure", feeder.on_media_configure)
    server.get_mount_points().add_factory("/live", factory)
    if server.attach(None) == 0:
        sys.exit("cannot listen")
    print("port %d" % server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    threading.Thread(target=feeder.run, args=(loop,), daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
