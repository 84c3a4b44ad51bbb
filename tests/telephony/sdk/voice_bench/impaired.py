"""The voice benchmark's impaired far end, compared (run by scripts/voice_bench.sh impaired): for each
network condition, what the speaker played against the codec's limit (limit.py: the phone's own sent
packets decoded with bcg729, exactly the packets the relay lost concealed, every other packet on time).
    impaired.py <work folder> <label>=<call folder> ...
A call folder holds what analyse.py reads (times.txt, rtp.log, speaker8.raw, pulse.log), and relay.log
(impair_relay.py) and limit8.raw.

Rows: the recogniser's words wrong on the digit strings (analyse.py's way) for the speaker and for the
limit; stretches 20 dB below the limit and near-silent gaps inside speech (analyse.py's frames, the limit
in place of G.729 alone); mouth to ear, per delivered packet of speech: where its 20 ms of the limit lie
in the speaker (normalised cross-correlation of the 40 ms around it, searched within 30 ms of the
packet before, within 600 ms after three not found: a 300 ms hold and its concealment move what
follows by more than 300 ms; those not found before one that is are then searched again back from it),
from the microphone write to the speaker's monitor: median, 95th
percentile and the median of each 10 s of the call; delivered packets not played:
those of speech (the limit above -45 dBFS) whose audio the speaker does not hold (correlation under
0.5); and what the relay did.
"""
import json
import os
import sys

import numpy as np

import analyse as A
from limit import delivered, sent_packets

RATE = A.RATE
SEG = 160  # a packet: 20 ms


def ncc_best(seg, x, low, high):
    """The lag in [low, high] where x[lag:lag+len(seg)] best matches seg, and its normalised correlation."""
    low, high = max(0, low), min(len(x) - len(seg), high)
    if high < low:
        return None, 0.0
    window = x[low : high + len(seg)]
    c = A.xcorr(seg, window)[: high - low + 1]
    energy = np.convolve(window ** 2, np.ones(len(seg)), "valid")[: high - low + 1]
    norm = np.sqrt(np.sum(seg ** 2) * np.maximum(energy, 1e-9))
    r = c / norm
    k = int(np.argmax(r))
    return low + k, float(r[k])


def below(limit, speaker, level_db, p, q):
    """Whether the speaker's packet at q is 20 dB below the limit's at p (the speaker's level taken out)."""
    return A.db(speaker[q : q + SEG][None, :])[0] - level_db <= A.db(limit[p : p + SEG][None, :])[0] - 20


def track(limit, speaker, packets, items, lim_sig, spk_sig):
    """Per delivered packet of speech inside an item: (position in the limit, position in the speaker or
    None, the item's index)."""
    out = []

    def search(p, offset, radius):
        """Where the 40 ms of the limit around packet p lie in the speaker, within radius of p + offset:
        (speaker position - limit position or None, correlation)."""
        lo = p - SEG // 2
        lag, r = ncc_best(limit[lo : lo + 2 * SEG], speaker, lo + offset - radius, lo + offset + radius)
        return (None if lag is None else lag - lo), r

    for i, it in enumerate(items):
        a, b = it["start8"] + lim_sig.tlags[i], it["end8"] + lim_sig.tlags[i]  # the item in the limit
        guess = spk_sig.tlags[i] - lim_sig.tlags[i]  # speaker position - limit position
        misses = 0
        first = len(out)
        found_r = {}
        for p in packets:
            if p < a or p + SEG > b:
                continue
            if p - SEG // 2 < 0 or p + SEG + SEG // 2 > len(limit):
                continue
            if A.db(limit[p : p + SEG][None, :])[0] < -45:
                continue
            radius = 240 if misses < 3 else 4800
            offset, r = search(p, guess, radius)
            if offset is not None and r >= 0.5:
                guess = offset
                found_r[len(out)] = r
                out.append((p, p + guess, i))
                if misses:
                    # The ones before it were searched near where the speech had been (and a concealment
                    # that carries on the speech may have matched, far below it); after a jump (a hold's
                    # concealment, a stretch played faster) they lie just before this one.
                    back = guess
                    for k in range(len(out) - 2, first - 1, -1):
                        q0, q1, _ = out[k]
                        if q1 is not None and not below(limit, speaker, spk_sig.level_db, q0, q1):
                            break
                        offset, r = search(q0, back, radius)
                        if offset is not None and r >= max(0.5, found_r.get(k, 0)):
                            back = offset
                            found_r[k] = r
                            out[k] = (q0, q0 + back, i)
                misses = 0
            else:
                misses += 1
                out.append((p, None, i))
        # Those still missed at the item's end (a hold at its last words moves them past the narrow
        # search, and no packet after them is left to search back from): searched in turn more widely.
        if misses:
            for k in range(len(out) - misses, len(out)):
                q0 = out[k][0]
                offset, r = search(q0, guess, 4800)
                if offset is not None and r >= 0.5:
                    guess = offset
                    out[k] = (q0, q0 + guess, i)
    return out


