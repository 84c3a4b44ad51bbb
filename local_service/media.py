"""SDP offer and answer, and the RTP side of a call: echo the caller's packets back, or play a G.729
tone loop. Everything runs on the SIP server's event loop."""

import os
import random
import re
import socket
import struct

G729 = 18
TELEPHONE_EVENT = 101
FRAME_BYTES = 10      # one G.729 frame: 10 ms
FRAMES_PER_PACKET = 2  # 20 ms packets
PACKET_SECONDS = 0.02


def load_tone(path):
    """The G.729 frames of a tone file: one frame of 10 bytes a line, in hexadecimal."""
    frames = []
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line:
                frame = bytes.fromhex(line)
                if len(frame) != FRAME_BYTES:
                    raise ValueError("tone frame of %d bytes" % len(frame))
                frames.append(frame)
    if not frames or len(frames) % FRAMES_PER_PACKET:
        raise ValueError("tone file needs a positive, even number of frames")
    return frames


class Offer:
    def __init__(self, address, port, payloads):
        self.address = address
        self.port = port
        self.payloads = payloads


def parse_offer(body):
    """The audio stream of an SDP offer (address, port, payload numbers), or None."""
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        return None
    session_addr = None
    media_addr = None
    port = None
    payloads = []
    in_audio = False
    for line in text.replace("\r\n", "\n").split("\n"):
        line = line.strip()
        if line.startswith("c="):
            m = re.match(r"c=IN IP4 (\S+)", line)
            if m:
                if port is None:
                    session_addr = m.group(1)
                elif in_audio:
                    media_addr = m.group(1)
        elif line.startswith("m="):
            in_audio = False
            m = re.match(r"m=audio (\d+) RTP/AVP((?: \d+)*)", line)
            if m and port is None:
                port = int(m.group(1))
                payloads = [int(p) for p in m.group(2).split()]
                in_audio = True
    address = media_addr or session_addr
    if port is None or address is None:
        return None
    return Offer(address, port, payloads)


def answer_sdp(address, port, offer, session_id):
    lines = ["v=0",
             "o=parlo %d %d IN IP4 %s" % (session_id, session_id, address),
             "s=parlo local service",
             "c=IN IP4 %s" % address,
             "t=0 0"]
    payloads = [G729] + ([TELEPHONE_EVENT] if TELEPHONE_EVENT in offer.payloads else [])
    lines.append("m=audio %d RTP/AVP %s" % (port, " ".join(str(p) for p in payloads)))
    lines += ["a=rtpmap:18 G729/8000", "a=fmtp:18 annexb=no"]
    if TELEPHONE_EVENT in payloads:
        lines += ["a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-11"]
    lines.append("a=sendrecv")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def bind_pair(host, tries=50):
    """Two UDP sockets on ports p (even) and p + 1 of `host`, for RTP and RTCP."""
    for _ in range(tries):
        port = random.randrange(20000, 39998, 2)
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            rtp.bind((host, port))
            rtcp.bind((host, port + 1))
        except OSError:
            rtp.close()
            rtcp.close()
            continue
        rtp.setblocking(False)
        rtcp.setblocking(False)
        return rtp, rtcp
    raise OSError("no free RTP port pair on %s" % host)


class MediaSession:
    """The media of one call: mode "echo" sends every audio packet received back to its sender (with
    our own SSRC), mode "tone" plays the tone loop to the address of the offer."""

    def __init__(self, loop, host, mode, tone_frames):
        self.loop = loop
        self.mode = mode
        self.tone = tone_frames
        self.rtp, self.rtcp = bind_pair(host)
        self.port = self.rtp.getsockname()[1]
        self.ssrc = struct.unpack("!I", os.urandom(4))[0]
        self.seq = random.randrange(0, 0x10000)
        self.timestamp = random.randrange(0, 1 << 30, 160)
        self.remote = None
        self.received = 0
        self.sent = 0
        self.last_received = loop.clock()
        self.timer = None
        self.next_due = 0.0
        self.position = 0
        self.closed = False
        loop.add_reader(self.rtp, self._on_rtp)
        loop.add_reader(self.rtcp, self._on_rtcp)

    def start(self, offer, signalling_ip):
        """Starts sending to the offer's port. The offer's address is used only when it is the address
        the caller's SIP came from: a caller that announces another interface (or a private address
        behind NAT) is sent its media where its SIP came from, and once its own RTP arrives, where that
        came from."""
        if offer.address == "0.0.0.0":
            return
        self.remote = (offer.address if offer.address == signalling_ip else signalling_ip, offer.port)
        if self.mode == "tone" and self.timer is None:
            self.next_due = self.loop.clock()
            self._send_tone()

    def _on_rtp(self, sock):
        for _ in range(64):
            try:
                data, source = sock.recvfrom(2048)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            self.received += 1
            self.last_received = self.loop.clock()
            self.remote = source
            if self.mode == "echo":
                self._echo(data, source)

    def _on_rtcp(self, sock):
        for _ in range(16):
            try:
                sock.recvfrom(2048)
            except OSError:
                return

    def _echo(self, data, source):
        if len(data) < 12 or data[0] >> 6 != 2:
            return
        if data[1] & 0x7F == TELEPHONE_EVENT:
            return  # the caller's own key tones are not sent back
        packet = data[:8] + struct.pack("!I", self.ssrc) + data[12:]
        try:
            self.rtp.sendto(packet, source)
            self.sent += 1
        except OSError:
            pass

    def _send_tone(self):
        if self.closed:
            return
        frames = self.tone[self.position:self.position + FRAMES_PER_PACKET]
        self.position = (self.position + FRAMES_PER_PACKET) % len(self.tone)
        marker = 0x80 if self.sent == 0 else 0
        header = struct.pack("!BBHII", 0x80, marker | G729, self.seq, self.timestamp, self.ssrc)
        self.seq = (self.seq + 1) & 0xFFFF
        self.timestamp = (self.timestamp + 80 * FRAMES_PER_PACKET) & 0xFFFFFFFF
        try:
            self.rtp.sendto(header + b"".join(frames), self.remote)
            self.sent += 1
        except OSError:
            pass
        self.next_due += PACKET_SECONDS
        now = self.loop.clock()
        if self.next_due < now - 1.0:  # far behind (the machine stalled): start the pacing afresh
            self.next_due = now
        self.timer = self.loop.call_at(self.next_due, self._send_tone)

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self.timer:
            self.timer.cancel()
        for s in (self.rtp, self.rtcp):
            self.loop.remove_reader(s)
            s.close()
