#!/usr/bin/env python3
"""The bundled local service: the calling service's web interface and SIP server on this machine.

Answers the mini-server's XML messages (POST /minisvr/service/miniclt.action, body "xml=<document>") and
its JSON action pages (GET /minisvr/service/<page>?<query>), serves the update downloads and the web
pages the client opens, runs the SIP server (registrar with digest, the far end of calls, the enciphered
datagram framing) on UDP 19900, and answers the relay detection's UDP probe with "pong".

    local_service.py [--host 127.0.0.1] [--port 8080] [--sip-port 19900] [--accounts table.json]
                     [--settings build_settings.json] [--updates DIR] [--log FILE] [--quiet]
                     [--pong HOST:PORT ...] [--misbehave MODE] [--delay MS] [--ring-seconds S]
                     [--hangup-seconds S]

With --port 0 a free port is chosen, and then the SIP server too takes a free port unless --sip-port is
given; --sip-port -1 runs no SIP server. Once listening, one line "READY <http-port> <udp-port>...
sip=<sip-port>" goes to standard output (the UDP ports are those of --pong), then one line per request
received. SIGTERM and SIGINT stop it cleanly.

Test controls (GET, never used by the client):
    /__control/mode?set=MODE[&delay=MS][&only=PATH-PREFIX]   switch behaviour (see http_front.MODES)
    /__control/requests                                      JSON list of the HTTP requests received
    /__control/probes                                        JSON list of the --pong probes received
    /__control/state                                         JSON of the account table as it stands now
    /__control/sip                                           JSON of the SIP server: registrations, calls
    /__control/clear                                         forget requests, probes and reports
"""

import argparse
import json
import os
import signal
import socket
import sys
import threading

# The service's own modules lie beside this script (also when Python was told not to put the script's
# folder on the module path).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import account_service  # noqa: E402
import demo_table  # noqa: E402
import event_loop  # noqa: E402
import http_front  # noqa: E402
import media  # noqa: E402
import pages  # noqa: E402
import request_log  # noqa: E402
import sip_framing  # noqa: E402
import sip_server  # noqa: E402
import update_offer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SETTINGS = {"cipher_key": "QvSoftPhone#2012", "brand_id": "pl", "product_version": "1.2.2.0",
                    "service_phone": "4006000000"}
# The build settings next to the installed script, then those of a build tree beside the sources.
SETTINGS_CANDIDATES = ("build_settings.json", "../build/generated/build_settings.json",
                       "../build/normal/generated/build_settings.json")


def pong_loop(svc, sock, log):
    while True:
        try:
            data, peer = sock.recvfrom(2048)
        except OSError:
            return
        local = sock.getsockname()
        with svc.lock:
            svc.probes.append({"to": "%s:%d" % local, "from": "%s:%d" % peer, "text": data.decode("latin-1")})
            del svc.probes[:-http_front.KEEP_REQUESTS]
        log("UDP %s:%d probe to %s:%d -> pong" % (peer[0], peer[1], local[0], local[1]))
        try:
            sock.sendto(b"pong", peer)
        except OSError:
            pass


def fill_placeholders(value, names):
    """Every "{name}" of `names` in the strings of a JSON value replaced by its text."""
    if isinstance(value, str):
        for k, v in names.items():
            value = value.replace("{%s}" % k, v)
        return value
    if isinstance(value, list):
        return [fill_placeholders(v, names) for v in value]
    if isinstance(value, dict):
        return {k: fill_placeholders(v, names) for k, v in value.items()}
    return value


def load_settings(path):
    settings = dict(DEFAULT_SETTINGS)
    candidates = [path] if path else [os.path.join(HERE, c) for c in SETTINGS_CANDIDATES]
    for candidate in candidates:
        if candidate and os.path.exists(candidate):
            with open(candidate, encoding="utf-8") as f:
                settings.update(json.load(f))
            settings["_from"] = candidate
            break
    else:
        if path:
            raise SystemExit("no settings file %s" % path)
    return settings


