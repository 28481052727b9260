#!/usr/bin/python3
"""An RTSP server of GStreamer for the stream client's tests, on 127.0.0.1 only.

/channels/101: a live test pattern (320x240, 25 fps, H.264, key frame every 25).
/tracks/101:   the H.264 in the MP4 file given with --file, as a recording
               that can be sought, paused and sped up.
Interleaved TCP only. Prints "PORT n" once listening and ends when its
standard input closes (or after --lifetime seconds, a bound for lost parents).
"""
import argparse
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def factory(launch, shared):
    f = GstRtspServer.RTSPMediaFactory()
    f.set_launch(launch)
    f.set_shared(shared)
    f.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    return f


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=int, default=300)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()
    mounts.add_factory("/channels/101", factory(
        "( videotestsrc is-live=1 pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1 "
        "! x264enc tune=zerolatency key-int-max=25 bframes=0 "
        "! video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=-1 )", True))
    location = args.file.replace("\\", "\\\\").replace('"', '\\"')
    mounts.add_factory("/tracks/101", factory(
        '( filesrc location="%s" ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )'
        % location, False))

    loop = GLib.MainLoop()
    if server.attach(None) == 0:
        print("ERROR cannot listen", flush=True)
        return 1
    print("PORT %d" % server.get_bound_port(), flush=True)

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            GLib.idle_add(loop.quit)

    threading.Thread(target=watch_stdin, daemon=True).start()
    GLib.timeout_add_seconds(args.lifetime, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
