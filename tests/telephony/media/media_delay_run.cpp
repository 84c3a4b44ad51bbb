// Measured run of the one-way delay through two engines on loopback (the Conductor's engine with file
// devices here, a second engine in the voice_peer process), without and with injected jitter and loss.
// Delay is from a burst's first microphone sample to its onset at the far speaker, both timed on the
// system-wide monotonic clock. Prints the figures; run by hand:
//
//   media_delay_run <path of voice_peer> [seconds per run]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "burst_signal.h"
#include "voe/file_audio_device.h"
#include "voe/voice_engine.h"
#include "voice.h"

namespace {

// Lets the system choose a UDP port by binding a throwaway socket to port 0, then rounds the
// number down to even: 40123 gives 40122, with 40123 as the upper port of the pair. The socket is
// closed before the return, so the number is a candidate and not a reservation.
int FreePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        // The bind asked for port 0, so the number really given has to be read back from the
        // socket.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        ::close(fd);
        const int port = ntohs(a.sin_port) & ~1;
        if (port > 1024 && port < 65000)
            return port;
    }
    return 17004;
}

struct Figures
{
    // One entry for each matched burst; the first burst sent is counted neither here nor in
    // `missed`.
    std::vector<double> delaysMs;
    // In samples at 16 kHz, which is why Print divides by 16 to get milliseconds.
    size_t longestGapSamples = 0;
    size_t missed = 0;
};

// Pairs each sent onset with the first heard onset in the half second from it; both lists are in
// nanoseconds, and `heard` must be in ascending order. Sent at 2000000000 and heard at 2085000000
// gives 85.0 ms. The upper bound keeps a lost burst from being paired with a much later one.
void Match(const std::vector<int64_t> &sent, const std::vector<int64_t> &heard, Figures &f)
{
    for (size_t i = 1; i < sent.size(); ++i) { // the first burst warms up
        auto it = std::find_if(heard.begin(), heard.end(),
                               [&](int64_t t) { return t >= sent[i] && t < sent[i] + 500000000; });
        if (it == heard.end()) {
            ++f.missed;
        } else {
            f.delaysMs.push_back(static_cast<double>(*it - sent[i]) / 1e6);
        }
    }
}

void Print(const char *name, const Figures &f)
{
    // The mean, front() and back() below need at least one delay.
    if (f.delaysMs.empty()) {
        std::printf("%-48s no bursts matched (%zu missed)\n", name, f.missed);
        return;
    }
    std::vector<double> d = f.delaysMs;
    std::sort(d.begin(), d.end());
    double sum = 0;
    for (double x : d)
        sum += x;
    std::printf("%-48s bursts %2zu  delay mean %6.1f ms  min %6.1f  max %6.1f  missed %zu", name, d.size(),
                sum / static_cast<double>(d.size()), d.front(), d.back(), f.missed);
    std::printf("  longest gap %.1f ms", static_cast<double>(f.longestGapSamples) / 16.0);
    std::printf("\n");
}

// One call: `conductorTalks` chooses the direction; the peer applies jitter and loss to what it sends.
Figures Run(const std::string &peer, int seconds, bool conductorTalks, int jitterMs, double loss)
{
    burst::Endpoint endpoint(conductorTalks);
    voe::EngineConfig config;
    config.deviceFactory = endpoint.DeviceFactory();
    // Must come before voice_init, so that the engine comes up on the endpoint's device.
    voe::SetEngineConfig(config);
    Figures f;
    if (voice_init() != 0) {
        std::fprintf(stderr, "voice_init failed\n");
        return f;
    }
    const int port = FreePortPair();
    SoundStartInfo info{18, "127.0.0.1", port};
    voice_start_sound(&info);
    char command[1024];
    // The peer sends to the port the engine listens on and listens on the one the engine sends to.
    // Its role is the opposite of the Conductor's, so one side talks in each run; the impaired run
    // ends in "talk 10 30 0.050" with the default seconds.
    std::snprintf(command, sizeof command, "'%s' %d %d %s %d %d %.3f", peer.c_str(), port,
                  VOICE_LOCAL_RTP_PORT, conductorTalks ? "listen" : "talk", seconds, jitterMs, loss);
    FILE *out = popen(command, "r");
    std::vector<int64_t> peerOnsets, peerHeard;
    size_t peerGap = 0;
    char line[128];
    // Reading until the peer closes its output is also the wait for the run to end; the call stays
    // up meanwhile.
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
        long long t = 0;
        size_t gap = 0;
        if (std::sscanf(line, "onset %lld", &t) == 1)
            peerOnsets.push_back(t);
        if (std::sscanf(line, "heard %lld", &t) == 1)
            peerHeard.push_back(t);
        if (std::sscanf(line, "gap %zu", &gap) == 1)
            peerGap = gap;
    }
    if (out != nullptr)
        pclose(out);
    // The engine is taken down before the endpoint's lists are read and before the endpoint itself
    // goes out of scope.
    voice_stop_sound();
    voice_destroy();
    voe::ResetEngineConfig();

    std::lock_guard<std::mutex> lock(endpoint.mutex);
    // The talking side supplies the sent onsets, the listening side the heard ones and the gap.
    if (conductorTalks) {
        Match(endpoint.onsets, peerHeard, f);
        f.longestGapSamples = peerGap;
    } else {
        Match(peerOnsets, endpoint.detector.onsets, f);
        f.longestGapSamples = endpoint.detector.longestGap;
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: media_delay_run <voice_peer> [seconds]\n");
        return 2;
    }
    const std::string peer = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const Figures toPeer = Run(peer, seconds, true, 0, 0);
    Print("Conductor mic -> peer speaker, no jitter", toPeer);
    const Figures fromPeer = Run(peer, seconds, false, 0, 0);
    Print("peer mic -> Conductor speaker, no jitter", fromPeer);
    const Figures impaired = Run(peer, seconds, false, 30, 0.05);
    Print("peer mic -> Conductor speaker, 0-30 ms jitter, 5% loss", impaired);
    // Without a match in both runs there is no difference to print, and a mean would divide by
    // zero.
    if (!fromPeer.delaysMs.empty() && !impaired.delaysMs.empty()) {
        double a = 0, b = 0;
        for (double x : fromPeer.delaysMs)
            a += x;
        for (double x : impaired.delaysMs)
            b += x;
        std::printf("added delay with jitter and loss: %.1f ms\n",
                    b / static_cast<double>(impaired.delaysMs.size()) -
                        a / static_cast<double>(fromPeer.delaysMs.size()));
    }
    return 0;
}
