"""A tiny SIP user agent for the tests: builds requests, frames them with the framing relay's own code
(tests/peers/sip_relay, shared with nothing of the service) and reads the answers."""

import hashlib
import os
import re
import socket
import sys
import time

from service_process import SOURCE, settings_path

sys.path.insert(0, os.path.join(SOURCE, "tests", "peers", "sip_relay"))
import sip_relay  # noqa: E402


def relay_framing():
    import json
    settings = {"sip_marker": [0x51, 0x56, 0x50, 0x4C, 0x01], "sip_fixed": [0x02, 0x00, 0x10, 0x00, 0x00, 0x01],
                "sip_keepalive_kind": [0x51, 0x56, 0x4B, 0x41, 0x00]}
    if settings_path():
        with open(settings_path(), encoding="utf-8") as f:
            settings.update(json.load(f))
    return sip_relay.Framing(settings)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class SipPeer:
    def __init__(self, server_port, framed=True, user="10001"):
        self.server = ("127.0.0.1", server_port)
        self.framed = framed
        self.framing = relay_framing()
        self.user = user
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.call_id = os.urandom(6).hex()
        self.cseq = 0
        self.tag = os.urandom(4).hex()

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendto(data, self.server)

    def send(self, text):
        data = text.encode()
        self.send_raw(self.framing.encipher(data) if self.framed else data)

    def recv(self, timeout=3.0):
        """The next SIP text from the server (deciphered), or None."""
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(65535)
        except socket.timeout:
            return None
        text, problem = self.framing.decipher(data)
        if text is None:
            assert problem == "unmarked", problem
            assert not self.framed, "a framed request got a plain answer"
            return data.decode()
        assert self.framed, "a plain request got a framed answer"
        return text.decode()

    def recv_status(self, status, timeout=5.0, method=None):
        """Answers until one with that status (and CSeq method) arrives; (that answer, those before)."""
        seen = []
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            text = self.recv(max(0.05, end - time.monotonic()))
            if text is None:
                break
            if text.startswith("SIP/2.0 %d " % status) and (method is None or cseq_method(text) == method):
                return text, seen
            seen.append(text)
        return None, seen

    def request(self, method, uri, extra="", body="", branch=None, cseq=None, to_tag=""):
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        branch = branch or "z9hG4bK" + os.urandom(6).hex()
        to = "<%s>" % uri if method != "REGISTER" else "<sip:%s@127.0.0.1>" % self.user
        if to_tag:
            to += ";tag=" + to_tag
        text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport\r\n"
                "From: <sip:%s@127.0.0.1>;brand=pl;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
                "Max-Forwards: 70\r\nContact: <sip:%s@127.0.0.1:%d>\r\n%s" %
                (method, uri, self.port, branch, self.user, self.tag, to, self.call_id, cseq, method,
                 self.user, self.port, extra))
        if body:
            text += "Content-Type: application/sdp\r\n"
        text += "Content-Length: %d\r\n\r\n%s" % (len(body.encode()), body)
        self.send(text)
        return text, branch

    def register(self, secret, expires=3600, challenge=None, nc=1, username=None):
        """Sends a REGISTER, answering `challenge` (a 401 text) with the digest of `secret`."""
        uri = "sip:127.0.0.1:%d" % self.server[1]
        extra = "Expires: %d\r\n" % expires
        if challenge:
            realm = re.search(r'realm="([^"]*)"', challenge).group(1)
            nonce = re.search(r'nonce="([^"]*)"', challenge).group(1)
            username = username or "%s@127.0.0.1" % self.user
            cnonce = "0a4f113b"
            ha1 = md5("%s:%s:%s" % (username, realm, secret))
            ha2 = md5("REGISTER:%s" % uri)
            response = md5("%s:%s:%08d:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2))
            extra += ('Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", '
                      'response="%s", algorithm=MD5, cnonce="%s", qop=auth, nc=%08d\r\n'
                      % (username, realm, nonce, uri, response, cnonce, nc))
        return self.request("REGISTER", uri, extra)

    def registered(self, password="123456"):
        """Registers with the digest of the password's MD5 hex; the 200 answer."""
        self.register(md5(password))
        challenge, _ = self.recv_status(401)
        assert challenge, "no challenge"
        self.register(md5(password), challenge=challenge)
        ok, _ = self.recv_status(200)
        return ok


def cseq_method(text):
    m = re.search(r"^CSeq:\s*\d+\s+(\S+)", text, re.M | re.I)
    return m.group(1).upper() if m else ""


def header(text, name):
    m = re.search(r"^%s:\s*(.*?)\r?$" % re.escape(name), text, re.M | re.I)
    return m.group(1) if m else None


def offer(rtp_port, payloads="18 101"):
    return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP %s\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n"
            "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-11\r\n" % (rtp_port, payloads))
