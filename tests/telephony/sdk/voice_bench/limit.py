"""The codec's limit for an impaired call of the voice benchmark: the phone's own sent packets (its
rtp.log) decoded offline with Debian's bcg729, each 10 ms frame at its place by the RTP timestamp, the
packets the relay lost (or that never came back from the echo) concealed with the decoder's erasure
flag, every other packet on time: what a perfect jitter buffer with the codec's concealment plays.
    limit.py <rtp.log> <relay log> <out 8 kHz raw>
"""
import ctypes
import struct
import sys

import numpy as np

FRAME = 80
G729 = 18


def sent_packets(path):
    data = open(path, "rb").read()
    packets, p = [], 0
    while p + 10 <= len(data):
        ns, length = struct.unpack_from("<qH", data, p)
        pkt = data[p + 10 : p + 10 + length]
        p += 10 + length
        if len(pkt) >= 12 and pkt[1] & 0x7F == G729:
            header = 12 + 4 * (pkt[0] & 0x0F)
            seq, ts = struct.unpack_from("!HI", pkt, 2)
            packets.append((ns, seq, ts, pkt[header:]))
    return packets


def delivered(path):
    """(seq, ts) of the packets the relay passed on, and the whole log: (seq, ts, arrival ms, times)."""
    passed, entries = set(), []
    for line in open(path):
        f = line.split()
        if len(f) < 4:
            continue
        seq, ts, at = int(f[0]), int(f[1]), float(f[2])
        times = [] if f[3] == "lost" else [float(x) for x in f[3:]]
        entries.append((seq, ts, at, times))
        if times:
            passed.add((seq, ts))
    return passed, entries


def main():
    packets = sent_packets(sys.argv[1])
    passed, _ = delivered(sys.argv[2])
    lib = ctypes.CDLL("libbcg729.so.0")
    lib.initBcg729DecoderChannel.restype = ctypes.c_void_p
    lib.bcg729Decoder.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8,
                                  ctypes.c_uint8, ctypes.POINTER(ctypes.c_int16)]
    lib.closeBcg729DecoderChannel.argtypes = [ctypes.c_void_p]
    if not packets:
        open(sys.argv[3], "wb").close()
        return
    ts0 = packets[0][2]
    frames = {}
    for _, seq, ts, payload in packets:
        if (seq, ts) not in passed:
            continue  # lost on the way back: concealed
        start = struct.unpack("<i", struct.pack("<I", (ts - ts0) & 0xFFFFFFFF))[0] // FRAME
        for k in range(len(payload) // 10):
            frames[start + k] = payload[k * 10 : (k + 1) * 10]
    last = max(struct.unpack("<i", struct.pack("<I", (p[2] - ts0) & 0xFFFFFFFF))[0] // FRAME + 1 for p in packets)
    dec = lib.initBcg729DecoderChannel()
    out = np.zeros(max(0, last + 1) * FRAME, dtype=np.int16)
    buf = (ctypes.c_int16 * FRAME)()
    for i in range(last + 1):
        bits = frames.get(i)
        if bits is not None:
            lib.bcg729Decoder(dec, bits, 10, 0, 0, 0, buf)
        else:
            lib.bcg729Decoder(dec, None, 0, 1, 0, 0, buf)
        out[i * FRAME : (i + 1) * FRAME] = np.frombuffer(buf, dtype=np.int16)
    lib.closeBcg729DecoderChannel(dec)
    out.astype("<i2").tofile(sys.argv[3])


if __name__ == "__main__":
    main()
