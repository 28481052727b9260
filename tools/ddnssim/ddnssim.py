#!/usr/bin/env python3
"""A DDNS server for tests, written from the client's side.

It accepts the login and query-by-ID requests as the client sends them
(POST with an absolute request target, a "Data_Param" envelope header and a
form body whose pieces all end in '&') and answers with the envelope and an
XML body. Everything here is independent of the client's own message code.

Fault modes are chosen per request: a login whose user name, or a query whose
device ID, is "fault-<mode>" gets that mode (see FAULTS). Every request the
server reads is appended to --log as one JSON line, with the password
replaced by its length.
"""

import argparse
import json
import socket
import socketserver
import sys
import threading
import time
from xml.sax.saxutils import escape, quoteattr

USERS = {"admin": "secret", "viewer": "view-pass"}

DEVICES = {
    "DEV-0001": {
        "devid": "DEV-0001", "trueip": "203.0.113.7", "lanip": "192.168.1.64",
        "webport": 80, "mediaport": 8000, "mobileport": 8001, "webupnpport": 18080,
        "mediaupnpport": 18000, "mobileupnpport": 18001,
        "username": "camuser", "userpsw": "cam&<pw>\"", "status": 1,
    },
    # A record whose values sit at the edges of the client's fields.
    "DEV-EDGE": {
        "devid": "D" * 63, "trueip": "1" * 40, "lanip": "10.0.0.1",
        "webport": 70000, "mediaport": 4294967295, "mobileport": 0, "webupnpport": 1,
        "mediaupnpport": 2, "mobileupnpport": 3,
        "username": "u" * 63, "userpsw": "p" * 63, "status": 0,
    },
}

FAULTS = {
    "stall": "no answer; the connection stays open",
    "close": "the server closes the connection",
    "nolength": "answer without Content-Length",
    "badlength": "Content-Length: 1x",
    "hugelength": "Content-Length: 2000000000",
    "neglength": "Content-Length: -5",
    "lowerlength": "content-length in lower case",
    "wrongseq": "answer with another sequence",
    "unknownop": "answer naming an unknown operation",
    "oplast": "operation written last in Data_Param",
    "truncated": "half an answer, then nothing",
    "junk": "bytes that are not a message",
    "nodevinfo": "query answer with code 0 and no devinfo",
    "split": "the answer in three segments",
    "double": "an unmatched answer and the real one in one segment",
    "heartbeat": "a server heart-beat request before the answer, one segment",
    "largeunknown": "an unknown answer with a 100000-byte body, then the real one",
}


def data_param(operation, sequence, last=False):
    if last:
        return ("version=1.0.0.0&session=0&sequence=%d&unit=UnKnown&id=0&operation=%s"
                % (sequence, operation))
    return ("version=1.0.0.0&operation=%s&session=0&sequence=%d&unit=UnKnown&id=0"
            % (operation, sequence))


def response(operation, sequence, body, length_line=None, last=False):
    body_bytes = body.encode("utf-8")
    if length_line is None:
        length_line = "Content-Length: %d" % len(body_bytes)
    lines = ["HTTP/1.1 200 OK"]
    if length_line:
        lines.append(length_line)
    lines.append("Content-Type: text/xml")
    lines.append("Data_Param:" + data_param(operation, sequence, last))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii") + body_bytes


def xml_doc(children):
    out = ['<?xml version="1.0" encoding="UTF-8" ?>', '<body useless="">']
    out.extend("    " + c for c in children)
    out.append("</body>")
    return "\n".join(out) + "\n"


def login_body(result):
    return xml_doc(["<msgtype>LoginResponse</msgtype>", "<type>%d</type>" % result])


def devinfo_element(rec):
    attrs = " ".join("%s=%s" % (k, quoteattr(str(rec[k]))) for k in (
        "devid", "trueip", "lanip", "webport", "mediaport", "mobileport", "webupnpport",
        "mediaupnpport", "mobileupnpport", "username", "userpsw", "status"))
    return "<devinfo %s />" % attrs


def query_body(devid, rec, with_devinfo=True):
    children = ["<msgtype>QueryResponseByID</msgtype>",
                "<devid>%s</devid>" % escape(devid),
                "<code>%d</code>" % (0 if rec else 1)]
    if rec and with_devinfo:
        children.append(devinfo_element(rec))
    return xml_doc(children)


class Request:
    def __init__(self, method, target, headers, body):
        self.method, self.target, self.headers, self.body = method, target, headers, body
        self.errors = []
        self.param = {}
        self.form = {}


def read_request(rfile):
    """Reads one request; None when the peer closed."""
    line = rfile.readline(4096)
    if not line:
        return None
    start = line.decode("latin-1").rstrip("\r\n")
    parts = start.split(" ")
    headers = []
    while True:
        h = rfile.readline(4096)
        if not h:
            return None
        h = h.decode("latin-1")
        if h in ("\r\n", "\n"):
            break
        headers.append(h.rstrip("\r\n"))
    length = None
    for h in headers:
        name, _, value = h.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    body = rfile.read(length) if length else b""
    req = Request(parts[0] if parts else "", parts[1] if len(parts) > 1 else "", headers, body)
    if len(parts) != 3 or parts[2] != "HTTP/1.1":
        req.errors.append("bad start line: %r" % start)
    if length is None:
        req.errors.append("no Content-Length")
    for h in headers:
        if h.startswith("Data_Param"):
            _, _, value = h.partition(":")
            for piece in value.strip().split("&"):
                k, _, v = piece.partition("=")
                req.param[k] = v
    if not req.param:
        req.errors.append("no Data_Param")
    text = body.decode("utf-8", "replace")
    if text and not text.endswith("&"):
        req.errors.append("form body does not end in '&'")
    for piece in text.split("&"):
        if piece:
            k, _, v = piece.partition("=")
            req.form[k] = v
    return req


