"""Makes the voice benchmark's speech from speech.txt with espeak-ng: one 16 kHz s16le raw file of every
item in order with silence between (and a little before the first), and a JSON list of the items (kind,
words, first and last sample at 16 kHz).
    make_speech.py <speech.txt> <out folder> [items, default all]
"""
import json
import os
import subprocess
import sys

RATE = 16000
LEAD = int(0.3 * RATE)
GAP = int(0.6 * RATE)
WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]


def main():
    source, out = sys.argv[1], sys.argv[2]
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else None
    lines = [l.strip() for l in open(source, encoding="utf-8") if l.strip() and not l.startswith("#")]
    if limit:
        lines = lines[:limit]
    pcm = bytearray(LEAD * 2)
    items = []
    # espeak-ng opens the sound server's library even when it writes a file; without a runtime folder of
    # its own that makes a folder in /tmp and a link to it in ~/.config/pulse, which outlive the run.
    speaker_env = dict(os.environ, PULSE_RUNTIME_PATH=os.path.join(out, "espeak-pulse"))
    for n, line in enumerate(lines):
        kind, text = line.split(" ", 1)
        wav = os.path.join(out, "item.wav")
        raw = os.path.join(out, "item.raw")
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "170", "-a", "60", "-w", wav, text], check=True,
                       env=speaker_env)
        subprocess.run(["sox", "-D", "-V1", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", raw],
                       check=True)
        data = open(raw, "rb").read()
        os.remove(wav)
        os.remove(raw)
        start = len(pcm) // 2
        pcm += data
        words = [WORDS[int(d)] for d in text.split()] if kind == "digits" else text.split()
        items.append({"kind": kind, "words": words, "start": start, "end": len(pcm) // 2})
        if n + 1 < len(lines):
            pcm += bytes(GAP * 2)
    pcm += bytes(LEAD * 2)
    open(os.path.join(out, "speech16.raw"), "wb").write(pcm)
    json.dump(items, open(os.path.join(out, "items.json"), "w"))
    print("speech: %d items, %.1f s" % (len(items), len(pcm) / 2 / RATE))


main()
