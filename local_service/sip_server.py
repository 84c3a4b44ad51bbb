"""The SIP server of the local service: registrar with digest, and the far end of every call.

It listens on one UDP port, speaks the enciphered datagram framing (and answers plain SIP in plain),
takes the 13-byte keep-alives, answers the relay detection's port probe with "pong", challenges every
REGISTER (un-REGISTER included) and checks the answer against the account table, and answers INVITE by
the called number (TEST_NUMBERS): the voice test number echoes the caller's RTP, a few numbers refuse
the call with a given answer or ring until cancelled, and every other number rings, answers and plays a
G.729 tone.
"""

import collections
import os
import socket
import time

import digest
import media
import sip_message as sm

PROBE_PREFIX = b"ping from qv softphone"
T1 = 0.5
T2 = 4.0
TRANSACTION_SECONDS = 32.0
IDLE_MEDIA_SECONDS = 90.0   # an answered call without RTP from the caller for this long is hung up
NEVER_ANSWER_SECONDS = 600.0
MAX_CALLS = 32
DEFAULT_EXPIRES = 3600
MAX_EXPIRES = 3600

# What each called number does. "refuse": 100 Trying, then the final answer after `after` seconds.
# "answer": 100 Trying, 180 Ringing for `ring` seconds (none when 0), then 200 OK with the media `media`;
# `hangup` seconds after the answer the far end hangs up. "never": 180 Ringing until CANCEL.
TEST_NUMBERS = {
    "8801": {"kind": "answer", "media": "echo", "ring": 0, "what": "voice test: you hear yourself"},
    "000486": {"kind": "refuse", "status": 486, "reason": "Busy Here", "after": 0.5, "what": "busy"},
    "000404": {"kind": "refuse", "status": 404, "reason": "Not Found", "after": 0.5, "what": "not found"},
    "000402": {"kind": "refuse", "status": 403, "reason": "Your balance is not enough", "after": 0.5,
               "what": "no balance"},
    "000480": {"kind": "refuse", "status": 480, "reason": "Temporarily Unavailable", "after": 0.5,
               "what": "unavailable (rejected)"},
    "000180": {"kind": "never", "what": "rings until you hang up"},
    "000200": {"kind": "answer", "media": "tone", "ring": 0, "hangup": 10.0,
               "what": "answers with the tone, the far end hangs up after 10 s"},
}
# The busy and the never-answering number once more, long enough for the client's dial pad (it dials
# only numbers of more than six characters, or 8801), so that a person can type them there.
TEST_NUMBERS["0000486"] = dict(TEST_NUMBERS["000486"], what="busy (long enough for the dial pad)")
TEST_NUMBERS["0000180"] = dict(TEST_NUMBERS["000180"],
                              what="rings until you hang up (long enough for the dial pad)")
OTHER_NUMBER = {"kind": "answer", "media": "tone", "ring": 2.0, "what": "rings 2 s, answers with the tone"}


class Call:
    def __init__(self, invite, source, framed, user, number, plan):
        self.invite = invite
        self.source = source
        self.framed = framed
        self.user = user
        self.number = number
        self.plan = plan
        self.call_id = invite.call_id
        self.branch = invite.branch
        self.to_tag = os.urandom(6).hex()
        self.state = "early"  # early, answered, confirmed, failed, ended
        self.status = 0
        self.last_response = None
        self.retransmit = None
        self.timers = []
        self.media = None
        self.offer = None
        self.sdp = b""
        self.started = time.time()
        self.answered_at = None
        self.ended_at = None
        self.local_cseq = 0


