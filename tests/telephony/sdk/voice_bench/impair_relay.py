"""The impaired far end of the voice benchmark: a UDP relay on loopback between the phone (its RTP,
sent here by impair_shim.c with the address it was meant for in front) and the local service's echo
(8801), which answers the relay; what the echo sends back goes on to the phone through a seeded network
impairment. Nothing is impaired on the way out, so the phone's own sent packets (its rtp.log) are what
the echo returns.
    impair_relay.py <port file> <log file> <seconds at most> [--seed N] [--loss P] [--burst-loss P]
        [--burst-length N] [--jitter MS] [--duplicates P] [--hold-every S] [--hold MS]
It binds two sockets on 127.0.0.1 (the phone's side first, its port written to the port file), runs for
at most the given seconds (or until SIGTERM) and then writes its log: one line per packet the echo sent
back, "<seq> <timestamp> <arrival ms> <fate>", the fate "lost" or the times it was passed on (a
duplicate twice), from the relay's start.
  --loss P           each packet lost with probability P, independently
  --burst-loss P     lost in bursts (a two-state chain): P of the packets in all, bursts of
  --burst-length N   N packets on average (3)
  --jitter MS        each packet held a random 0..MS ms more (uniform): later ones may pass it
  --duplicates P     each packet passed on twice with probability P
  --hold-every S     every S seconds (the first after S) every packet is held for
  --hold MS          MS ms and then all of them passed on at once (as a Wi-Fi scan does)
"""
import argparse
import heapq
import os
import random
import selectors
import signal
import socket
import struct
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port_file")
    p.add_argument("log_file")
    p.add_argument("seconds", type=float)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--loss", type=float, default=0.0)
    p.add_argument("--burst-loss", type=float, default=0.0)
    p.add_argument("--burst-length", type=float, default=3.0)
    p.add_argument("--jitter", type=float, default=0.0)
    p.add_argument("--duplicates", type=float, default=0.0)
    p.add_argument("--hold-every", type=float, default=0.0)
    p.add_argument("--hold", type=float, default=0.0)
    a = p.parse_args()
    rng = random.Random(a.seed)

    phone_side = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    phone_side.bind(("127.0.0.1", 0))
    echo_side = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo_side.bind(("127.0.0.1", 0))
    for s in (phone_side, echo_side):
        s.setblocking(False)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % phone_side.getsockname()[1])
    os.replace(tmp, a.port_file)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    sel = selectors.DefaultSelector()
    sel.register(phone_side, selectors.EVENT_READ, "phone")
    sel.register(echo_side, selectors.EVENT_READ, "echo")
    start = time.monotonic()
    end = start + a.seconds
    phone = None  # where the phone's RTP comes from (its RTP port)
    queue = []  # (due, order, packet)
    order = 0
    entries = []
    bad = False  # the burst chain's state
    # Two-state chain: from good to bad with probability q, back with 1 / length; lost while bad.
    leave = 1.0 / a.burst_length if a.burst_length > 0 else 1.0
    enter = a.burst_loss * leave / (1.0 - a.burst_loss) if 0 < a.burst_loss < 1 else 0.0

    def now_ms():
        return (time.monotonic() - start) * 1000.0

    while not stop and time.monotonic() < end:
        timeout = 0.05
        if queue:
            timeout = max(0.0, min(timeout, start + queue[0][0] / 1000.0 - time.monotonic()))
        for key, _ in sel.select(timeout):
            sock = key.fileobj
            for _ in range(64):
                try:
                    data, source = sock.recvfrom(2048)
                except (BlockingIOError, InterruptedError):
                    break
                if key.data == "phone":
                    if len(data) < 6:
                        continue
                    phone = source
                    dest = (socket.inet_ntoa(data[:4]), struct.unpack("!H", data[4:6])[0])
                    if dest[0] != "127.0.0.1":
                        continue  # loopback only
                    try:
                        echo_side.sendto(data[6:], dest)
                    except OSError:
                        pass
                    continue
                if phone is None or len(data) < 12:
                    continue
                seq, ts = struct.unpack_from("!HI", data, 2)
                t = now_ms()
                entry = [seq, ts, t, []]
                entries.append(entry)
                if a.burst_loss > 0:
                    bad = (rng.random() >= leave) if bad else (rng.random() < enter)
                lost = bad or (a.loss > 0 and rng.random() < a.loss)
                extra = rng.uniform(0.0, a.jitter) if a.jitter > 0 else 0.0
                twice = a.duplicates > 0 and rng.random() < a.duplicates
                if lost:
                    continue
                due = t + extra
                if a.hold_every > 0 and a.hold > 0:
                    period = a.hold_every * 1000.0
                    k = int(t // period)
                    if k >= 1 and t - k * period < a.hold:
                        due = max(due, k * period + a.hold)
                for copy in range(2 if twice else 1):
                    order += 1
                    heapq.heappush(queue, (due + copy, order, data, entry))
        t = now_ms()
        while queue and queue[0][0] <= t:
            _, _, data, entry = heapq.heappop(queue)
            try:
                phone_side.sendto(data, phone)
                entry[3].append(now_ms())
            except OSError:
                pass
    with open(a.log_file, "w") as f:
        for seq, ts, t, fates in entries:
            f.write("%d %d %.1f %s\n" % (seq, ts, t, " ".join("%.1f" % x for x in fates) if fates else "lost"))


main()
