// Server detection: pings the relay servers the service named (up to 20 at once, five ICMP echoes each),
// chooses the best, finds the UDP port on which it answers the probe, and posts WM_DETECT_DONE.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/notify_target.h"

struct ServerEntry
{
    char ip[64] = {};         // dotted IPv4 address, at most 63 characters
    std::uint16_t port = 0;   // UDP port found by the probe, 0 until then
    std::int32_t replies = 0; // echo replies received (0-5)
    std::int32_t total = 0;   // sum of the replies' round-trip times in milliseconds
};

// The twelve UDP ports of the probe, in the order they are tried.
inline constexpr std::uint16_t ProbePorts[12] = {21,   53,   80,   110,  113,   443,
                                                 1863, 2119, 3060, 8080, 19900, 40844};

// Most replies wins, then the smaller total; ties keep the earlier entry. -1 only for an empty list.
int ChooseBest(const std::vector<ServerEntry> &list);

// The 40-byte echo request: type 8, code 0, checksum, identifier, sequence number and tick count (the
// last three in little-endian order), then zeros.
void BuildEchoRequest(std::uint8_t out[40], std::uint16_t identifier, std::uint16_t sequence,
                      std::uint32_t tick);
// The Internet checksum (RFC 1071) of the bytes, as the two bytes it is stored as.
std::uint16_t InternetChecksum(const std::uint8_t *data, std::size_t length);

// What an echo reply must match to count: it comes from the server pinged (`server`, network order),
// is an echo reply (type 0, code 0), and carries our identifier and the sequence number of the request
// being answered. `withIpHeader`: a raw socket's packet, which starts with the IP header.
struct EchoExpect
{
    bool withIpHeader = true;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::uint32_t server = 0;
};
bool IsOurEchoReply(const std::uint8_t *packet, std::size_t length, std::uint32_t from,
                    const EchoExpect &expect);

// Waits of the detection. The defaults are the product's; tests shorten them.
struct DetectTiming
{
    int pingTimeoutMs = 1000; // wait for each echo reply
    int pingIntervalMs = 500; // pause between the echoes of one server
    int probeWaitMs = 3000;   // wait for the probe's "pong"
};

struct DetectRun;
struct DetectorState;

class CServerDetector
{
  public:
    CServerDetector();
    ~CServerDetector();
    CServerDetector(const CServerDetector &) = delete;
    CServerDetector &operator=(const CServerDetector &) = delete;

    // Abandons a running detection, empties the list and forgets the window.
    void Clear();
    // Appends an entry (address cut to 63 characters) with port, replies and total 0.
    void AddServer(std::string_view address);
    // Clear, then AddServer for each address, all under the lock and only while `abandoned` is not set
    // (the flag of the request run that learnt the list). False when the flag was set: nothing changed.
    bool ReplaceServers(const std::vector<std::string> &addresses, const std::atomic<bool> &abandoned);
    // Abandons a running detection, remembers the window, resets elapsed and best, and starts detecting.
    void Start(NotifyTarget notify);
    // Sets best over the current list.
    void ChooseBest();

    // What a detection left (read after WM_DETECT_DONE, from any thread).
    std::vector<ServerEntry> Servers() const;
    int Best() const;
    std::uint32_t Elapsed() const;
    // True when `run` is the run number of the detection the object now stands for; a WM_DETECT_DONE
    // with any other run number is stale and must be dropped.
    bool IsCurrent(std::uint64_t run) const;
    // True while a detection thread of this object is alive (also an abandoned one).
    bool Running() const;

    void SetTiming(const DetectTiming &timing);

  private:
    // The list, best, elapsed, window and current run under one lock; shared with the detection
    // thread, so that an object destroyed during a detection leaves it nothing dangling.
    std::shared_ptr<DetectorState> m_state;
};

extern CServerDetector g_detector;

// Pings one address five times (or `count` times) as the detection does; for checks and measurements.
// Empty, or why neither kind of ICMP socket could be opened (then no echo was sent).
std::string PingServer(ServerEntry &entry, const DetectTiming &timing, int count = 5);
// True for the answer to a probe: from the probed server (`from`, `server` in network order), from one
// of the probed ports, and beginning with "pong".
bool IsProbePong(const char *data, std::size_t length, std::uint32_t from, std::uint16_t fromPort,
                 std::uint32_t server, const std::uint16_t *ports, std::size_t portCount);
// Sends the probe to every port of `ports` on the entry's address and waits for "pong"; sets entry.port.
void PortDetect(ServerEntry &entry, const DetectTiming &timing, const std::uint16_t *ports,
                std::size_t portCount);

// Number of detection threads alive in the process (tests wait for 0 before they end).
int DetectThreadsAlive();
