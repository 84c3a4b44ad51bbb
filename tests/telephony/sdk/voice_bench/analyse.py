"""The voice benchmark's comparison (run by scripts/voice_bench.sh, Debian's python3 with numpy): what
left the phone (its RTP decoded offline), what the speaker played and the SDK's call recording, each
compared with the source speech and with G.729 alone (the source coded and decoded offline by bcg729),
for one or more calls; prints the table.
    analyse.py <work folder> <label>=<call folder> ...
The work folder holds source8.raw (the speech at 8 kHz), ref8.raw (G.729 alone), procref8.raw (the
engine's capture processing with a silent far end, then G.729; its column is left out without it) and
items.json; a call folder holds what voice_bench_phone wrote (times.txt, rtp.log, call.wav), the same at
8 kHz (rtp8.raw, speaker8.raw, call8.raw) and the sound server's log (pulse.log).

How each signal is compared: every item of the speech is found in the signal by cross-correlation with
the source (within 0.3 s of where the whole speech lies), so a stream that slips is followed item by item.
Then, per 20 ms frame inside speech (frames where the source is within 35 dB of the item's loudest and
above -50 dBFS), the signal's energy is set against G.729 alone's, after the signal's overall level
against G.729 alone (the median difference) is taken out: a stretch is a run of frames 20 dB or more
below; a near-silent gap a run below -60 dBFS. The digit strings are cut out, raised to 16 kHz and given
to pocketsphinx with a grammar of digit words: words wrong is the word error rate (substitutions,
deletions and insertions over the words said).
"""
import json
import os
import re
import struct
import subprocess
import sys
import wave

import numpy as np

RATE = 8000
FRAME = 160  # 20 ms
MODEL = "/usr/share/pocketsphinx/model/en-us"
DIGIT_GRAMMAR = """#JSGF V1.0;
grammar digits;
public <digits> = ( zero | one | two | three | four | five | six | seven | eight | nine )+ ;
"""


def read_raw(path):
    if not os.path.exists(path):
        return np.zeros(0)
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def db(frames):
    return 10 * np.log10(np.mean(frames ** 2, axis=-1) / 32768.0 ** 2 + 1e-10)


def xcorr(a, b):
    """Correlation of b against a at every lag l >= 0 (b[l + n] ~ a[n]), by FFT."""
    n = 1
    while n < len(a) + len(b):
        n *= 2
    c = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)
    return c[: len(b) - len(a) + 1] if len(b) >= len(a) else c[:1]


def best_lag(a, b, low, high, earliest=False):
    """The lag in [low, high] where b best matches a (b[lag + n] ~ a[n]); with `earliest`, the first peak
    within 60 % of the best one (the call recording holds the microphone and, later, its echo)."""
    low = max(low, 0)
    high = min(high, len(b) - len(a))
    if high < low:
        return None, 0.0
    c = xcorr(a, b[low : high + len(a)])
    c = c[: high - low + 1]
    norm = np.sqrt(np.sum(a ** 2) * np.sum(b[low : high + len(a)] ** 2) / max(1, (high - low + len(a)) / len(a)))
    k = int(np.argmax(c))
    if earliest and c[k] > 0:
        above = np.nonzero(c >= 0.6 * c[k])[0]
        if len(above):
            j = int(above[0])
            end = j
            while end + 1 < len(c) and c[end + 1] >= c[end]:
                end += 1
            k = end
    return low + k, float(c[k] / norm) if norm > 0 else 0.0


def frames_of(x, start, count):
    out = np.zeros((count, FRAME))
    for i in range(count):
        a = start + i * FRAME
        if a >= 0 and a + FRAME <= len(x):
            out[i] = x[a : a + FRAME]
    return out


def pitch(x):
    """Fundamental frequency of a 40 ms window (Hz), or 0 when unvoiced."""
    x = x - np.mean(x)
    if np.sum(x ** 2) <= 0:
        return 0.0
    c = np.correlate(x, x, "full")[len(x) - 1 :]
    c = c / c[0]
    low, high = RATE // 400, RATE // 60
    k = low + int(np.argmax(c[low:high]))
    return RATE / k if c[k] > 0.5 else 0.0


def runs(flags):
    """Lengths of the runs of True."""
    out, n = [], 0
    for f in flags:
        if f:
            n += 1
        elif n:
            out.append(n)
            n = 0
    if n:
        out.append(n)
    return out


