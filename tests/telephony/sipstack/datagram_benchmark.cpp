// Scrambling and unscrambling a typical 800-byte REGISTER: one RC4 key schedule per datagram.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "sipstack_transport.h"

namespace {

// Measures the scrambling and unscrambling of one fixed REGISTER text. Both benchmarks build it
// here before their timed loop; the unscrambling one also scrambles it once beforehand and then
// feeds the same datagram to every round.
std::string register_text()
{
    std::string t =
        "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:3170;rport;branch=z9hG4bK1804289383\r\n"
        "From: <sip:10086@127.0.0.1>;brand=pl;tag=846930886\r\n"
        "To: <sip:10086@127.0.0.1>;brand=pl\r\n"
        "Call-ID: 1681692777\r\n"
        "CSeq: 2 REGISTER\r\n"
        "Contact: <sip:10086@127.0.0.1:3170;line=0f3a8b9c2d1e4f5>\r\n"
        "Authorization: Digest username=\"10086\", realm=\"127.0.0.1\", nonce=\"424238335719885386\", "
        "uri=\"sip:127.0.0.1\", response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5, "
        "cnonce=\"0a4f113b\", qop=auth, nc=00000001\r\n"
        "Max-forwards: 70\r\n"
        "User-agent: windows_q_v1.2.0_pl_1.2.2.0\r\n"
        "Expires: 3600\r\n"
        "Content-Length: 0\r\n";
    // Padded to 798 or beyond, then cut back, so that with the closing CRLF the text is exactly
    // 800 bytes.
    while (t.size() < 798)
        t += "X-Pad: padding to a typical size\r\n";
    t.resize(798);
    return t + "\r\n";
}

void BM_ScrambleRegister(benchmark::State &state)
{
    std::string text = register_text();
    for (auto _ : state) {
        size_t n = 0;
        unsigned char *d = sip_datagram_scramble(text.data(), text.size(), &n);
        benchmark::DoNotOptimize(d);
        // The datagram belongs to the caller; freeing it inside the loop keeps memory from growing
        // with the rounds, and its cost is part of the time.
        free(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ScrambleRegister);

void BM_UnscrambleRegister(benchmark::State &state)
{
    std::string text = register_text();
    size_t n = 0;
    unsigned char *d = sip_datagram_scramble(text.data(), text.size(), &n);
    std::vector<unsigned char> received(d, d + n);
    free(d);
    std::vector<unsigned char> buf(SIP_DATAGRAM_RECEIVE_MAX + 1);
    for (auto _ : state) {
        memcpy(buf.data(), received.data(), received.size()); // as a fresh receive would leave it
        // The length goes in by pointer, so it is set afresh each round along with the buffer.
        size_t len = received.size();
        int deciphered = 0;
        sip_datagram_unscramble(buf.data(), &len, &deciphered);
        benchmark::DoNotOptimize(deciphered);
    }
    // Counted in bytes of plain text, not of the datagram, so that both benchmarks' rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_UnscrambleRegister);

} // namespace
