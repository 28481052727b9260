#!/usr/bin/env python3
"""A device's HTTP(S) side for the stream client's tests.

Written from the client's side with the standard library only: it accepts
what the client sends and answers what the client expects, plus hostile
answers on request. Binds 127.0.0.1 only, prints "PORT <n>" on stdout once
it listens, and ends when its stdin closes or its lifetime runs out. Every
wait on a client is bounded.

Paths:
  /echo                  200, the request head and body as received
  /file?size=N           N bytes (byte i = (7*i + 3) % 251) with
                         Content-Length; &nolength=1 without it (body ends
                         at close); &cut=K sends K bytes and closes
  /status?code=C         that status with a short body
  /dribble               a full answer, one byte every 50 ms
  /raw/NAME              a scripted answer from RAW below, then close
  /bighead?size=N        N bytes of head without its empty line, then wait
  /reject                413 at once, without reading the body, then close
  /store/NAME            PUT: keeps the body (401 unless the Basic
                         credentials are ?user=U&pass=P when given);
                         GET: the kept body, its Content-Type in
                         X-Stored-Type
  /xml?type=T            an XML configuration typed T, until close when
                         &nolength=1
  /firmware?answer=A     PUT: reads the body, then answers A: 200,
                         400-101 (a refusal with detailedStatusCode 101),
                         500 (no reason), never; &delay=S waits S seconds
  /upgradestatus?step=N  the upgrade status document; each request adds N
                         to the percent (up to 150); &decl=0 leaves out the
                         XML declaration; &fail=1 answers 500
  /silent                read the request, answer nothing until the client
                         closes (at most 20 s)
  /drain?chunk=N&interval=MS
                         read the head, then the body N bytes every MS
                         milliseconds with a small receive buffer, answer
                         nothing; ends when the client closes (at most 20 s)

Voice talk (ID names one talk; the events are kept per ID):
  /talk/open?id=ID       PUT: event "open"; 200, or &code=C
  /talk/close?id=ID      PUT: event "close"; 200
  /talk/data?id=ID       PUT: event "put" ("put-length" when the request
                         carries a Content-Length), the body read until the
                         client closes, then event "put-end"; with &slow=N
                         only N bytes per 100 ms for the first &slowfor=MS
                         milliseconds (default 3000);
                         GET: event "get"; 200 without Content-Length, then
                         the bytes of the file &play=PATH in pieces of
                         &chunk=N bytes every &interval=MS milliseconds
                         after &wait=MS milliseconds (event "get-sent"
                         after the last), then silence until the client
                         closes
  /talk/events?id=ID     the events so far, comma-separated
  /talk/received?id=ID   the body bytes of the data PUT
  /talk/all              one line per talk: "ID EVENTS BYTES", BYTES the
                         length of the data PUT's body so far
"""
import argparse
import base64
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

RAW = {
    "crlf": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "lflf": b"HTTP/1.1 200 OK\nContent-Length: 5\n\nhello",
    "lfcrlf": b"HTTP/1.1 200 OK\r\nContent-Length: 5\n\r\nhello",
    "noreason": b"HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n",
    "nocode": b"HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n",
    "shortcode": b"HTTP/1.1 20 OK\r\n\r\n",
    "lower": b"HTTP/1.1 200 ok\r\ncontent-length: 3\r\ncontent-type: text/xml\r\n\r\nabc",
    "nocolon": b"HTTP/1.1 200 OK\r\nthis line has no colon\r\nContent-Length: 2\r\n\r\nok",
    "hugelength": b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc",
    "negativelength": b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc",
    "badlength": b"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nabc",
    "twolengths": b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
    "samelengths": b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
    "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    "chunkedlength": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
    "truncatedhead": b"HTTP/1.1 200 OK\r\nContent-Len",
    "hugefine": b"HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\nabc",
    "closemidbody": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
}


STORE = {}
STORE_LOCK = threading.Lock()
POLLS = {"count": 0}
TALKS = {}
TALK_LOCK = threading.Lock()


def talk_event(talk, event):
    with TALK_LOCK:
        TALKS.setdefault(talk, {"events": [], "received": b""})["events"].append(event)