class Handler(socketserver.StreamRequestHandler):
    def log(self, req, note=""):
        entry = {
            "method": req.method, "target": req.target, "headers": req.headers,
            "param": req.param, "errors": req.errors, "note": note,
            "form": {k: (("<%d chars>" % len(v)) if k == "userpsw" else v) for k, v in req.form.items()},
            "password_ok": req.form.get("userpsw") == USERS.get(req.form.get("username")),
        }
        if "userpsw" in req.form:
            entry["body"] = "<redacted>"
        else:
            entry["body"] = req.body.decode("utf-8", "replace")
        with self.server.log_lock:
            if self.server.log_path:
                with open(self.server.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")

    def send(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def handle(self):
        while True:
            try:
                req = read_request(self.rfile)
            except (ValueError, OSError):
                return
            if req is None:
                return
            operation = req.target.rsplit("/", 1)[-1]
            if req.method != "POST" or req.param.get("operation") != operation:
                req.errors.append("operation in target and Data_Param differ")
            self.log(req)
            if req.errors:
                self.send(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                continue
            sequence = int(req.param.get("sequence", "0"))
            if operation == "cuDDNSLogin":
                name = req.form.get("username", "")
                fault = name[6:] if name.startswith("fault-") else ""
                if fault:
                    result = 0
                elif name in USERS:
                    result = 0 if USERS[name] == req.form.get("userpsw") else 1
                else:
                    result = 2
                body = login_body(result)
            elif operation == "cuDDNSQueryByID":
                devid = req.form.get("devid", "")
                fault = devid[6:] if devid.startswith("fault-") else ""
                rec = DEVICES.get(devid)
                if fault:
                    rec = dict(DEVICES["DEV-0001"], devid=devid)
                body = query_body(devid, rec, with_devinfo=(fault != "nodevinfo"))
            else:
                self.send(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                continue
            if not self.answer(operation, sequence, body, fault):
                return

    def answer(self, op, seq, body, fault):
        """Sends the answer in the given fault mode; False ends the connection."""
        good = response(op, seq, body)
        n = len(body.encode("utf-8"))
        if fault == "stall":
            time.sleep(self.server.stall_seconds)
            return True
        if fault == "close":
            self.connection.shutdown(socket.SHUT_RDWR)
            return False
        if fault == "nolength":
            self.send(response(op, seq, body, length_line=""))
        elif fault == "badlength":
            self.send(response(op, seq, body, length_line="Content-Length: 1x"))
        elif fault == "hugelength":
            self.send(response(op, seq, body, length_line="Content-Length: 2000000000"))
        elif fault == "neglength":
            self.send(response(op, seq, body, length_line="Content-Length: -5"))
        elif fault == "lowerlength":
            self.send(response(op, seq, body, length_line="content-length: %d" % n))
        elif fault == "wrongseq":
            self.send(response(op, seq + 1000, body))
        elif fault == "unknownop":
            self.send(response("cuDDNSNoSuchThing", seq, body))
        elif fault == "oplast":
            self.send(response(op, seq, body, last=True))
        elif fault == "truncated":
            self.send(good[: len(good) // 2])
            time.sleep(self.server.stall_seconds)
        elif fault == "junk":
            self.send(b"\x00\xffNOT A MESSAGE\r\n\r\n" * 4)
        elif fault == "split":
            third = len(good) // 3
            for piece in (good[:third], good[third:2 * third], good[2 * third:]):
                self.send(piece)
                time.sleep(0.05)
        elif fault == "double":
            self.send(response(op, seq + 500, body) + good)
        elif fault == "heartbeat":
            hb = ("msgtype=HeartBeat&heartbeat=Request&").encode("ascii")
            req = ("POST http://127.0.0.1:0/cuDDNSHB HTTP/1.1\r\nContent-Length: %d\r\n"
                   "Content-Type: application/octet-stream\r\nData_Param:%s\r\n\r\n"
                   % (len(hb), data_param("cuDDNSHB", seq))).encode("ascii") + hb
            self.send(req + good)
        elif fault == "largeunknown":
            big = b"x" * 100000
            head = ("HTTP/1.1 200 OK\r\nContent-Length: %d\r\nData_Param:%s\r\n\r\n"
                    % (len(big), data_param("cuDDNSNoSuchThing", seq))).encode("ascii")
            self.send(head + big + good)
        else:
            self.send(good)
        return True


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", default="")
    ap.add_argument("--stall-seconds", type=float, default=30.0)
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.stall_seconds = args.stall_seconds
    print("ddnssim listening on 127.0.0.1:%d" % args.port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