def main():
    work = sys.argv[1]
    calls = [a.split("=", 1) for a in sys.argv[2:]]
    items = json.load(open(os.path.join(work, "items.json")))
    for it in items:
        it["start8"], it["end8"] = it["start"] // 2, it["end"] // 2
    source = A.read_raw(os.path.join(work, "source8.raw"))
    ref = A.read_raw(os.path.join(work, "ref8.raw"))
    ref_lag, _ = A.best_lag(source, np.concatenate([ref, np.zeros(RATE)]), 0, RATE // 10)
    ref_lag = ref_lag or 0

    results = []
    signals = []
    for label, folder in calls:
        A.REF_LAG = ref_lag
        limit = A.read_raw(os.path.join(folder, "limit8.raw"))
        speaker = A.read_raw(os.path.join(folder, "speaker8.raw"))
        lim_sig = A.Signal("limit", limit, source, ref, items)
        if not lim_sig.ok:
            results.append((label, None))
            signals.extend([lim_sig, lim_sig])
            continue
        # The limit laid on the source's time line, item by item: the reference for the speaker.
        aligned = np.zeros(len(source))
        for it, lag in zip(items, lim_sig.lags):
            a, b = it["start8"], it["end8"]
            aligned[a:b] = lim_sig.pcm[a + lag : b + lag]
        A.REF_LAG = 0
        spk_sig = A.Signal("speaker", speaker, source, aligned, items)
        lim_sig = A.Signal("limit", limit, source, aligned, items)
        signals.extend([spk_sig, lim_sig])
        if not spk_sig.ok:
            results.append((label, None))
            continue
        times = A.read_times(folder)
        rtp = A.rtp_stats(folder)
        _, entries = delivered(os.path.join(folder, "relay.log"))
        packets = sent_packets(os.path.join(folder, "rtp.log"))
        first_ts = packets[0][2] if packets else 0
        passed = [((ts - first_ts) & 0xFFFFFFFF) for seq, ts, at, t in entries if t]
        lost_at = {((ts - first_ts) & 0xFFFFFFFF) for seq, ts, at, t in entries if not t}
        lost = sum(1 for e in entries if not e[3])
        dups = sum(max(0, len(e[3]) - 1) for e in entries)
        tracked = track(limit, speaker, sorted(set(passed)), items, lim_sig, spk_sig)
        # Mouth to ear of each packet found: its microphone write (the source position of its item) to its
        # place in the speaker's monitor.
        base_ms = (times["speaker_first_ns"] - times["speech_start_ns"]) / 1e6
        m2e, at_s = [], []
        for p, q, i in tracked:
            if q is None:
                continue
            s = p - lim_sig.tlags[i]
            m2e.append(base_ms + (q - s) / RATE * 1000)
            at_s.append(s / RATE)
        not_played = sum(1 for _, q, _ in tracked if q is None)
        # Packet by packet, each where it was found (a time-scaled speaker has no one lag per item):
        # runs of adjacent delivered packets of speech missing or 20 dB below the limit (level taken out).
        low = []
        for p, q, _ in tracked:
            low.append((p, q is None or below(limit, speaker, spk_sig.level_db, p, q)))
        packet_runs, run, last = [], 0, None
        for p, is_below in low:
            if run and (not is_below or p != last + SEG):
                packet_runs.append(run)
                run = 0
            if is_below:
                run += 1
            last = p
        if run:
            packet_runs.append(run)
        after_loss = [q is None for p, q, _ in tracked if p - SEG in lost_at]
        course = []
        if at_s:
            at_s, m2e_a = np.array(at_s), np.array(m2e)
            for t in np.arange(0, at_s.max() + 10, 10):
                sel = m2e_a[(at_s >= t) & (at_s < t + 10)]
                if len(sel):
                    course.append("%.0f" % np.median(sel))
        results.append((label, {
            "spk": spk_sig, "lim": lim_sig, "m2e": m2e, "course": course, "not_played": not_played,
            "tracked": len(tracked), "after_loss": after_loss, "packet_runs": packet_runs, "lost": lost, "dups": dups, "returned": len(entries),
            "underruns": A.underruns(folder), "sent": rtp["sent"] if rtp else 0}))
    wer = A.recognise(work, signals, items)

    rows = []

    def row(name, fn):
        cells = []
        for n, (label, r) in enumerate(results):
            try:
                cells.append("-" if r is None else fn(n, r))
            except (KeyError, TypeError, ValueError, IndexError):
                cells.append("-")
        rows.append([name] + cells)

    row("words wrong: speaker / limit", lambda n, r: "%.0f / %.0f %%" % (wer.get(2 * n, float("nan")),
                                                                         wer.get(2 * n + 1, float("nan"))))
    row("stretches 20 dB below the limit (item lag), count / s", lambda n, r: "%d / %.2f s" % (
        len(r["spk"].below), sum(r["spk"].below) * 0.02))
    row("  packet by packet: runs missing or 20 dB below", lambda n, r: "%d / %.2f s" % (
        len(r["packet_runs"]), sum(r["packet_runs"]) * 0.02))
    row("near-silent gaps in speech: speaker / limit", lambda n, r: "%d (%d ms) / %d (%d ms)" % (
        len(r["spk"].silent), max(r["spk"].silent, default=0) * 20, len(r["lim"].silent),
        max(r["lim"].silent, default=0) * 20))
    row("mouth to ear: median / 95th percentile", lambda n, r: "%.0f / %.0f ms" % (
        np.median(r["m2e"]), np.percentile(r["m2e"], 95)))
    row("mouth to ear each 10 s (median, ms)", lambda n, r: " ".join(r["course"]))
    row("delivered speech packets not played", lambda n, r: "%d of %d" % (r["not_played"], r["tracked"]))
    row("  of them after a lost packet", lambda n, r: "%d of %d" % (sum(r["after_loss"]), len(r["after_loss"])))
    row("relay: returned / lost / duplicated", lambda n, r: "%d / %d / %d" % (r["returned"], r["lost"], r["dups"]))
    row("playout underruns at the sound server", lambda n, r: "%d" % r["underruns"] if r["underruns"] is not None else "-")

    headings = ["row"] + [label for label, _ in results]
    widths = [max(len(x[i]) for x in rows + [headings]) for i in range(len(headings))]
    line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print("\n== voice benchmark, impaired far end: %d items, the speaker against the codec's limit" % len(items))
    print(line(headings))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    main()