REFUSAL = (b'<?xml version="1.0" encoding="UTF-8"?>\n<ResponseStatus><requestURL>/fw</requestURL>'
           b'<statusCode>4</statusCode><Extensions><detailedStatusCode>101</detailedStatusCode>'
           b'</Extensions></ResponseStatus>')


PERIOD = bytes((7 * i + 3) % 251 for i in range(251))


def pattern(size):
    # (7*i + 3) % 251 repeats every 251 bytes.
    return (PERIOD * (size // 251 + 1))[:size]


class Handler(socketserver.StreamRequestHandler):
    timeout = 20  # bounds every read from the client

    def read_head(self):
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            line = self.rfile.readline(65537)
            if not line:
                return None
            head += line
            if len(head) > 1 << 20:
                return None
        return head

    def send(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def answer(self, code, body, reason="OK", extra=b""):
        self.send(b"HTTP/1.1 %d %s\r\nContent-Length: %d\r\n%s\r\n" % (code, reason.encode(), len(body), extra) + body)

    def handle(self):
        try:
            self.serve_one()
        except (OSError, ssl.SSLError, socket.timeout):
            pass

    def serve_one(self):
        head = self.read_head()
        if head is None:
            return
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if target.startswith("/drain"):
            self.drain(dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(target).query)))
            return
        if target.startswith("/reject"):
            # Answers before reading the body and closes on it.
            self.answer(413, b"too large", reason="Payload Too Large")
            return
        body = b""
        if "content-length" in headers:
            body = self.rfile.read(int(headers["content-length"]))
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path

        if path == "/echo":
            self.answer(200, head + body, extra=b"Content-Type: application/octet-stream\r\n")
        elif path == "/file":
            data = pattern(int(query.get("size", "0")))
            if "nolength" in query:
                self.send(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + data)
            elif "cut" in query:
                self.send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data[: int(query["cut"])])
                if "hold" in query:
                    self.wait_for_close()
            else:
                self.answer(200, data)
        elif path == "/status":
            code = int(query.get("code", "200"))
            self.answer(code, b"status", reason=query.get("reason", "Status"))
        elif path.startswith("/store/"):
            name = path[7:]
            if method == "PUT":
                if "user" in query:
                    want = "Basic " + base64.b64encode(("%s:%s" % (query["user"], query["pass"])).encode()).decode()
                    if headers.get("authorization") != want:
                        self.answer(401, b"unauthorized", reason="Unauthorized")
                        return
                with STORE_LOCK:
                    STORE[name] = (body, headers.get("content-type", ""))
                self.answer(200, b"<ResponseStatus><statusCode>1</statusCode></ResponseStatus>")
            else:
                with STORE_LOCK:
                    data, ctype = STORE.get(name, (b"", ""))
                self.answer(200, data, extra=b"X-Stored-Type: " + ctype.encode() + b"\r\n")
        elif path == "/xml":
            doc = b'<?xml version="1.0"?><Config>' + b"<item>v</item>" * 500 + b"</Config>"
            ctype = query.get("type", "text/xml; charset=UTF-8").encode()
            if "nolength" in query:
                self.send(b"HTTP/1.1 200 OK\r\nContent-Type: " + ctype + b"\r\n\r\n" + doc)
            else:
                self.answer(200, doc, extra=b"Content-Type: " + ctype + b"\r\n")
        elif path == "/firmware":
            time.sleep(float(query.get("delay", "0")))
            answer = query.get("answer", "200")
            if answer == "200":
                self.answer(200, b"<ResponseStatus><statusCode>1</statusCode></ResponseStatus>")
            elif answer == "400-101":
                self.answer(400, REFUSAL, reason="Bad Request")
            elif answer == "500":
                self.send(b"HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n")
            else:
                self.wait_for_close()
        elif path == "/upgradestatus":
            if "fail" in query:
                self.answer(500, b"", reason="Internal Server Error")
                return
            with STORE_LOCK:
                POLLS["count"] += 1
                percent = min(POLLS["count"] * int(query.get("step", "10")), 150)
            doc = b"<upgradeStatus><upgrading>true</upgrading><percent>%d</percent></upgradeStatus>" % percent
            if query.get("decl", "1") == "1":
                doc = b'<?xml version="1.0" encoding="UTF-8"?>\n' + doc
            self.answer(200, doc, extra=b"Content-Type: application/xml\r\n")
        elif path == "/dribble":
            for b in b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok":
                self.send(bytes([b]))
                time.sleep(0.05)
        elif path.startswith("/raw/"):
            self.send(RAW[path[5:]])
        elif path == "/bighead":
            size = int(query.get("size", "16384"))
            self.send(b"HTTP/1.1 200 OK\r\nX-Fill: " + b"x" * (size - 27) + b"\r\n")
            self.wait_for_close()
        elif path == "/silent":
            self.wait_for_close()
        elif path.startswith("/talk/"):
            self.serve_talk(method, path[6:], query, headers)
        else:
            self.answer(404, b"not found", reason="Not Found")

    def serve_talk(self, method, what, query, headers):
        talk = query.get("id", "")
        if what in ("open", "close") and method == "PUT":
            talk_event(talk, what)
            code = int(query.get("code", "200"))
            self.answer(code, b"<ResponseStatus><statusCode>1</statusCode></ResponseStatus>")
        elif what == "data" and method == "PUT":
            talk_event(talk, "put-length" if "content-length" in headers else "put")
            self.connection.settimeout(20)
            slow = int(query.get("slow", "0"))
            slow_until = time.monotonic() + float(query.get("slowfor", "3000")) / 1000
            while True:
                reading_slowly = slow and time.monotonic() < slow_until
                if reading_slowly:
                    time.sleep(0.1)
                try:
                    data = self.rfile.read1(slow if reading_slowly else 65536)
                except (OSError, socket.timeout):
                    data = b""
                if not data:
                    break
                with TALK_LOCK:
                    TALKS[talk]["received"] += data
            talk_event(talk, "put-end")
        elif what == "data" and method == "GET":
            talk_event(talk, "get")
            self.send(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
            if "play" in query:
                with open(query["play"], "rb") as f:
                    data = f.read()
                chunk = int(query.get("chunk", "160"))
                interval = float(query.get("interval", "20")) / 1000
                time.sleep(float(query.get("wait", "0")) / 1000)
                for at in range(0, len(data), chunk):
                    self.send(data[at:at + chunk])
                    time.sleep(interval)
                talk_event(talk, "get-sent")
            self.wait_for_close()
        elif what == "events":
            with TALK_LOCK:
                events = ",".join(TALKS.get(talk, {"events": []})["events"])
            self.answer(200, events.encode())
        elif what == "all":
            with TALK_LOCK:
                lines = ["%s %s %d\n" % (k, ",".join(v["events"]) or "-", len(v["received"]))
                         for k, v in TALKS.items()]
            self.answer(200, "".join(lines).encode())
        elif what == "received":
            with TALK_LOCK:
                data = TALKS.get(talk, {"received": b""})["received"]
            self.answer(200, data)
        else:
            self.answer(404, b"not found", reason="Not Found")

    def drain(self, query):
        chunk = int(query.get("chunk", "4096"))
        interval = float(query.get("interval", "10")) / 1000
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                if not self.rfile.read1(chunk):
                    break
            except (OSError, socket.timeout):
                break
            time.sleep(interval)

    def wait_for_close(self):
        self.connection.settimeout(20)
        try:
            while self.connection.recv(4096):
                pass
        except (OSError, socket.timeout):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, tls):
        super().__init__(("127.0.0.1", 0), Handler)
        self.tls = tls

    def get_request(self):
        conn, addr = self.socket.accept()
        if self.tls is not None:
            conn.settimeout(10)
            try:
                conn = self.tls.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                raise OSError("handshake refused")
        return conn, addr

    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--tls-version", choices=["1.2", "1.3"])
    ap.add_argument("--lifetime", type=float, default=300)
    args = ap.parse_args()
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
        if args.tls_version:
            v = ssl.TLSVersion.TLSv1_2 if args.tls_version == "1.2" else ssl.TLSVersion.TLSv1_3
            tls.minimum_version = tls.maximum_version = v
    server = Server(tls)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    deadline = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), deadline.set()), daemon=True).start()
    deadline.wait(args.lifetime)
    server.shutdown()


if __name__ == "__main__":
    main()