def edit_distance(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, d[0] = d[0], i
        for j, h in enumerate(hyp, 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
            prev, d[j] = d[j], cur
    return d[len(hyp)]


class Signal:
    def __init__(self, name, pcm, source, ref, items, earliest=False):
        # A signal may begin after the speech did (the speaker's monitor runs from the playout's start):
        # it is looked at with PAD of silence in front, and its lags are told without it (tlags).
        self.name, self.items = name, items
        self.pcm = np.concatenate([np.zeros(PAD), pcm, np.zeros(len(source))])
        self.lags, self.tlags = [], []
        if len(pcm) < len(source) // 2:
            self.ok = False
            return
        self.ok = True
        pcm = self.pcm
        whole, _ = best_lag(source, pcm, 0, len(pcm) - len(source), earliest)
        radius = int(0.3 * RATE)
        for it in items:
            a, b = it["start8"], it["end8"]
            lag, score = best_lag(source[a:b], pcm, a + whole - radius, a + whole + radius, earliest)
            self.lags.append(lag if lag is not None else a + whole)
        self.lags = [l - it["start8"] for l, it in zip(self.lags, items)]
        self.tlags = [l - PAD for l in self.lags]
        self.energy(source, ref)

    def energy(self, source, ref):
        below, silent, ratios, level = [], [], [], []
        self.frames_inside = 0
        per_item = []
        for it, lag in zip(self.items, self.lags):
            a, b = it["start8"], it["end8"]
            count = (b - a) // FRAME
            s = db(frames_of(source, a, count))
            r = db(frames_of(ref, a + REF_LAG, count))
            o_frames = frames_of(self.pcm, a + lag, count)
            o = db(o_frames)
            active = (s > -50) & (s > np.max(s) - 35)
            per_item.append((active, r, o))
            level.extend((o - r)[active])
            r_frames = frames_of(ref, a + REF_LAG, count)
            for i in np.nonzero(active)[0]:
                lo, hi = max(0, i * FRAME - FRAME // 2), i * FRAME + FRAME * 3 // 2
                seg_o = self.pcm[a + lag + lo : a + lag + hi] if a + lag + lo >= 0 else np.zeros(0)
                seg_r = ref[a + REF_LAG + lo : a + REF_LAG + hi]
                if len(seg_o) == hi - lo and len(seg_r) == hi - lo:
                    fr, fo = pitch(seg_r), pitch(seg_o)
                    if fr > 0 and fo > 0:
                        ratios.append(fo / fr)
            del o_frames, r_frames
        self.level_db = float(np.median(level)) if level else 0.0
        for active, r, o in per_item:
            o = o - self.level_db
            self.frames_inside += int(np.sum(active))
            # Inactive frames inside an item break a run.
            below.extend(runs([bool(act and (oo - rr) <= -20) for act, oo, rr in zip(active, o, r)]))
            silent.extend(runs([bool(act and oo < -60) for act, oo in zip(active, o)]))
        self.below, self.silent = below, silent
        self.pitch_ratio = float(np.median(ratios)) if ratios else 0.0
        starts = np.array([it["start8"] for it in self.items], dtype=float)
        lags = np.array(self.lags, dtype=float)
        self.drift_ms = (lags[-1] - lags[0]) / RATE * 1000
        self.rate = 1 + (np.polyfit(starts, lags, 1)[0] if len(starts) > 1 else 0.0)


REF_LAG = 0
PAD = 2 * RATE


# The recogniser's result hangs on where its 10 ms frames fall: the same audio cut a few samples apart
# is heard differently. Each digit string is given to it four times, cut 2.5 ms apart, and the errors
# of all four are counted.
SHIFTS = (0, 20, 40, 60)


def recognise(work, signals, items):
    """Word error rate of the digit strings of each signal (pocketsphinx with a digit grammar)."""
    folder = os.path.join(work, "asr")
    os.makedirs(folder, exist_ok=True)
    grammar = os.path.join(folder, "digits.gram")
    open(grammar, "w").write(DIGIT_GRAMMAR)
    names, refs = [], {}
    margin = int(0.25 * RATE)
    for si, sig in enumerate(signals):
        if not sig.ok:
            continue
        for ii, (it, lag), shift in ((ii, x, shift) for ii, x in enumerate(zip(items, sig.lags)) for shift in SHIFTS):
            if it["kind"] != "digits":
                continue
            a = max(0, it["start8"] + lag - margin + shift)
            b = it["end8"] + lag + margin
            seg = sig.pcm[a:b]
            name = "s%d_i%d_%d" % (si, ii, shift)
            raw8 = os.path.join(folder, name + ".r8")
            seg.clip(-32768, 32767).astype("<i2").tofile(raw8)
            subprocess.run(["sox", "-D", "-V1", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", raw8,
                            "-r", "16000", "-t", "raw", os.path.join(folder, name + ".raw")], check=True)
            os.remove(raw8)
            names.append(name)
            refs[name] = (si, it["words"])
    if not names:
        return {}
    ctl = os.path.join(folder, "list.ctl")
    open(ctl, "w").write("\n".join(names) + "\n")
    hyp = os.path.join(folder, "hyp.txt")
    with open(os.path.join(folder, "pocketsphinx.log"), "w") as log:
        subprocess.run(["pocketsphinx_batch", "-adcin", "yes", "-cepdir", folder, "-cepext", ".raw", "-ctl", ctl,
                        "-hyp", hyp, "-hmm", MODEL + "/en-us", "-jsgf", grammar,
                        "-dict", MODEL + "/cmudict-en-us.dict"], stdout=log, stderr=log, check=False)
    said = {}
    for line in open(hyp) if os.path.exists(hyp) else []:
        m = re.match(r"^(.*)\((\S+)\s+-?\d+\)\s*$", line)
        if m:
            said[m.group(2)] = m.group(1).split()
    errors, words = {}, {}
    for name, (si, ref) in refs.items():
        errors[si] = errors.get(si, 0) + edit_distance(ref, said.get(name, []))
        words[si] = words.get(si, 0) + len(ref)
    return {si: 100.0 * errors[si] / words[si] for si in errors}


def read_times(folder):
    times = {}
    path = os.path.join(folder, "times.txt")
    for line in open(path) if os.path.exists(path) else []:
        k, _, v = line.strip().partition("=")
        times[k] = int(v)
    return times


def rtp_stats(folder):
    path = os.path.join(folder, "rtp.log")
    data = open(path, "rb").read() if os.path.exists(path) else b""
    packets, p = [], 0
    while p + 10 <= len(data):
        ns, length = struct.unpack_from("<qH", data, p)
        pkt = data[p + 10 : p + 10 + length]
        p += 10 + length
        if len(pkt) >= 12 and pkt[1] & 0x7F == 18:
            seq, ts = struct.unpack_from("!HI", pkt, 2)
            packets.append((ns, seq, ts))
    if len(packets) < 2:
        return None
    first, last = packets[0], packets[-1]
    seq_breaks = sum(1 for a, b in zip(packets, packets[1:]) if (b[1] - a[1]) & 0xFFFF != 1)
    ts_breaks = sum(1 for a, b in zip(packets, packets[1:]) if (b[2] - a[2]) & 0xFFFFFFFF != 160)
    wall = (last[0] - first[0]) / 1e9
    stamped = ((last[2] - first[2]) & 0xFFFFFFFF) / RATE
    gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(packets, packets[1:])]
    # Each packet's first sample (8 kHz, from the first packet's timestamp) and its send time.
    sends = [(((ts - first[2]) & 0xFFFFFFFF), ns) for ns, _, ts in packets]
    return {"sends": sends, "sent": len(packets), "expected": int(round(wall / 0.02)) + 1, "seq_breaks": seq_breaks,
            "ts_breaks": ts_breaks, "behind_ms": (wall - stamped) * 1000, "first_ns": first[0],
            "longest_gap_ms": max(gaps)}


def underruns(folder):
    """The playout stream's underruns in the daemon's log: each one is a line "Implicit underrun of
    'playout'" (or "Actual"), the one of the underflow notice the client is sent. The line "Requesting
    rewind due to end of underrun" is no count of them: it also comes for every write before the sink
    has first taken from a new stream (some 60 at a call's start on the null sink)."""
    path = os.path.join(folder, "pulse.log")
    if not os.path.exists(path):
        # PipeWire's pulse server (sound_servers.sh): its debug line of each underrun of the phone's
        # stream ("[softphone] underrun read:<bytes played> ..."), less the one before it played anything.
        path = os.path.join(folder, "pipewire-pulse.log")
        if not os.path.exists(path):
            return None
        return sum(1 for line in open(path, errors="replace")
                   if "[softphone] underrun read:" in line and "underrun read:0 " not in line)
    return sum(1 for line in open(path, errors="replace") if "underrun of 'playout'" in line)


def speaker_reads(folder):
    """The speaker recording's blocks (voice_bench_phone's speaker.reads): arrival (monotonic ns) and the
    samples (16 kHz) up to each block's end; None from a phone that does not write them."""
    path = os.path.join(folder, "speaker.reads")
    if not os.path.exists(path):
        return None
    reads = np.loadtxt(path, dtype=np.int64, ndmin=2)
    return reads if len(reads) else None


def ear_ms(info, sig):
    """Mouth to ear of each item (ms): from when it was said to when it lies in the speaker's monitor. The
    speaker's time of a sample is taken from the block, of those read within a second after it, that
    waited least, so that a monitor whose server lost or added time earlier in the call (PipeWire's
    graph under load) does not move it; without the blocks' times, from the recording's first sample."""
    t = info["times"]
    reads = info["reads"]
    out = []
    for it, lag in zip(sig.items, sig.tlags):
        said = t["speech_start_ns"] + it["start8"] / RATE * 1e9
        at = 2 * (it["start8"] + lag)  # the item's first sample in the 16 kHz recording
        heard = None
        if reads is not None:
            near = reads[(reads[:, 1] > at) & (reads[:, 1] <= at + 16000)]
            if len(near):
                heard = float(np.min(near[:, 0] - (near[:, 1] - at) * 1e9 / 16000))
        if heard is None:
            heard = t["speaker_first_ns"] + at * 1e9 / 16000
        out.append((heard - said) / 1e6)
    return np.array(out)


def wav_seconds(path):
    try:
        with wave.open(path) as w:
            return w.getnframes() / w.getframerate()
    except (OSError, EOFError, wave.Error):
        return None


def main():
    global REF_LAG
    work = sys.argv[1]
    calls = [a.split("=", 1) for a in sys.argv[2:]]
    items = json.load(open(os.path.join(work, "items.json")))
    for it in items:
        it["start8"], it["end8"] = it["start"] // 2, it["end"] // 2
    source = read_raw(os.path.join(work, "source8.raw"))
    ref = read_raw(os.path.join(work, "ref8.raw"))
    REF_LAG, _ = best_lag(source, np.concatenate([ref, np.zeros(RATE)]), 0, RATE // 10)
    REF_LAG = REF_LAG or 0

    columns = []  # (heading, kind, Signal, call info)
    ref_sig = Signal("G.729 alone", ref, source, ref, items)
    columns.append(("G.729 alone", "ref", ref_sig, None))
    # What the engine's capture processing (set as in a call, with a silent far end) and G.729 make of
    # the speech offline: a call's signal should lack nothing beyond it but what its far end causes.
    processed = read_raw(os.path.join(work, "procref8.raw"))
    if len(processed):
        columns.append(("processing + G.729", "procref", Signal("processing + G.729", processed, source, ref, items),
                        None))
    for label, folder in calls:
        info = {"times": read_times(folder), "rtp": rtp_stats(folder), "underruns": underruns(folder),
                "reads": speaker_reads(folder),
                "wav_s": wav_seconds(os.path.join(folder, "call.wav"))}
        for kind, file, heading in (("rtp", "rtp8.raw", "sent"), ("speaker", "speaker8.raw", "speaker"),
                                    ("record", "call8.raw", "recording")):
            sig = Signal(heading, read_raw(os.path.join(folder, file)), source, ref, items, kind == "record")
            columns.append(("%s %s" % (heading, label), kind, sig, info))
    wer = recognise(work, [c[2] for c in columns], items)

    speech_s = sum(it["end8"] - it["start8"] for it in items) / RATE
    digits = sum(len(it["words"]) for it in items if it["kind"] == "digits")
    print("\n== voice benchmark: %d items (%d digit strings, %d digits), %.1f s of speech, call to 8801" %
          (len(items), sum(1 for it in items if it["kind"] == "digits"), digits, speech_s))
    rows = []

    def cell(fn):
        def f(col):
            heading, kind, sig, info, _ = col
            if not sig.ok and kind != "ref":
                return "no audio"
            try:
                v = fn(kind, sig, info)
            except (KeyError, TypeError, ZeroDivisionError, IndexError):
                v = None
            return "-" if v is None else v
        return f

    rows.append(("digit strings, words wrong", lambda col: "%.0f %%" % wer[col[4]] if col[4] in wer else "-"))
    energy = lambda k: k != "record"
    rows.append(("stretches 20 dB below G.729, count / s", cell(
        lambda k, s, i: "%d / %.2f s" % (len(s.below), sum(s.below) * 0.02) if energy(k) else None)))
    rows.append(("near-silent gaps in speech, count / longest", cell(
        lambda k, s, i: "%d / %d ms" % (len(s.silent), max(s.silent, default=0) * 20) if energy(k) else None)))
    rows.append(("RTP packets sent / expected", cell(
        lambda k, s, i: "%d / %d" % (i["rtp"]["sent"], i["rtp"]["expected"]) if k == "rtp" else None)))
    rows.append(("RTP seq / timestamp breaks", cell(
        lambda k, s, i: "%d / %d" % (i["rtp"]["seq_breaks"], i["rtp"]["ts_breaks"]) if k == "rtp" else None)))
    rows.append(("RTP behind the clock by the end", cell(
        lambda k, s, i: "%.0f ms" % i["rtp"]["behind_ms"] if k == "rtp" else None)))
    rows.append(("longest send gap", cell(
        lambda k, s, i: "%.0f ms" % i["rtp"]["longest_gap_ms"] if k == "rtp" else None)))
    rows.append(("content slip, first to last item", cell(lambda k, s, i: "%+.0f ms" % s.drift_ms)))
    def to_network(k, s, i):
        if k != "rtp":
            return None
        offsets = np.array([o for o, _ in i["rtp"]["sends"]])
        times = np.array([t for _, t in i["rtp"]["sends"]])
        delays = []
        for it, lag in zip(items, s.tlags):
            at = it["start8"] + lag  # where the item begins in the stream
            n = int(np.searchsorted(offsets, at, side="right")) - 1
            if n >= 0:
                fed = i["times"]["speech_start_ns"] + it["start8"] / RATE * 1e9
                delays.append((times[n] - fed) / 1e6)
        return "%.0f ms" % np.median(delays) if delays else None

    rows.append(("microphone to network (median)", cell(to_network)))
    rows.append(("playout underruns at the sound server", cell(
        lambda k, s, i: "%d" % i["underruns"] if k == "speaker" and i["underruns"] is not None else None)))
    rows.append(("mouth to ear via 8801 (median, first / last)", cell(
        lambda k, s, i: "%.0f (%.0f / %.0f) ms" % (lambda e: (np.median(e), e[0], e[-1]))(ear_ms(i, s))
        if k == "speaker" else None)))
    rows.append(("mouth to ear: changes of 5 ms or more from item to item (range)", cell(
        lambda k, s, i: "%d (%.0f-%.0f ms)" % (lambda e: (int(np.sum(np.abs(np.diff(e)) >= 5)), min(e), max(e)))(
            ear_ms(i, s)) if k == "speaker" else None)))

    def record_start(k, s, i):
        if k != "record":
            return None
        t = i["times"]
        before_speech = (t["speech_start_ns"] - t["record_start_ns"]) / 1e9 + items[0]["start8"] / RATE
        held = (items[0]["start8"] + s.tlags[0]) / RATE
        lack = (before_speech - held) * 1000
        # Complete, the speech lies later in the recording than in the call by the microphone's latency.
        # The recording starts somewhere within the SP_record_start call (it waits for the SDK's lock):
        # what lacks up to its length is that wait, not a loss.
        took = (t["record_started_ns"] - t["record_start_ns"]) / 1e6 if "record_started_ns" in t else 0.0
        return "%s (speech at %.2f s, %.2f s of call; the start call took %.0f ms)" % (
            "%.0f ms" % lack if lack > took else "none", held, before_speech, took)

    rows.append(("recording: start lacking (held / call time)", cell(record_start)))
    rows.append(("recording: length / call time recorded", cell(
        lambda k, s, i: "%.2f / %.2f s" % (i["wav_s"], (i["times"]["record_stop_ns"] - i["times"]["record_start_ns"]) / 1e9)
        if k == "record" and i["wav_s"] is not None else None)))
    rows.append(("level against G.729 alone", cell(lambda k, s, i: "%+.1f dB" % s.level_db)))
    rows.append(("pitch against G.729 alone", cell(lambda k, s, i: "%.1f %%" % (100 * s.pitch_ratio))))
    rows.append(("rate against the source", cell(lambda k, s, i: "%.4f" % s.rate)))
    rows.append(("microphone blocks written late (rig)", cell(
        lambda k, s, i: "%d%s" % (i["times"]["microphone_late_blocks"],
                                  "" if i["times"].get("microphone_realtime") else ", not real-time")
        if k == "rtp" else None)))

    headings = [c[0] for c in columns]
    columns = [c + (n,) for n, c in enumerate(columns)]
    table = [[name] + [f(c) for c in columns] for name, f in rows]
    widths = [max(len(r[i]) for r in table + [["row"] + headings]) for i in range(len(headings) + 1)]
    line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(["row"] + headings))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in table:
        print(line(r))
    print("(the recording mixes the microphone with the playout: its energy rows are left out; frames inside"
          " speech: %d)" % ref_sig.frames_inside)


if __name__ == "__main__":
    main()