class SipServer:
    def __init__(self, loop, host, port, framing, find_password, log, tone_frames, ring_seconds=None,
                 hangup_seconds=None, media_host=None):
        self.loop = loop
        self.host = host
        self.port = port
        self.framing = framing
        self.find_password = find_password  # uid -> the account's password, or None
        self.log = log
        self.tone = tone_frames
        self.media_host = media_host or host
        # the address that Contact headers and SDP announce (a socket bound to every address has none)
        self.own_host = host if host not in ("", "0.0.0.0") else "127.0.0.1"
        self.ring_seconds = ring_seconds
        self.hangup_seconds = hangup_seconds
        self.sock = None
        self.nonces = digest.NonceBook()
        self.registrations = {}  # uid -> {"contact", "source", "expires_at"}
        self.calls = {}  # Call-ID -> Call
        self.answers = {}  # transaction_key -> (bytes, framed, expires at): the answers to non-INVITE requests
        self.outgoing = {}  # branch -> [message bytes, destination, timer] of our own requests (BYE)
        self.keepalives = collections.deque(maxlen=200)
        self.requests = collections.deque(maxlen=500)
        self.history = collections.deque(maxlen=200)
        self.probes = 0

    # -- start and stop ----------------------------------------------------------------------------------
    def open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((self.host, self.port))
        s.setblocking(False)
        self.sock = s
        self.port = s.getsockname()[1]
        self.loop.add_reader(s, self._on_readable)
        self.loop.call_later(10.0, self._sweep)
        return self.port

    def close(self):
        with self.loop.lock:
            for call in list(self.calls.values()):
                self._end(call, "stopped")

    # -- datagrams -----------------------------------------------------------------------------------------
    def _on_readable(self, sock):
        for _ in range(64):
            try:
                data, source = sock.recvfrom(65535)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            self.handle_datagram(data, source)

    def handle_datagram(self, data, source):
        account = self.framing.keepalive_account(data)
        if account is not None:
            self.keepalives.append({"account": account, "from": "%s:%d" % source, "at": time.time()})
            self.log("SIP %s:%d keep-alive account=%d" % (source[0], source[1], account))
            return
        if data.startswith(PROBE_PREFIX):
            self.probes += 1
            self.log("UDP %s:%d probe %r -> pong" % (source[0], source[1],
                                                     data.rstrip(b"\x00").decode("latin-1")[:80]))
            self._sendto(b"pong", source)
            return
        text = self.framing.decipher(data)
        framed = text is not None
        msg = sm.parse(text if framed else data)
        if msg is None:
            self.log("SIP %s:%d unreadable datagram of %d bytes%s" % (source[0], source[1], len(data),
                                                                      " (framed)" if framed else ""))
            return
        if msg.is_request:
            self.requests.append(msg.start)
            result = self._request(msg, source, framed)
            self.log("SIP %s:%d %s %s from=%s call-id=%s -> %s" % (
                source[0], source[1], msg.method, msg.uri, sm.uri_user(sm.header_uri(msg.get("from") or "")),
                msg.call_id, result))
        else:
            self._response(msg)

    def _sendto(self, data, dest):
        try:
            self.sock.sendto(data, dest)
        except OSError as e:
            self.log("SIP send to %s:%d failed: %s" % (dest[0], dest[1], e))

    def _send(self, msg, dest, framed):
        data = msg.to_bytes() if isinstance(msg, sm.SipMessage) else msg
        self._sendto(self.framing.encipher(data) if framed else data, dest)
        return data

    def _answer(self, req, source, framed, status, reason=None, extra=None, body=b"", to_tag=None):
        """Sends an answer to a non-INVITE request and keeps it for the request's retransmissions."""
        resp = sm.response(req, status, reason, to_tag=to_tag or os.urandom(4).hex(), extra=extra, body=body)
        data = self._send(resp, source, framed)
        self.answers[transaction_key(req)] = (data, framed, self.loop.clock() + TRANSACTION_SECONDS)
        return "%d" % status

    # -- requests ------------------------------------------------------------------------------------------
    def _request(self, req, source, framed):
        method = req.method
        if req.call_id == "" or req.cseq[0] < 0 or not req.get("via") or not req.get("from") \
                or not req.get("to"):
            if method != "ACK":
                self._send(sm.response(req, 400, "Missing Header"), source, framed)
            return "400"
        if method not in ("INVITE", "ACK"):
            cached = self.answers.get(transaction_key(req))
            if cached is not None:
                self._sendto(self.framing.encipher(cached[0]) if cached[1] else cached[0], source)
                return "retransmission, answer sent again"
        handler = {"REGISTER": self._register, "INVITE": self._invite, "ACK": self._ack,
                   "CANCEL": self._cancel, "BYE": self._bye, "OPTIONS": self._options,
                   "INFO": self._ok, "PRACK": self._ok}.get(method)
        if handler is None:
            return self._answer(req, source, framed, 405, extra=[["Allow", sm.ALLOW]])
        return handler(req, source, framed)

    def _ok(self, req, source, framed):
        return self._answer(req, source, framed, 200)

    def _options(self, req, source, framed):
        return self._answer(req, source, framed, 200, extra=[["Allow", sm.ALLOW], ["Accept", "application/sdp"]])

    # -- registration ----------------------------------------------------------------------------------------
    def _challenge(self, req, source, framed, realm, stale=False):
        value = 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (realm, self.nonces.issue())
        if stale:
            value += ", stale=true"
        return self._answer(req, source, framed, 401, extra=[["WWW-Authenticate", value]])

    def _register(self, req, source, framed):
        realm = sm.uri_host(req.uri) or self.own_host
        contact = req.get("contact") or ""
        expires = expires_of(req, contact)
        auth = req.get("authorization")
        if not auth:
            return self._challenge(req, source, framed, realm)
        scheme, params = digest.parse_credentials(auth)
        if scheme.lower() != "digest" or params.get("realm") != realm or "nonce" not in params:
            return self._challenge(req, source, framed, realm)
        state = self.nonces.check(params["nonce"], params.get("nc") if params.get("qop") else None)
        if state != "ok":
            return self._challenge(req, source, framed, realm, stale=state == "stale")
        username = params.get("username", "")
        uid = username.split("@", 1)[0]
        from_user = sm.uri_user(sm.header_uri(req.get("from") or ""))
        password = self.find_password(uid) if uid else None
        if password is None or from_user != uid:
            return self._answer(req, source, framed, 403, "Forbidden")
        secret = digest.md5_hex(password.encode("gbk", errors="replace"))
        if not digest.verify(params, "REGISTER", realm, secret):
            return self._answer(req, source, framed, 403, "Forbidden")
        if expires == 0 or contact.strip() == "*":
            self.registrations.pop(uid, None)
            self._answer(req, source, framed, 200, extra=[["Expires", "0"]])
            return "200 (unregistered)"
        self.registrations[uid] = {"contact": sm.header_uri(contact), "source": source, "framed": framed,
                                   "expires_at": self.loop.clock() + expires}
        extra = [["Expires", str(expires)]]
        if contact:
            extra.insert(0, ["Contact", "<%s>;expires=%d" % (sm.header_uri(contact), expires)])
        return self._answer(req, source, framed, 200, extra=extra)

    def _registered(self, user, source):
        r = self.registrations.get(user)
        return r is not None and r["expires_at"] > self.loop.clock() and r["source"] == source

    # -- calls -------------------------------------------------------------------------------------------
    def _invite(self, req, source, framed):
        call = self.calls.get(req.call_id)
        if call is not None and call.state == "ended" and req.branch != call.branch and not req.to_tag:
            del self.calls[req.call_id]  # a new call that reuses the Call-ID of an ended one
            call = None
        if call is not None:
            if req.branch == call.branch:
                if call.last_response:
                    self._sendto(self.framing.encipher(call.last_response) if call.framed else call.last_response,
                                 source)
                return "retransmission, answer sent again"
            if req.to_tag == call.to_tag and call.state in ("answered", "confirmed"):
                return self._reinvite(call, req, source, framed)
            self._send(sm.response(req, 481), source, framed)
            return "481"
        if req.to_tag:
            self._send(sm.response(req, 481), source, framed)
            return "481"
        user = sm.uri_user(sm.header_uri(req.get("from") or ""))
        number = sm.uri_user(req.uri)
        checked = self._check_caller(req, source, framed, user)
        if checked is not None:
            return checked
        if len([c for c in self.calls.values() if c.state != "ended"]) >= MAX_CALLS:
            self._send(sm.response(req, 486, to_tag=os.urandom(4).hex()), source, framed)
            return "486 (too many calls)"
        plan = dict(TEST_NUMBERS.get(number, OTHER_NUMBER))
        if self.ring_seconds is not None and plan["kind"] == "answer" and plan.get("ring"):
            plan["ring"] = self.ring_seconds
        if self.hangup_seconds is not None and plan.get("hangup"):
            plan["hangup"] = self.hangup_seconds
        call = Call(req, source, framed, user, number, plan)
        self.calls[call.call_id] = call
        self._provisional(call, 100)
        if plan["kind"] in ("answer", "never"):
            offer = media.parse_offer(req.body)
            if offer is None or media.G729 not in offer.payloads:
                self._final(call, 488)
                return "488 (no G.729 in the offer)"
            call.offer = offer
        if plan["kind"] == "refuse":
            self._later(call, plan.get("after", 0.5), lambda: self._final(call, plan["status"], plan["reason"]))
        elif plan["kind"] == "never":
            self._provisional(call, 180)
            self._later(call, NEVER_ANSWER_SECONDS, lambda: self._final(call, 480))
        else:
            if plan.get("ring"):
                self._provisional(call, 180)
                self._later(call, plan["ring"], lambda: self._accept(call))
            else:
                self._accept(call)
        return "100 (%s)" % plan["what"]

    def _check_caller(self, req, source, framed, user):
        """None when the caller may call: it holds a registration from this address, or the INVITE
        carries digest credentials of the From account. Otherwise the answer sent (407 challenge, 403)."""
        if self._registered(user, source):
            return None
        realm = sm.uri_host(req.uri) or self.own_host
        auth = req.get("proxy-authorization")
        if auth:
            scheme, params = digest.parse_credentials(auth)
            state = "stale"
            if scheme.lower() == "digest" and params.get("realm") == realm and "nonce" in params:
                state = self.nonces.check(params["nonce"], params.get("nc") if params.get("qop") else None)
            if state == "ok":
                uid = params.get("username", "").split("@", 1)[0]
                password = self.find_password(uid) if uid and uid == user else None
                if password is not None and digest.verify(params, "INVITE", realm,
                                                          digest.md5_hex(password.encode("gbk", errors="replace"))):
                    return None
                self._send(sm.response(req, 403, "Forbidden", to_tag=os.urandom(4).hex()), source, framed)
                return "403 (wrong credentials)"
        value = 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (realm, self.nonces.issue())
        self._send(sm.response(req, 407, to_tag=os.urandom(4).hex(), extra=[["Proxy-Authenticate", value]]),
                   source, framed)
        return "407 (caller not registered from here)"

    def _later(self, call, delay, fn):
        def run():
            if call.state != "ended":
                fn()
        call.timers.append(self.loop.call_later(delay, run))

    def _contact(self):
        return "<sip:%s@%s:%d>" % ("parlo", self.own_host, self.port)

    def _provisional(self, call, status):
        extra = [] if status == 100 else [["Contact", self._contact()]]
        resp = sm.response(call.invite, status, to_tag=None if status == 100 else call.to_tag, extra=extra)
        call.last_response = self._send(resp, call.source, call.framed)

    def _accept(self, call):
        if call.state != "early":
            return
        try:
            call.media = media.MediaSession(self.loop, self.media_host, call.plan["media"], self.tone)
        except OSError as e:
            self.log("SIP no media for call %s: %s" % (call.call_id, e))
            self._final(call, 500)
            return
        call.sdp = media.answer_sdp(self.own_host, call.media.port, call.offer, int(time.time()))
        resp = sm.response(call.invite, 200, to_tag=call.to_tag, extra=[["Contact", self._contact()]],
                           body=call.sdp)
        call.last_response = self._send(resp, call.source, call.framed)
        call.state = "answered"
        call.status = 200
        call.answered_at = time.time()
        call.media.start(call.offer, call.source[0])
        self._retransmit_final(call, T1)
        if call.plan.get("hangup"):
            self._later(call, call.plan["hangup"], lambda: self._hang_up(call))
        self.log("SIP call %s to %s answered (%s), media port %d" % (call.call_id, call.number,
                                                                     call.plan["media"], call.media.port))

    def _final(self, call, status, reason=None):
        if call.state != "early":
            return
        resp = sm.response(call.invite, status, reason, to_tag=call.to_tag)
        call.last_response = self._send(resp, call.source, call.framed)
        call.state = "failed"
        call.status = status
        self._retransmit_final(call, T1)
        self.log("SIP call %s to %s -> %d %s" % (call.call_id, call.number, status,
                                                 reason or sm.REASONS.get(status, "")))

    def _retransmit_final(self, call, interval, waited=0.0):
        """The final answer to an INVITE goes out again until its ACK arrives (at most 32 s)."""
        if call.retransmit:
            call.retransmit.cancel()

        def again():
            if call.state not in ("answered", "failed"):
                return
            if waited + interval >= TRANSACTION_SECONDS:
                if call.state == "answered":
                    self._hang_up(call)  # no ACK: the dialog is given up
                else:
                    self._end(call, "no ACK")
                return
            self._sendto(self.framing.encipher(call.last_response) if call.framed else call.last_response,
                         call.source)
            self._retransmit_final(call, min(interval * 2, T2), waited + interval)

        call.retransmit = self.loop.call_later(interval, again)

    def _reinvite(self, call, req, source, framed):
        offer = media.parse_offer(req.body)
        if offer is not None and media.G729 in offer.payloads:
            call.offer = offer
            if call.media:
                call.media.start(offer, source[0])
        self._send(sm.response(req, 200, extra=[["Contact", self._contact()]], body=call.sdp), source, framed)
        return "200 (re-INVITE)"

    def _ack(self, req, source, framed):
        call = self.calls.get(req.call_id)
        if call is None:
            return "ignored (no call)"
        if call.state == "answered":
            call.state = "confirmed"
            if call.retransmit:
                call.retransmit.cancel()
            return "call confirmed"
        if call.state == "failed":
            self._end(call, "refused %d" % call.status)
            return "refusal acknowledged"
        return "ignored"

    def _cancel(self, req, source, framed):
        call = self.calls.get(req.call_id)
        if call is None or call.branch != req.branch:
            return self._answer(req, source, framed, 481)
        result = self._answer(req, source, framed, 200)
        if call.state == "early":
            self._final(call, 487)
            return result + " (call cancelled, 487)"
        return result

    def _bye(self, req, source, framed):
        call = self.calls.get(req.call_id)
        if call is None or call.state == "ended":
            return self._answer(req, source, framed, 481)
        result = self._answer(req, source, framed, 200)
        if call.state == "early":
            self._final(call, 487)  # the INVITE still waits for its final answer
        self._end(call, "caller hung up")
        return result

    def _hang_up(self, call):
        """The far end ends an answered call: BYE to the caller, sent again until it is answered."""
        if call.state not in ("answered", "confirmed"):
            return
        call.local_cseq += 1
        branch = "z9hG4bK" + os.urandom(8).hex()
        inv = call.invite
        to = "%s;tag=%s" % (inv.get("to"), call.to_tag) if not inv.to_tag else inv.get("to")
        target = sm.header_uri(inv.get("contact") or "") or sm.header_uri(inv.get("from") or "")
        headers = [["Via", "SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.own_host, self.port, branch)],
                   ["Max-Forwards", "70"], ["From", to], ["To", inv.get("from")], ["Call-ID", call.call_id],
                   ["CSeq", "%d BYE" % call.local_cseq], ["User-Agent", "parlo-local-service"]]
        data = sm.SipMessage("BYE %s SIP/2.0" % target, headers).to_bytes()
        entry = [data, call.source, call.framed, None]
        self.outgoing[branch] = entry

        def send(interval, tries):
            if branch not in self.outgoing:
                return
            if tries == 0:
                del self.outgoing[branch]
                return
            self._sendto(self.framing.encipher(data) if call.framed else data, call.source)
            entry[3] = self.loop.call_later(interval, lambda: send(min(interval * 2, T2), tries - 1))

        send(T1, 7)
        self._end(call, "far end hung up")

    def _response(self, resp):
        entry = self.outgoing.pop(resp.branch, None)
        if entry is not None and entry[3] is not None:
            entry[3].cancel()

    def _end(self, call, why):
        if call.state == "ended":
            return
        was_answered = call.answered_at is not None
        call.state = "ended"
        call.ended_at = time.time()
        for t in call.timers:
            t.cancel()
        if call.retransmit:
            call.retransmit.cancel()
        received = sent = 0
        if call.media:
            received, sent = call.media.received, call.media.sent
            call.media.close()
        self.history.append({"user": call.user, "number": call.number, "start": call.started,
                             "seconds": int(call.ended_at - call.answered_at) if was_answered else 0,
                             "status": call.status, "end": why, "rtp_received": received, "rtp_sent": sent})
        self.log("SIP call %s to %s ended: %s (RTP in %d, out %d)" % (call.call_id, call.number, why,
                                                                      received, sent))

    # -- housekeeping -----------------------------------------------------------------------------------------
    def _sweep(self):
        now = self.loop.clock()
        for key in [k for k, v in self.answers.items() if v[2] < now]:
            del self.answers[key]
        for uid in [u for u, r in self.registrations.items() if r["expires_at"] < now]:
            del self.registrations[uid]
        for call in list(self.calls.values()):
            if call.media is not None and call.state in ("answered", "confirmed"):
                if now - call.media.last_received > IDLE_MEDIA_SECONDS:
                    self._hang_up(call)
            if call.state == "ended" and call.ended_at and time.time() - call.ended_at > TRANSACTION_SECONDS:
                del self.calls[call.call_id]
        self.loop.call_later(10.0, self._sweep)

    # -- the control page ---------------------------------------------------------------------------------
    def snapshot(self):
        with self.loop.lock:
            now = self.loop.clock()
            return {
                "port": self.port,
                "probes": self.probes,
                "registrations": {u: {"contact": r["contact"], "source": "%s:%d" % r["source"],
                                      "expires_in": int(r["expires_at"] - now)}
                                  for u, r in self.registrations.items()},
                "keepalives": list(self.keepalives),
                "requests": list(self.requests),
                "calls": [{"call_id": c.call_id, "user": c.user, "number": c.number, "state": c.state,
                           "status": c.status, "media": c.plan.get("media", ""),
                           "offer": "%s:%d" % (c.offer.address, c.offer.port) if c.offer else "",
                           "rtp_received": c.media.received if c.media else 0,
                           "rtp_sent": c.media.sent if c.media else 0} for c in self.calls.values()],
                "history": list(self.history),
            }

    def call_history(self, uid):
        with self.loop.lock:
            return [dict(h) for h in self.history if h["user"] == uid]


def transaction_key(req):
    """What a retransmission of the request has in common with it (also without a Via branch)."""
    return (req.branch, req.method, req.call_id, req.cseq[0], req.from_tag)


def expires_of(req, contact):
    """The expiry a REGISTER asks for: the Contact's expires parameter, else the Expires header, else
    the default; limited to MAX_EXPIRES."""
    value = None
    for part in contact.split(">", 1)[-1].split(";")[1:]:
        name, _, v = part.partition("=")
        if name.strip().lower() == "expires":
            value = v.strip()
    if value is None:
        value = req.get("expires")
    try:
        n = int(value) if value is not None else DEFAULT_EXPIRES
    except ValueError:
        n = DEFAULT_EXPIRES
    return max(0, min(n, MAX_EXPIRES))
