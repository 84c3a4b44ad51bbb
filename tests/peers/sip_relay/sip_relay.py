#!/usr/bin/env python3
"""Framing relay: stands in for the service's SIP servers towards the client.

Towards the client it speaks the enciphered SIP datagram framing (13-byte header with the big-endian
length, RC4 keyed by those 13 bytes, one zero byte) and takes the 13-byte keep-alive; towards a plain SIP
peer (SIPp) it speaks plain SIP over UDP. Every datagram it sees goes to an optional wire log, every
keep-alive to the keep-alive log, both one JSON object a line, so that tests can check the framing with
code that shares nothing with the product's cipher.

  client  --enciphered-->  [client port] relay [sip port]  --plain-->  SIPp (--server)
  client  <--enciphered--  [client port] relay [sip port]  <--plain--  SIPp

The client's address is the source of the last datagram it sent, or --client until it has sent one.
Runs until SIGTERM or SIGINT; writes --ready-file (JSON with the bound ports) once it listens.
"""
import argparse
import json
import os
import select
import signal
import socket
import sys


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for n, b in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out[n] = b ^ s[(s[i] + s[j]) & 0xFF]
    return bytes(out)


class Framing:
    def __init__(self, settings):
        self.marker = bytes(settings["sip_marker"])
        self.fixed = bytes(settings["sip_fixed"])
        self.kind = bytes(settings["sip_keepalive_kind"])

    def encipher(self, text):
        header = self.marker + self.fixed + len(text).to_bytes(2, "big")
        return header + rc4(header, text) + b"\x00"

    def decipher(self, datagram):
        """(text, problem): text is None when the datagram is not a well-formed framed datagram."""
        if len(datagram) < 14 or datagram[:5] != self.marker:
            return None, "unmarked"
        if datagram[5:11] != self.fixed:
            return None, "fixed bytes differ"
        length = int.from_bytes(datagram[11:13], "big")
        if length + 14 != len(datagram):
            return None, "length field %d for %d bytes" % (length, len(datagram))
        if datagram[-1] != 0:
            return None, "no zero byte at the end"
        return rc4(datagram[:13], datagram[13:13 + length]), None

    def keepalive_account(self, datagram):
        if len(datagram) == 13 and datagram[:5] == self.kind:
            return int.from_bytes(datagram[5:13], "little", signed=True)
        return None


class JsonLog:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1, encoding="utf-8") if path else None

    def write(self, record):
        if self.f:
            self.f.write(json.dumps(record) + "\n")


def host_port(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def bind_udp(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    return s


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--settings", required=True, help="build_settings.json of the build")
    ap.add_argument("--client-port", type=int, default=0, help="port the client sends to (0: any free)")
    ap.add_argument("--sip-port", type=int, default=0, help="port the plain SIP peer talks to (0: any free)")
    ap.add_argument("--server", required=True, help="HOST:PORT of the plain SIP peer")
    ap.add_argument("--client", help="HOST:PORT of the client before it has sent anything")
    ap.add_argument("--keepalive-log", help="file that receives one JSON line per keep-alive")
    ap.add_argument("--wire-log", help="file that receives one JSON line per datagram")
    ap.add_argument("--ready-file", help="file written with the bound ports once listening")
    args = ap.parse_args()

    with open(args.settings, encoding="utf-8") as f:
        framing = Framing(json.load(f))
    server = host_port(args.server)
    client = host_port(args.client) if args.client else None
    keepalives = JsonLog(args.keepalive_log)
    wire = JsonLog(args.wire_log)

    client_sock = bind_udp(args.client_port)
    sip_sock = bind_udp(args.sip_port)
    if args.ready_file:
        ready = {"client_port": client_sock.getsockname()[1], "sip_port": sip_sock.getsockname()[1],
                 "pid": os.getpid()}
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(ready, f)
        os.replace(tmp, args.ready_file)

    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    while running[0]:
        try:
            readable, _, _ = select.select([client_sock, sip_sock], [], [], 0.2)
        except InterruptedError:
            continue
        for s in readable:
            try:
                data, source = s.recvfrom(65535)
            except OSError:
                continue
            if s is client_sock:
                client = source
                account = framing.keepalive_account(data)
                if account is not None:
                    keepalives.write({"account": account, "from": "%s:%d" % source, "hex": data.hex()})
                    continue
                text, problem = framing.decipher(data)
                record = {"dir": "to_server", "from": "%s:%d" % source, "size": len(data),
                          "framed": text is not None}
                if text is None:
                    record["problem"] = problem
                    record["hex"] = data.hex()
                    text = data if problem == "unmarked" else None
                if text is not None:
                    record["text"] = text.decode("latin-1")
                    sip_sock.sendto(text, server)
                wire.write(record)
            else:
                if client is None:
                    wire.write({"dir": "to_client", "dropped": "client address unknown",
                                "text": data.decode("latin-1")})
                    continue
                datagram = framing.encipher(data)
                client_sock.sendto(datagram, client)
                wire.write({"dir": "to_client", "to": "%s:%d" % client, "size": len(datagram),
                            "text": data.decode("latin-1")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
