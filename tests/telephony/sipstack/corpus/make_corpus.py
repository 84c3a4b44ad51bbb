#!/usr/bin/env python3
"""Writes the fuzz corpora: real-shaped SIP datagrams in the enciphered framing (and as plain text, and
the keep-alive), and TCP streams. Run with the build's build_settings.json:

    python3 make_corpus.py build/normal/generated/build_settings.json
"""
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "peers", "sip_relay"))
import sip_relay  # noqa: E402

REGISTER = (
    "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:3170;rport;branch=z9hG4bK1804289383\r\n"
    "From: <sip:10086@127.0.0.1>;brand=pl;tag=846930886\r\n"
    "To: <sip:10086@127.0.0.1>;brand=pl\r\n"
    "Call-ID: 1681692777\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Contact: <sip:10086@127.0.0.1:3170;line=0f3a8b9c2d1e4f5>\r\n"
    "Max-forwards: 70\r\n"
    "User-agent: windows_q_v1.2.0_pl_1.2.2.0\r\n"
    "Expires: 3600\r\n"
    "Content-Length: 0\r\n\r\n")
UNAUTHORIZED = (
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:3170;rport=3170;received=127.0.0.1;branch=z9hG4bK1804289383\r\n"
    "From: <sip:10086@127.0.0.1>;brand=pl;tag=846930886\r\n"
    "To: <sip:10086@127.0.0.1>;brand=pl;tag=1957747793\r\n"
    "Call-ID: 1681692777\r\n"
    "CSeq: 1 REGISTER\r\n"
    "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"424238335\", algorithm=MD5, qop=\"auth\"\r\n"
    "Content-Length: 0\r\n\r\n")
SDP = ("v=0\r\no=- 719885386 719885386 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 7078 RTP/AVP 18 101\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n")
INVITE = (
    "INVITE sip:013800138000@127.0.0.1 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:3170;rport;branch=z9hG4bK596516649\r\n"
    "From: <sip:10086@127.0.0.1>;brand=pl;tag=1189641421\r\n"
    "To: <sip:013800138000@127.0.0.1>;brand=pl\r\n"
    "Call-ID: 1025202362\r\n"
    "CSeq: 20 INVITE\r\n"
    "Contact: <sip:10086@127.0.0.1:3170>\r\n"
    "Content-Type: application/sdp\r\n"
    "Max-forwards: 70\r\n"
    "Content-Length: %d\r\n\r\n%s" % (len(SDP), SDP))
OK_INVITE = (
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:3170;rport=3170;branch=z9hG4bK596516649\r\n"
    "From: <sip:10086@127.0.0.1>;brand=pl;tag=1189641421\r\n"
    "To: <sip:013800138000@127.0.0.1>;brand=pl;tag=350490027\r\n"
    "Call-ID: 1025202362\r\n"
    "CSeq: 20 INVITE\r\n"
    "Contact: <sip:gw@127.0.0.1:5060>\r\n"
    "Record-Route: <sip:127.0.0.1;lr>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: %d\r\n\r\n%s" % (len(SDP), SDP))
BYE = (
    "BYE sip:10086@127.0.0.1:3170 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK783368690\r\n"
    "From: <sip:013800138000@127.0.0.1>;tag=350490027\r\n"
    "To: <sip:10086@127.0.0.1>;tag=1189641421\r\n"
    "Call-ID: 1025202362\r\n"
    "CSeq: 21 BYE\r\n"
    "l: 0\r\n\r\n")
NOTIFY = (
    "NOTIFY sip:10086@127.0.0.1:3170 SIP/2.0\r\n"
    "v: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1102520059\r\n"
    "f: <sip:013800138000@127.0.0.1>;tag=2044897763\r\n"
    "t: <sip:10086@127.0.0.1>;tag=1967513926\r\n"
    "i: 1365180540\r\n"
    "CSeq: 2 NOTIFY\r\n"
    "Event: presence\r\n"
    "Subscription-State: terminated;reason=timeout\r\n"
    "l: 0\r\n\r\n")
# A part that names its Content-Type three times (libosip2 loses the first two unless the stack refuses
# the message).
PARTS = ("--b1\r\n"
         "Content-Type: text/plain\r\n"
         "content-type: text/html\r\n"
         "CONTENT-TYPE : text/plain\r\n"
         "\r\n"
         "hello\r\n"
         "--b1\r\n"
         "Content-Type: application/sdp\r\n"
         "\r\n" + SDP + "--b1--\r\n")
MULTIPART_REPEATED_TYPE = (
    "MESSAGE sip:10086@127.0.0.1:3170 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK424238336\r\n"
    "From: <sip:013800138000@127.0.0.1>;tag=719885387\r\n"
    "To: <sip:10086@127.0.0.1>\r\n"
    "Call-ID: 1649760492\r\n"
    "CSeq: 1 MESSAGE\r\n"
    "Content-Type: multipart/mixed;boundary=b1\r\n"
    "Content-Length: %d\r\n\r\n%s" % (len(PARTS), PARTS))
TEXTS = {"register": REGISTER, "401": UNAUTHORIZED, "invite": INVITE, "200_invite": OK_INVITE,
         "bye": BYE, "notify": NOTIFY, "multipart_repeated_type": MULTIPART_REPEATED_TYPE}


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        settings = json.load(f)
    framing = sip_relay.Framing(settings)
    dgram = os.path.join(here, "datagram")
    tcp = os.path.join(here, "tcp")
    for name, text in TEXTS.items():
        raw = text.encode("latin-1")
        write(dgram, name + ".framed", framing.encipher(raw))
        write(dgram, name + ".plain", raw)
    big = framing.encipher(INVITE.encode("latin-1") + b"a=x-pad:" + b"p" * 1400 + b"\r\n")
    write(dgram, "invite_over_1430.framed", big)
    short = framing.encipher(REGISTER.encode("latin-1"))
    write(dgram, "register_length_too_big.framed", short[:11] + (len(short) - 12).to_bytes(2, "big") + short[13:])
    write(dgram, "keepalive", framing.kind + (10086).to_bytes(8, "little", signed=True))
    write(dgram, "six_bytes", b"SIP/2.")
    write(tcp, "two_messages", b"\x03" + (REGISTER + INVITE).encode("latin-1"))
    write(tcp, "keepalive_then_bye", b"\x00" + b"\r\n\r\n" + BYE.encode("latin-1"))
    write(tcp, "split_body", b"\x01" + OK_INVITE.encode("latin-1") + NOTIFY.encode("latin-1"))
    write(tcp, "multipart_repeated_type", b"\x02" + (MULTIPART_REPEATED_TYPE + BYE).encode("latin-1"))
    write(tcp, "negative_length", b"\x10" + BYE.replace("l: 0", "l: -50").encode("latin-1"))


if __name__ == "__main__":
    main()
