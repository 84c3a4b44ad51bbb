"""Digest access authentication (RFC 2617, MD5, qop "auth" or none) for the SIP registrar.

The client's secret is not the account password itself but the MD5 hex of it (lower case), which is what
the client hands to its SIP stack as the password."""

import hashlib
import hmac
import os
import re
import threading
import time

_PARAM = re.compile(r'\s*([A-Za-z0-9_-]+)\s*=\s*("((?:[^"\\]|\\.)*)"|[^\s,]*)\s*,?')


def md5_hex(text):
    if isinstance(text, str):
        text = text.encode("utf-8")
    return hashlib.md5(text).hexdigest()


def parse_credentials(value):
    """(scheme, {param: value}) of an Authorization header value; params with lower-case names."""
    value = value.strip()
    scheme, _, rest = value.partition(" ")
    params = {}
    pos = 0
    while pos < len(rest):
        m = _PARAM.match(rest, pos)
        if not m or m.end() == pos:
            break
        raw = m.group(3) if m.group(3) is not None else m.group(2)
        params[m.group(1).lower()] = raw.replace('\\"', '"') if m.group(3) is not None else raw
        pos = m.end()
    return scheme, params


def response_for(username, realm, secret, method, uri, nonce, nc=None, cnonce=None, qop=None):
    ha1 = md5_hex("%s:%s:%s" % (username, realm, secret))
    ha2 = md5_hex("%s:%s" % (method, uri))
    if qop:
        return md5_hex("%s:%s:%s:%s:%s:%s" % (ha1, nonce, nc, cnonce, qop, ha2))
    return md5_hex("%s:%s:%s" % (ha1, nonce, ha2))


class NonceBook:
    """Nonces this registrar handed out, each valid for `lifetime` seconds; with qop the nonce count of
    each nonce must grow from one use to the next (a replayed answer is refused)."""

    def __init__(self, lifetime=300.0, capacity=2000, clock=time.monotonic):
        self.lifetime = lifetime
        self.capacity = capacity
        self.clock = clock
        self.lock = threading.Lock()
        self.nonces = {}  # nonce -> [issued at, highest nonce count seen]

    def issue(self):
        nonce = os.urandom(16).hex()
        with self.lock:
            now = self.clock()
            if len(self.nonces) >= self.capacity:
                for n in [n for n, (t, _) in self.nonces.items() if now - t > self.lifetime]:
                    del self.nonces[n]
                while len(self.nonces) >= self.capacity:
                    del self.nonces[next(iter(self.nonces))]
            self.nonces[nonce] = [now, 0]
        return nonce

    def check(self, nonce, nc_text):
        """'ok', 'stale' (expired or unknown: challenge again) or 'replay'."""
        with self.lock:
            entry = self.nonces.get(nonce)
            if entry is None:
                return "stale"
            if self.clock() - entry[0] > self.lifetime:
                del self.nonces[nonce]
                return "stale"
            if nc_text is None:
                return "ok"
            try:
                nc = int(nc_text, 16)
            except ValueError:
                return "replay"
            if nc <= entry[1]:
                return "replay"
            entry[1] = nc
            return "ok"


def verify(params, method, realm, secret):
    """True when the Authorization params answer the challenge for this method with this secret."""
    try:
        expected = response_for(params.get("username", ""), realm, secret, method, params.get("uri", ""),
                                params.get("nonce", ""), params.get("nc"), params.get("cnonce"),
                                params.get("qop"))
    except (TypeError, ValueError):
        return False
    return hmac.compare_digest(expected, params.get("response", "").lower())