def main():
    ap = argparse.ArgumentParser(description="the bundled local service (account service and SIP server)")
    ap.add_argument("--host", default="127.0.0.1", help="address of every socket (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=8080, help="HTTP port (0: any free port)")
    ap.add_argument("--sip-port", type=int, default=None,
                    help="SIP UDP port (default 19900, or any free port with --port 0; -1: no SIP server)")
    ap.add_argument("--accounts", help="JSON account table (default: the demo table)")
    ap.add_argument("--settings", help="build_settings.json of the build (keys, framing bytes, version)")
    ap.add_argument("--updates", help="folder with offer.json and the programs of a newer version")
    ap.add_argument("--log", help="also append the request log to this file")
    ap.add_argument("--quiet", action="store_true", help="no request log on standard output")
    ap.add_argument("--pong", action="append", default=[], help="HOST:PORT of a UDP pong responder")
    ap.add_argument("--misbehave", default="normal", choices=http_front.MODES)
    ap.add_argument("--delay", type=int, default=300, help="milliseconds for the delay and trickle modes")
    ap.add_argument("--ring-seconds", type=float, default=None,
                    help="how long ordinary numbers ring before they answer (default 2)")
    ap.add_argument("--hangup-seconds", type=float, default=None,
                    help="when the number that hangs up by itself does so (default 10)")
    args = ap.parse_args()

    settings = load_settings(args.settings)
    log = request_log.RequestLog(to_stdout=not args.quiet, path=args.log)

    table = json.loads(json.dumps(demo_table.DEFAULT_TABLE))
    if args.accounts:
        with open(args.accounts, encoding="utf-8") as f:
            table.update(json.load(f))
    for a in table["accounts"]:
        for k, v in (("mobile", ""), ("email", ""), ("password", "")):
            a.setdefault(k, v)

    offer = update_offer.UpdateOffer(args.updates, log) if args.updates else None
    svc = account_service.Service(table, settings["cipher_key"], settings["brand_id"],
                                  settings["product_version"], offer)
    svc.mode, svc.delay_ms = args.misbehave, args.delay

    loop = event_loop.EventLoop()
    sip = None
    sip_port = args.sip_port if args.sip_port is not None else (0 if args.port == 0 else 19900)
    if sip_port >= 0:
        tone = media.load_tone(os.path.join(HERE, "tone_g729.hex"))
        sip = sip_server.SipServer(loop, args.host, sip_port, sip_framing.Framing(settings), svc.password_of,
                                   log, tone, ring_seconds=args.ring_seconds,
                                   hangup_seconds=args.hangup_seconds)
        try:
            sip.open()
        except OSError as e:
            raise SystemExit("cannot open the SIP port %s:%d: %s" % (args.host, sip_port, e))

    server = http_front.Server((args.host, args.port), svc, log, pages.Pages(svc, sip), sip)
    http_port = server.server_address[1]
    base = "http://%s:%d" % (args.host, http_port)
    svc.base = base
    svc.table = fill_placeholders(table, {"base": base, "service_phone": str(settings["service_phone"])})

    udp_ports = []
    for spec in args.pong:
        host, _, port = spec.rpartition(":")
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host or "127.0.0.1", int(port)))
        udp_ports.append(str(s.getsockname()[1]))
        threading.Thread(target=pong_loop, args=(svc, s, log), daemon=True).start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if sip is not None:
        loop.start(on_error=lambda e: log("SIP error: %r" % e))
    http_thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    http_thread.start()

    ready = ["READY", str(http_port)] + udp_ports + (["sip=%d" % sip.port] if sip is not None else [])
    print(" ".join(ready), flush=True)
    log("START http %s, sip %s, settings %s, updates %s" % (
        base, "udp %s:%d" % (args.host, sip.port) if sip else "off", settings.get("_from", "built-in defaults"),
        args.updates or "none"))

    while not stop.wait(0.5):
        pass
    log("STOP on signal")
    server.shutdown()
    server.server_close()
    if sip is not None:
        sip.close()
        loop.stop()
    log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
