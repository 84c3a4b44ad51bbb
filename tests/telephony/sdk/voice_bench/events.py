"""The device events of the voice benchmark (device_events.sh):
  events.py make <out.raw> <seconds>        the microphone's tone: 16 kHz s16le, a new pitch every 100 ms
                                            (not a steady tone, which noise suppression takes away)
  events.py feed <tone.raw> <pipe>          writes the tone into a pipe source in real time, again and
                                            again, and opens the pipe again when its reader went away
  events.py rows <server> <what=folder>...  one row per call: how long after the device (or server) was
                                            back the microphone was heard again in the sent RTP, and the
                                            longest pause (packets of digital silence, the engine's
                                            bridge) in what the phone sent from the event on
"""
import os
import re
import struct
import sys
import time

import numpy as np

RATE16 = 16000
RATE8 = 8000
SILENT_DB = -80.0
TONE_S = 16  # the tone device_events.sh makes  # the bridge's packets decode to about -94 dBFS; the tone is far above

NAMES = {"sink8": "sink+source removed, loaded again after 8 s",
         "sink05": "sink+source removed, loaded again after 0.5 s",
         "restart": "server killed, started again on the same socket (2 s)",
         "headset": "headset pulled (another device left), plugged back after 3 s"}


def make(path, seconds):
    n = int(seconds * RATE16)
    step = RATE16 // 10
    out = np.zeros(n)
    phase = 0.0
    for i, start in enumerate(range(0, n, step)):
        freq = 300 + (i * 137) % 900
        t = np.arange(min(step, n - start))
        out[start:start + len(t)] = 0.25 * np.sin(phase + 2 * np.pi * freq * t / RATE16)
        phase += 2 * np.pi * freq * len(t) / RATE16
    (out * 32767).astype("<i2").tofile(path)


def feed(tone_path, pipe):
    tone = open(tone_path, "rb").read()
    block = RATE16 // 100 * 2
    fd, at, next_t = -1, 0, time.monotonic()
    while True:
        if fd < 0:
            try:
                fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
                os.set_blocking(fd, True)
            except OSError:
                fd = -1
        if fd >= 0:
            try:
                os.write(fd, tone[at:at + block])
            except OSError:
                os.close(fd)
                fd = -1
        at = (at + block) % (len(tone) - block)
        next_t += 0.01
        time.sleep(max(0.0, next_t - time.monotonic()))


def packets(folder):
    """(send ns, 8 kHz offset) of each G.729 packet the phone sent, and the decoded stream."""
    data = open(os.path.join(folder, "rtp.log"), "rb").read()
    out, p, first = [], 0, None
    while p + 10 <= len(data):
        ns, length = struct.unpack_from("<qH", data, p)
        pkt = data[p + 10:p + 10 + length]
        p += 10 + length
        if len(pkt) >= 12 and pkt[1] & 0x7F == 18:
            ts = struct.unpack_from("!I", pkt, 4)[0]
            first = ts if first is None else first
            out.append((ns, (ts - first) & 0xFFFFFFFF))
    pcm = np.fromfile(os.path.join(folder, "rtp8.raw"), dtype="<i2").astype(float) / 32768
    return out, pcm


def row(what, folder):
    times = {}
    for line in open(os.path.join(folder, "events.txt")):
        k, _, v = line.strip().partition("=")
        times[k] = int(v)
    sent, pcm = packets(folder)
    levels = []
    for ns, off in sent:
        chunk = pcm[off:off + 160]
        e = float(np.mean(chunk ** 2)) if len(chunk) else 0.0
        levels.append((ns, 10 * np.log10(e) if e > 0 else -120.0))
    event, back = times["event_ns"], times["back_ns"]
    # The tone's end (the phone says silence after it), less the packets still under way.
    call = {}
    for line in open(os.path.join(folder, "times.txt")):
        k, _, v = line.strip().partition("=")
        call[k] = int(v)
    tone_end = call["speech_start_ns"] + TONE_S * 1e9 - 2e8
    # Heard again: the first packet at or after the return that carries the microphone (0 when the
    # phone never fell silent, as in a move by the server).
    heard = next(((ns - back) / 1e6 for ns, db in levels if ns >= back and db >= SILENT_DB), None)
    # Pauses from the event on: runs of silent packets, by send time.
    pauses, start = [], None
    levels = [(ns, db) for ns, db in levels if ns < tone_end]
    for ns, db in levels:
        if ns < event:
            continue
        if db < SILENT_DB and start is None:
            start = ns
        elif db >= SILENT_DB and start is not None:
            pauses.append(((ns - start) / 1e6, start))
            start = None
    if start is not None:
        pauses.append(((levels[-1][0] - start) / 1e6, start))
    longest = max(pauses)[0] if pauses else 0.0
    # A reopen shorter than the engine's bridge (150 ms) sends nothing for a while rather than silence.
    sends = [ns for ns, _ in levels if ns >= event]
    send_gap = max((b - a) / 1e6 for a, b in zip(sends, sends[1:])) if len(sends) > 1 else 0.0
    after_back = [p for p, s in pauses if s >= back - 2e8]
    phone_log = open(os.path.join(folder, "phone.log"), errors="replace").read()
    back_lines = re.findall(r"back after (\d+) ms", phone_log)
    cells = [NAMES.get(what, what),
             "not heard by the hang-up" if heard is None else "%.0f ms" % heard,
             "%.0f ms" % longest,
             "%.0f ms" % send_gap,
             "%.0f ms" % max(after_back) if after_back else "none",
             ", ".join(b + " ms" for b in back_lines) or "-"]
    return cells


def rows(server, calls):
    head = ["device event (%s)" % server, "microphone heard again after the return",
            "longest pause sent from the event", "longest send gap from the event", "pause sent after the return",
            "device log: streams back after"]
    table = [head]
    for arg in calls:
        what, folder = arg.split("=", 1)
        try:
            table.append(row(what, folder))
        except (OSError, KeyError, ValueError) as e:
            table.append([NAMES.get(what, what), "no result (%s)" % e, "", "", "", ""])
    widths = [max(len(r[i]) for r in table) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    print()
    print(line(table[0]))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in table[1:]:
        print(line(r))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], float(sys.argv[3]))
    elif sys.argv[1] == "feed":
        feed(sys.argv[2], sys.argv[3])
    else:
        rows(sys.argv[2], sys.argv[3:])
