#!/usr/bin/env python3
"""GStreamer's RTSP server as the peer of bench_relays_rtsp_peer.

Relays the camera's RTP as the program's relay does: it takes the H.265 RTP
packets the cloud simulator sends it (the same packets the simulator streams
to the program's library, as plain datagrams) on a UDP socket of 127.0.0.1,
and serves them at rtsp://127.0.0.1:<port>/live from a shared media factory
that depacketises, parses and packetises them again:

    udpsrc ! rtph265depay ! h265parse ! rtph265pay (payload type 98, packets
    of at most 1434 bytes as the program's packetiser makes them, parameter
    sets before each key frame)

Python only sets the server up: the media flows through GStreamer's own
threads. Prints "port <n>" (RTSP) and "udp <n>" (where the RTP goes) once
listening; ends when its standard input ends.

Needs python3-gi and gir1.2-gst-rtsp-server-1.0 (Debian).
"""

import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtspServer  # noqa: E402

PIPELINE = (
    "( udpsrc name=src buffer-size=10485760 "
    "caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=H265,payload=96\" "
    "! rtph265depay ! h265parse ! rtph265pay name=pay0 pt=98 mtu=1434 config-interval=-1 )"
)


def main():
    Gst.init(None)
    # The socket the RTP comes to, bound here so that its port is known
    # before any player asks for the stream; the shared media takes it over
    # each time it is made.
    rtp = Gio.Socket.new(Gio.SocketFamily.IPV4, Gio.SocketType.DATAGRAM, Gio.SocketProtocol.UDP)
    rtp.bind(Gio.InetSocketAddress.new(Gio.InetAddress.new_from_string("127.0.0.1"), 0), False)
    udp_port = rtp.get_local_address().get_port()

    def on_media_configure(_factory, media):
        source = media.get_element().get_by_name("src")
        source.set_property("socket", rtp)
        source.set_property("close-socket", False)

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(PIPELINE)
    factory.set_shared(True)
    factory.connect("media-configure", on_media_configure)
    server.get_mount_points().add_factory("/live", factory)
    if server.attach(None) == 0:
        sys.exit("cannot listen")
    print("port %d" % server.get_bound_port(), flush=True)
    print("udp %d" % udp_port, flush=True)
    loop = GLib.MainLoop()

    def wait_for_end():
        sys.stdin.buffer.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=wait_for_end, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
