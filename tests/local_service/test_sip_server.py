"""The local service's SIP side over loopback: framing, digest registration, keep-alives, the port probe,
and what each test number does to a call."""

import re
import socket
import struct
import time
import unittest

from service_process import ServiceProcess  # puts local_service/ on the module path
from sip_peer import SipPeer, header, md5, offer, relay_framing

import digest  # noqa: E402
import sip_framing  # noqa: E402

MD5_123456 = "e10adc3949ba59abbe56e057f20f883e"


class FramingAndDigest(unittest.TestCase):
    def test_framing_agrees_with_the_relays_own_code(self):
        ours = sip_framing.Framing(dict(marker_settings()))
        theirs = relay_framing()
        for text in (b"x", b"OPTIONS sip:a SIP/2.0\r\n\r\n", bytes(range(256)) * 5):
            with self.subTest(length=len(text)):
                datagram = ours.encipher(text)
                self.assertEqual(len(datagram), len(text) + 14)
                self.assertEqual(datagram[11:13], len(text).to_bytes(2, "big"))
                self.assertEqual(datagram[-1], 0)
                self.assertEqual(theirs.decipher(datagram), (text, None))
                self.assertEqual(ours.decipher(theirs.encipher(text)), text)
                # without the final zero byte it is still read, as the client reads it
                self.assertEqual(ours.decipher(datagram[:-1]), text)
        self.assertNotEqual(ours.encipher(b"ab")[13:15], ours.encipher(b"abc")[13:15],
                            "the length is part of the key")
        self.assertIsNone(ours.decipher(b"REGISTER sip:x SIP/2.0\r\n\r\n"))
        self.assertIsNone(ours.decipher(ours.encipher(b"abc")[:15]), "length field beyond the datagram")
        self.assertEqual(ours.keepalive_account(ours.keepalive(10086)), 10086)
        self.assertEqual(ours.keepalive(10086)[5:], (10086).to_bytes(8, "little"))

    def test_digest_of_the_rfc_example_and_nonce_rules(self):
        # RFC 2617, section 3.5
        self.assertEqual(digest.response_for("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                                             "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                             "00000001", "0a4f113b", "auth"),
                         "6629fae49393a05397450978507c4ef1")
        scheme, params = digest.parse_credentials(
            'Digest username="a@b", realm="r", nonce="n", uri="sip:x", response="ABC", qop=auth, nc=00000002')
        self.assertEqual((scheme, params["username"], params["qop"], params["nc"], params["response"]),
                         ("Digest", "a@b", "auth", "00000002", "ABC"))
        now = [0.0]
        book = digest.NonceBook(lifetime=10, clock=lambda: now[0])
        n = book.issue()
        self.assertEqual([book.check(n, "00000001"), book.check(n, "00000001"), book.check(n, "00000003")],
                         ["ok", "replay", "ok"])
        self.assertEqual(book.check("not ours", "00000001"), "stale")
        now[0] = 11
        self.assertEqual(book.check(n, "00000004"), "stale")


def marker_settings():
    f = relay_framing()
    return {"sip_marker": list(f.marker), "sip_fixed": list(f.fixed), "sip_keepalive_kind": list(f.kind)}


class SipServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceProcess("--ring-seconds", "0.3", "--hangup-seconds", "0.5")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def peer(self, **kw):
        p = SipPeer(self.service.sip_port, **kw)
        self.addCleanup(p.close)
        return p

    def registered_from(self, peer):
        """Whether the service holds a registration of the peer's account from the peer's address."""
        r = self.service.control("sip")["registrations"].get(peer.user)
        return r is not None and r["source"] == "127.0.0.1:%d" % peer.port

    def test_register_is_challenged_and_checked_against_the_account_table(self):
        p = self.peer()
        p.register(MD5_123456)
        challenge, _ = p.recv_status(401)
        self.assertIsNotNone(challenge)
        self.assertRegex(header(challenge, "WWW-Authenticate"),
                         r'^Digest realm="127\.0\.0\.1", nonce="[0-9a-f]{32}", qop="auth", algorithm=MD5$')
        # a retransmission (same branch) gets the very same answer
        text, branch = p.register(MD5_123456)
        p.request("REGISTER", "sip:127.0.0.1:%d" % p.server[1], "Expires: 3600\r\n", branch=branch, cseq=p.cseq)
        first, again = p.recv(), p.recv()
        self.assertEqual(first, again)

        p.register(md5("654321"), challenge=challenge)
        refused, _ = p.recv_status(403)
        self.assertIsNotNone(refused, "a wrong password is refused")
        self.assertFalse(self.registered_from(p))

        p.register(MD5_123456, challenge=challenge, nc=2)
        ok, _ = p.recv_status(200)
        self.assertIsNotNone(ok)
        self.assertEqual(header(ok, "Expires"), "3600")
        self.assertTrue(self.registered_from(p))
        p.register(MD5_123456, challenge=challenge, nc=2)
        self.assertIsNotNone(p.recv_status(401)[0], "a replayed nonce count is challenged again")

        # un-REGISTER: challenged too, then done
        p.register(MD5_123456, expires=0)
        challenge, _ = p.recv_status(401)
        self.assertIsNotNone(challenge)
        self.assertTrue(self.registered_from(p))
        p.register(MD5_123456, expires=0, challenge=challenge)
        ok, _ = p.recv_status(200)
        self.assertEqual(header(ok, "Expires"), "0")
        self.assertFalse(self.registered_from(p))

    def test_someone_elses_account_and_unknown_accounts_are_refused(self):
        for user, username, secret in (("10001", "10002@127.0.0.1", md5("abc&def")),  # other's credentials
                                       ("99999", "99999@127.0.0.1", MD5_123456)):    # no such account
            with self.subTest(user=user, username=username):
                p = self.peer(user=user)
                p.register(secret)
                challenge, _ = p.recv_status(401)
                p.register(secret, challenge=challenge, username=username)
                self.assertIsNotNone(p.recv_status(403)[0])

    def test_keepalive_probe_and_plain_options(self):
        p = self.peer()
        p.send_raw(relay_framing().kind + (10001).to_bytes(8, "little"))
        p.send_raw(b"ping from qv softphone to 127.0.0.1:19900\x00")
        p.sock.settimeout(3)
        data, source = p.sock.recvfrom(100)
        self.assertEqual((data, source[1]), (b"pong", self.service.sip_port))
        plain = self.peer(framed=False)
        plain.request("OPTIONS", "sip:127.0.0.1:%d" % self.service.sip_port)
        ok, _ = plain.recv_status(200)
        self.assertIsNotNone(ok)
        self.assertIn("INVITE", header(ok, "Allow"))
        for _ in range(50):
            if any(k["account"] == 10001 for k in self.service.control("sip")["keepalives"]):
                break
            time.sleep(0.05)
        else:
            self.fail("keep-alive not taken")
        log = self.service.log_text()
        self.assertIn("keep-alive account=10001", log)
        self.assertIn("probe", log)
        self.assertIn(" OPTIONS sip:127.0.0.1:%d from=10001" % self.service.sip_port, log)

    def test_malformed_datagrams_are_dropped_and_the_server_goes_on(self):
        framing = relay_framing()
        p = self.peer()
        garbage = [b"\x00" * 6, b"\xff" * 3000, framing.marker + b"\x00" * 8,  # marked, too short
                   framing.encipher(b"not sip at all"), framing.encipher(b"\xc3\x28 \xa0\xa1 SIP/2.0\r\n\r\n"),
                   framing.encipher(b"OPTIONS sip:x SIP/2.0\r\nContent-Length: nine\r\n\r\n"),
                   framing.encipher(b"OPTIONS sip:x SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1\r\n\r\n"),  # no Call-ID
                   framing.encipher(b"SIP/2.0 200 OK\r\nVia: x\r\nCall-ID: nobody\r\nCSeq: 1 BYE\r\n\r\n"),
                   framing.encipher(b"INVITE sip:8801@x SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z\r\n"
                                    b"From: <sip:10001@x>;tag=1\r\nTo: <sip:8801@x>\r\nCall-ID: g1\r\n"
                                    b"CSeq: x INVITE\r\n\r\n")]
        for datagram in garbage:
            p.send_raw(datagram)
        p.request("OPTIONS", "sip:127.0.0.1:%d" % self.service.sip_port)
        ok, before = p.recv_status(200, method="OPTIONS")
        self.assertIsNotNone(ok, before)
        self.assertTrue(all(t.startswith("SIP/2.0 400 ") for t in before), before)
        self.assertNotIn("SIP error", self.service.log_text())

    def call(self, number, rtp_port=15004, payloads="18 101", register=True):
        p = self.peer()
        if register:
            self.assertIsNotNone(p.registered())
        p.call_id = "call-" + number + "-" + p.call_id
        p.cseq = 0
        _, branch = p.request("INVITE", "sip:%s@127.0.0.1:%d" % (number, self.service.sip_port),
                              body=offer(rtp_port, payloads))
        return p, branch

    def test_refusing_numbers_give_their_answers(self):
        rows = [("000486", "486 Busy Here"), ("000404", "404 Not Found"),
                ("000402", "403 Your balance is not enough"), ("000480", "480 Temporarily Unavailable"),
                ("0000486", "486 Busy Here")]
        for number, status_line in rows:
            with self.subTest(number=number):
                p, branch = self.call(number)
                status = int(status_line.split()[0])
                final, before = p.recv_status(status, method="INVITE")
                self.assertIsNotNone(final, before)
                self.assertTrue(final.startswith("SIP/2.0 " + status_line + "\r\n"), final)
                self.assertTrue(before and before[0].startswith("SIP/2.0 100 Trying"))
                # sent again until the ACK
                self.assertIsNotNone(p.recv_status(status, timeout=2)[0])
                to_tag = re.search(r";tag=(\w+)", header(final, "To")).group(1)
                p.request("ACK", "sip:%s@127.0.0.1" % number, branch=branch, cseq=1, to_tag=to_tag)
                self.assertIsNone(p.recv_status(status, timeout=1.2)[0], "no more after the ACK")

    def test_never_answering_number_rings_until_cancel(self):
        p, branch = self.call("000180")
        ringing, _ = p.recv_status(180)
        self.assertIsNotNone(ringing)
        self.assertIsNone(p.recv_status(200, timeout=1.0)[0])
        p.request("CANCEL", "sip:000180@127.0.0.1:%d" % self.service.sip_port, branch=branch, cseq=1)
        ok, _ = p.recv_status(200, method="CANCEL")
        self.assertIsNotNone(ok)
        terminated, _ = p.recv_status(487, method="INVITE")
        self.assertIsNotNone(terminated)

    def test_caller_without_registration_here_is_challenged(self):
        for secret, answer in ((md5("654321"), 403), (MD5_123456, 200)):
            with self.subTest(answer=answer):
                p, _ = self.call("8801", register=False)
                challenge, _ = p.recv_status(407, method="INVITE")
                self.assertIsNotNone(challenge)
                value = header(challenge, "Proxy-Authenticate")
                self.assertRegex(value, r'^Digest realm="127\.0\.0\.1", nonce="[0-9a-f]{32}", qop="auth"')
                nonce = re.search(r'nonce="([^"]*)"', value).group(1)
                uri = "sip:8801@127.0.0.1:%d" % self.service.sip_port
                ha1 = md5("10001@127.0.0.1:127.0.0.1:%s" % secret)
                response = md5("%s:%s:00000001:c0ffee00:auth:%s" % (ha1, nonce, md5("INVITE:" + uri)))
                p.cseq = 1
                p.request("INVITE", uri, 'Proxy-Authorization: Digest username="10001@127.0.0.1", '
                          'realm="127.0.0.1", nonce="%s", uri="%s", response="%s", algorithm=MD5, '
                          'cnonce="c0ffee00", qop=auth, nc=00000001\r\n' % (nonce, uri, response), body=offer(15004))
                self.assertIsNotNone(p.recv_status(answer, method="INVITE")[0])

    def test_offer_without_g729_is_not_acceptable(self):
        p, _ = self.call("8801", payloads="0 8")
        self.assertIsNotNone(p.recv_status(488, method="INVITE")[0])

    def answered(self, number):
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(("127.0.0.1", 0))
        self.addCleanup(rtp.close)
        p, branch = self.call(number, rtp.getsockname()[1])
        ok, before = p.recv_status(200, method="INVITE")
        self.assertIsNotNone(ok, before)
        body = ok.split("\r\n\r\n", 1)[1]
        self.assertIn("a=rtpmap:18 G729/8000", body)
        self.assertIn("a=rtpmap:101 telephone-event/8000", body)
        port = int(re.search(r"^m=audio (\d+) RTP/AVP 18 101\r?$", body, re.M).group(1))
        to_tag = re.search(r";tag=(\w+)", header(ok, "To")).group(1)
        return p, rtp, port, to_tag, before

    def test_echo_number_answers_at_once_and_sends_the_callers_rtp_back(self):
        p, rtp, port, to_tag, before = self.answered("8801")
        self.assertEqual([t.split("\r\n")[0] for t in before], ["SIP/2.0 100 Trying"])
        p.request("ACK", "sip:8801@127.0.0.1", cseq=1, to_tag=to_tag)
        rtp.settimeout(2)
        for seq in range(3):
            packet = struct.pack("!BBHII", 0x80, 18, 100 + seq, 160 * seq, 0x11111111) + bytes([seq]) * 20
            rtp.sendto(packet, ("127.0.0.1", port))
            back, _ = rtp.recvfrom(2048)
            self.assertEqual(back[:8], packet[:8])
            self.assertEqual(back[12:], packet[12:])
            self.assertNotEqual(back[8:12], packet[8:12], "our own SSRC")
        p.request("BYE", "sip:parlo@127.0.0.1", cseq=2, to_tag=to_tag)
        self.assertIsNotNone(p.recv_status(200, method="BYE")[0])
        calls = {c["call_id"]: c for c in self.service.control("sip")["calls"]}
        self.assertEqual(calls[p.call_id]["state"], "ended")
        self.assertEqual(calls[p.call_id]["rtp_received"], 3)

    def test_far_end_hangs_up_with_a_bye_sent_until_answered(self):
        p, rtp, port, to_tag, before = self.answered("000200")
        p.request("ACK", "sip:parlo@127.0.0.1", cseq=1, to_tag=to_tag)
        bye = p.recv(3)
        self.assertIsNotNone(bye)
        self.assertTrue(bye.startswith("BYE sip:10001@127.0.0.1:%d SIP/2.0\r\n" % p.port), bye)
        self.assertEqual(header(bye, "Call-ID"), p.call_id)
        self.assertIn(";tag=" + to_tag, header(bye, "From"))
        self.assertIn(";tag=" + p.tag, header(bye, "To"))
        again = p.recv(2)
        self.assertEqual(again, bye, "sent again while unanswered")
        branch = re.search(r"branch=([^;\s]+)", header(bye, "Via")).group(1)
        p.send("SIP/2.0 200 OK\r\nVia: %s\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n"
               "Content-Length: 0\r\n\r\n" % (header(bye, "Via"), header(bye, "From"), header(bye, "To"),
                                                p.call_id, header(bye, "CSeq")))
        self.assertIsNone(p.recv(2.5), "no more after the answer to " + branch)

    def test_other_numbers_ring_answer_and_play_the_g729_tone(self):
        p, rtp, port, to_tag, before = self.answered("013800000000")
        self.assertIn("SIP/2.0 180 Ringing", [t.split("\r\n")[0] for t in before])
        rtp.settimeout(2)
        packets = [rtp.recvfrom(2048)[0] for _ in range(10)]
        self.assertTrue(all(pk[1] & 0x7F == 18 and len(pk) == 12 + 20 for pk in packets))
        seqs = [struct.unpack("!H", pk[2:4])[0] for pk in packets]
        self.assertEqual(seqs, [(seqs[0] + i) & 0xFFFF for i in range(10)])
        # the 200 goes out again until its ACK
        self.assertIsNotNone(p.recv_status(200, timeout=2, method="INVITE")[0])
        p.request("ACK", "sip:parlo@127.0.0.1", cseq=1, to_tag=to_tag)
        p.request("BYE", "sip:parlo@127.0.0.1", cseq=2, to_tag=to_tag)
        self.assertIsNotNone(p.recv_status(200, method="BYE")[0])
        p.request("BYE", "sip:parlo@127.0.0.1", cseq=3, to_tag=to_tag)
        self.assertIsNotNone(p.recv_status(481, method="BYE")[0], "a second BYE finds no call")


if __name__ == "__main__":
    unittest.main()
