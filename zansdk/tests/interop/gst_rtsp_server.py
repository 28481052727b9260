#!/usr/bin/python3
"""A standards RTSP server for interoperability tests: GStreamer's RTSP server
mounting H.264 test video (RTP payload type 96) at the paths a device of the
family serves, behind Basic or Digest authentication, on 127.0.0.1 only.

Prints "PORT <n>" once it listens, and for every stream that reaches its end
"SENT <kind> <packets> <markers> <first>": the RTP packets its payloader
sent, how many of them carried the marker bit (one per frame) and the
sequence number of the first one. Serves until it is
killed or its standard input closes. Exit status 3 when the GStreamer RTSP bindings are
missing, 2 on other set-up failures."""

import argparse
import os
import sys
import threading

try:
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer
except (ImportError, ValueError) as exc:
    print("MISSING %s" % exc, flush=True)
    sys.exit(3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--frames", type=int, default=-1, help="frames per stream, -1 endless")
    parser.add_argument("--auth", choices=["none", "basic", "digest"], default="basic")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="12345")
    parser.add_argument("--udp-base", type=int, default=0,
                        help="first port of the server's RTP/RTCP range (0: the server picks)")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "viewer")
        if args.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)

    def count_sent(kind):
        def on_configure(_factory, media):
            pay = media.get_element().get_by_name("pay0")
            sent = {"packets": 0, "markers": 0, "first": -1}

            def count(buf):
                head = buf.extract_dup(0, 4)
                if len(head) < 4:
                    return
                if sent["packets"] == 0:
                    sent["first"] = head[2] << 8 | head[3]
                sent["packets"] += 1
                if head[1] & 0x80:
                    sent["markers"] += 1

            def probe(_pad, info):
                if info.type & Gst.PadProbeType.BUFFER:
                    count(info.get_buffer())
                elif info.type & Gst.PadProbeType.BUFFER_LIST:
                    blist = info.get_buffer_list()
                    for i in range(blist.length()):
                        count(blist.get(i))
                else:
                    event = info.get_event()
                    if event is not None and event.type == Gst.EventType.FLUSH_STOP:
                        # A client's PLAY with a range seeks the media: what was
                        # sent before the flush never leaves the server.
                        sent.update(packets=0, markers=0, first=-1)
                    elif event is not None and event.type == Gst.EventType.EOS:
                        print("SENT %s %d %d %d" % (kind, sent["packets"], sent["markers"], sent["first"]),
                              flush=True)
                return Gst.PadProbeReturn.OK

            pay.get_static_pad("src").add_probe(
                Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST | Gst.PadProbeType.EVENT_DOWNSTREAM
                | Gst.PadProbeType.EVENT_FLUSH,
                probe)
        return on_configure

    mounts = server.get_mount_points()
    for kind, size in (("main", "320,height=240"), ("sub", "176,height=144")):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(
            "( videotestsrc is-live=true num-buffers=%d ! video/x-raw,width=%s,framerate=25/1 "
            "! x264enc tune=zerolatency key-int-max=25 "
            "! rtph264pay name=pay0 pt=96 config-interval=1 )" % (args.frames, size))
        if args.udp_base > 0:
            # Keep the server's own UDP ports on the loopback address too.
            pool = GstRtspServer.RTSPAddressPool()
            pool.add_range("127.0.0.1", "127.0.0.1", args.udp_base, args.udp_base + 199, 0)
            factory.set_address_pool(pool)
        if args.auth != "none":
            permissions = GstRtspServer.RTSPPermissions()
            permissions.add_role_from_structure(Gst.Structure.new_from_string(
                "viewer,media.factory.access=(boolean)true,media.factory.construct=(boolean)true"))
            factory.set_permissions(permissions)
        factory.connect("media-configure", count_sent(kind))
        mounts.add_factory("/mpeg4/ch01/%s/av_stream" % kind, factory)

    if server.attach(None) == 0:
        print("FAILED attach", flush=True)
        sys.exit(2)
    print("PORT %d" % server.get_bound_port(), flush=True)

    loop = GLib.MainLoop()

    def watch_stdin():
        # The test keeps our standard input open; its end means the test is gone.
        try:
            while os.read(0, 1024):
                pass
        except OSError:
            pass
        GLib.idle_add(loop.quit)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
