"""SIP messages: a small parser and builder, enough for a registrar and a user agent server."""

import re

COMPACT = {"i": "call-id", "m": "contact", "e": "content-encoding", "l": "content-length",
           "c": "content-type", "f": "from", "s": "subject", "k": "supported", "t": "to", "v": "via"}

REASONS = {100: "Trying", 180: "Ringing", 183: "Session Progress", 200: "OK", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           407: "Proxy Authentication Required",
           480: "Temporarily Unavailable", 481: "Call/Transaction Does Not Exist", 486: "Busy Here",
           487: "Request Terminated", 488: "Not Acceptable Here", 500: "Server Internal Error"}

ALLOW = "INVITE, ACK, CANCEL, BYE, OPTIONS, REGISTER, INFO"

_TAG = re.compile(r";\s*tag=([^;>\s,]+)", re.I)
_URI = re.compile(r"<([^>]*)>")


def canonical(name):
    name = name.strip().lower()
    return COMPACT.get(name, name)


class SipMessage:
    def __init__(self, start="", headers=None, body=b""):
        self.start = start
        self.headers = headers if headers is not None else []  # [name as written, value]
        self.body = body

    # -- start line ------------------------------------------------------------------------------------
    @property
    def is_request(self):
        return not self.start.startswith("SIP/")

    @property
    def method(self):
        return self.start.split(" ", 1)[0].upper() if self.is_request else ""

    @property
    def uri(self):
        parts = self.start.split(" ")
        return parts[1] if self.is_request and len(parts) > 1 else ""

    @property
    def status(self):
        if self.is_request:
            return 0
        parts = self.start.split(" ", 2)
        try:
            return int(parts[1])
        except (IndexError, ValueError):
            return 0

    # -- headers ---------------------------------------------------------------------------------------
    def get(self, name, default=None):
        key = canonical(name)
        for n, v in self.headers:
            if canonical(n) == key:
                return v
        return default

    def get_all(self, name):
        key = canonical(name)
        return [v for n, v in self.headers if canonical(n) == key]

    def set(self, name, value):
        key = canonical(name)
        for h in self.headers:
            if canonical(h[0]) == key:
                h[1] = value
                return
        self.headers.append([name, value])

    def remove(self, name):
        key = canonical(name)
        self.headers = [h for h in self.headers if canonical(h[0]) != key]

    @property
    def call_id(self):
        return (self.get("call-id") or "").strip()

    @property
    def cseq(self):
        """(number, method) of the CSeq header; (-1, "") when it cannot be read."""
        parts = (self.get("cseq") or "").split()
        try:
            return int(parts[0]), parts[1].upper()
        except (IndexError, ValueError):
            return -1, ""

    @property
    def branch(self):
        via = first_via(self.get("via") or "")
        m = re.search(r";\s*branch=([^;,\s]+)", via, re.I)
        return m.group(1) if m else ""

    @property
    def from_tag(self):
        return header_tag(self.get("from") or "")

    @property
    def to_tag(self):
        return header_tag(self.get("to") or "")

    def to_bytes(self):
        lines = [self.start]
        for n, v in self.headers:
            if canonical(n) != "content-length":
                lines.append("%s: %s" % (n, v))
        lines.append("Content-Length: %d" % len(self.body))
        return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + self.body


def first_via(value):
    depth = 0
    for i, ch in enumerate(value):
        if ch == '"':
            depth ^= 1
        elif ch == "," and not depth:
            return value[:i].strip()
    return value.strip()


def header_tag(value):
    m = _TAG.search(value.split(">", 1)[-1] if ">" in value else value)
    return m.group(1) if m else ""


def header_uri(value):
    """The URI of a From, To or Contact value (name-address or bare URI, parameters dropped)."""
    m = _URI.search(value)
    if m:
        return m.group(1).strip()
    return value.split(";", 1)[0].strip()


def uri_user(uri):
    """The user part of a SIP URI ("" when none)."""
    rest = uri.split(":", 1)[1] if ":" in uri else uri
    if "@" not in rest:
        return ""
    return rest.split("@", 1)[0].split(";", 1)[0]


def uri_host(uri):
    rest = uri.split(":", 1)[1] if ":" in uri else uri
    rest = rest.split("@", 1)[-1]
    rest = rest.split(";", 1)[0].split("?", 1)[0]
    if rest.startswith("["):
        return rest[1:rest.find("]")] if "]" in rest else rest
    return rest.split(":", 1)[0]


def parse(data):
    """A SipMessage from datagram bytes, or None when the bytes are not a SIP message."""
    sep = data.find(b"\r\n\r\n")
    if sep >= 0:
        head, body = data[:sep], data[sep + 4:]
    else:
        sep = data.find(b"\n\n")
        head, body = (data[:sep], data[sep + 2:]) if sep >= 0 else (data, b"")
    try:
        text = head.decode("utf-8")
    except UnicodeDecodeError:
        text = head.decode("latin-1")
    lines = text.replace("\r\n", "\n").split("\n")
    start = lines[0].strip()
    parts = start.split(" ")
    if len(parts) < 3:
        return None
    if start.startswith("SIP/2.0 "):
        if not parts[1].isdigit():
            return None
    elif parts[-1].upper() != "SIP/2.0" or not re.fullmatch(r"[A-Za-z]+", parts[0]):
        return None
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        if line[0] in " \t" and headers:
            headers[-1][1] += " " + line.strip()
            continue
        name, colon, value = line.partition(":")
        if not colon:
            return None
        headers.append([name.strip(), value.strip()])
    msg = SipMessage(start, headers, body)
    length = msg.get("content-length")
    if length is not None:
        try:
            msg.body = body[:max(0, int(length))]
        except ValueError:
            return None
    return msg


def response(request, status, reason=None, to_tag=None, extra=None, body=b"", content_type=None):
    """A response to `request` with its Via, From, To, Call-ID and CSeq; `to_tag` is added to a To
    without tag."""
    reason = reason or REASONS.get(status, "Unknown")
    headers = [["Via", v] for v in request.get_all("via")]
    headers.append(["From", request.get("from") or ""])
    to = request.get("to") or ""
    if to_tag and not request.to_tag:
        to = "%s;tag=%s" % (to, to_tag)
    headers.append(["To", to])
    headers.append(["Call-ID", request.call_id])
    headers.append(["CSeq", request.get("cseq") or ""])
    for n, v in extra or []:
        headers.append([n, v])
    headers.append(["Server", "parlo-local-service"])
    if body:
        headers.append(["Content-Type", content_type or "application/sdp"])
    return SipMessage("SIP/2.0 %d %s" % (status, reason), headers, body)
