"""The HTTP side of the local service: the mini-server's messages and queries, downloads, web pages and
the test controls, over HTTP/1.0 (one request per connection)."""

import json
import socketserver
import time
import urllib.parse

from request_log import mask_query, mask_xml

MAX_BODY = 1 << 20
KEEP_REQUESTS = 1000  # the test control's request list keeps the newest

MODES = (
    "normal",            # answer properly
    "close-mid-header",  # send half a status line and header, then close
    "trickle",           # send a proper answer one byte per 'delay' ms (default 300)
    "garbage",           # answer 200 OK with a body that is neither XML nor JSON
    "never-answer",      # read the request, then keep the connection open and silent
    "delay",             # answer properly after 'delay' ms
    "flood",             # answer 200 OK and then send body bytes without end
    "short-body",        # announce a Content-Length, send half of it and close
    "long-body",         # announce a Content-Length and send more than it
    "no-length",         # answer without a Content-Length header
    "not-found",         # answer 404 Not Found with an error page
)

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        svc = self.server.service
        conn = self.request
        conn.settimeout(30)
        try:
            head, body = read_request(conn)
        except (OSError, ValueError):
            return
        if head is None:
            return
        lines = head.split(b"\r\n")
        parts = lines[0].split(b" ")
        if len(parts) < 3:
            send_answer(conn, "normal", 0, 400, b"bad request", "text/plain")
            return
        method = parts[0].decode("latin-1")
        target = parts[1].decode("latin-1")
        path, _, query = target.partition("?")

        if path.startswith("/__control/"):
            self.control(conn, svc, path, query)
            return

        with svc.lock:
            svc.requests.append({"method": method, "target": target, "body": body.decode("latin-1"),
                                 "header": head.decode("latin-1")})
            del svc.requests[:-KEEP_REQUESTS]
            mode, delay, only = svc.mode, svc.delay_ms, svc.only
        if only and not path.startswith(only):
            mode = "normal"

        status, payload, ctype, extra = 404, b"<html><body>404 Not Found</body></html>", "text/html", []
        note = ""
        if method == "POST" and path == "/minisvr/service/miniclt.action":
            status, payload, ctype = 200, svc.message(body), "text/xml; charset=utf-8"
            note = " " + message_summary(body)
        elif method == "GET" and path.startswith("/minisvr/service/"):
            page = path[len("/minisvr/service/"):]
            answer = svc.query(page, urllib.parse.parse_qs(query, keep_blank_values=True, encoding="gbk",
                                                            errors="replace"))
            if answer is not None:
                status, payload, ctype = 200, json.dumps(answer, ensure_ascii=False).encode("utf-8"), \
                    "application/json; charset=utf-8"
        elif method in ("GET", "POST"):
            data = svc.file_bytes(path) if method == "GET" else None
            if data is not None:
                status, payload, ctype = 200, data, "application/octet-stream"
            else:
                form = {}
                if method == "POST":
                    form = urllib.parse.parse_qs(body.decode("utf-8", errors="replace"), keep_blank_values=True)
                    note = " form " + mask_query(body.decode("utf-8", errors="replace"))[:200]
                pages = self.server.pages
                answer = pages.render(method, path, urllib.parse.parse_qs(query, keep_blank_values=True),
                                      form) if pages else None
                if answer is not None:
                    status, payload, ctype, extra = answer
        if mode == "not-found":
            status, payload, ctype = 404, b"<html><body>404 Not Found</body></html>", "text/html"
        self.server.log("HTTP %s:%d %s %s%s -> %d" % (self.client_address[0], self.client_address[1], method,
                                                      mask_query(target), note, status))
        send_answer(conn, mode, delay, status, payload, ctype, extra)

    def control(self, conn, svc, path, query):
        q = urllib.parse.parse_qs(query)
        with svc.lock:
            if path == "/__control/mode":
                m = q.get("set", ["normal"])[0]
                if m not in MODES:
                    send_answer(conn, "normal", 0, 400, b"unknown mode", "text/plain")
                    return
                svc.mode = m
                svc.delay_ms = int(q.get("delay", ["300"])[0])
                svc.only = q.get("only", [""])[0]
                out = {"mode": m}
            elif path == "/__control/requests":
                out = svc.requests
            elif path == "/__control/probes":
                out = svc.probes
            elif path == "/__control/state":
                out = {"accounts": svc.table["accounts"], "reports": svc.reports}
            elif path == "/__control/sip":
                out = None
            elif path == "/__control/clear":
                svc.requests, svc.probes, svc.reports = [], [], []
                out = {}
            else:
                send_answer(conn, "normal", 0, 404, b"no such control", "text/plain")
                return
            data = json.dumps(out, ensure_ascii=False).encode("utf-8")
        if path == "/__control/sip":
            sip = self.server.sip
            data = json.dumps(sip.snapshot() if sip else {}, ensure_ascii=False).encode("utf-8")
        send_answer(conn, "normal", 0, 200, data, "application/json")


def read_request(conn):
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        buf += chunk
        if len(buf) > 65536:
            raise ValueError("header too long")
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v.strip() or b"0")
    if length > MAX_BODY:
        raise ValueError("body too long")
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head, rest[:length]


def send_answer(conn, mode, delay_ms, status, payload, ctype, extra=()):
    reason = {200: "OK", 303: "See Other", 400: "Bad Request", 404: "Not Found"}.get(status, "Error")
    if mode == "garbage":
        payload, status, reason = b"\x00\x01<<<not an answer>>>{", 200, "OK"
    header = "HTTP/1.0 %d %s\r\nContent-Type: %s\r\n" % (status, reason, ctype)
    for name, value in extra:
        header += "%s: %s\r\n" % (name, value)
    if mode == "short-body":
        header += "Content-Length: %d\r\n" % (len(payload) * 2 + 10)
    elif mode == "long-body":
        header += "Content-Length: %d\r\n" % max(1, len(payload) // 2)
    elif mode != "no-length":
        header += "Content-Length: %d\r\n" % len(payload)
    data = header.encode("latin-1") + b"\r\n" + payload
    try:
        if mode == "close-mid-header":
            conn.sendall(data[:min(len(header) // 2, 20)])
            return
        if mode == "never-answer":
            # keep the connection open and silent until the client gives up
            conn.settimeout(120)
            while conn.recv(1024):
                pass
            return
        if mode == "delay":
            time.sleep(delay_ms / 1000.0)
        if mode == "trickle":
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(delay_ms / 1000.0)
            return
        if mode == "flood":
            conn.sendall(header.encode("latin-1") + b"\r\n")
            block = b"x" * 65536
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                conn.sendall(block)
            return
        conn.sendall(data)
    except OSError:
        pass


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, service, log, pages=None, sip=None):
        super().__init__(address, Handler)
        self.service = service
        self.log = log
        self.pages = pages
        self.sip = sip


def message_summary(body):
    """The message name and the account of an XML message body, for the request log (no secrets)."""
    raw = body[4:] if body.startswith(b"xml=") else body
    text = mask_xml(urllib.parse.unquote_to_bytes(raw).decode("gbk", errors="replace"))
    out = []
    for tag in ("msg-name", "account"):
        start = text.find("<%s>" % tag)
        end = text.find("</%s>" % tag, start + 1)
        if start >= 0 and end > start:
            out.append("%s=%s" % (tag, text[start + len(tag) + 2:end][:60]))
    return " ".join(out)


