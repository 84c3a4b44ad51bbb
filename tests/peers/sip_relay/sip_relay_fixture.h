// Test fixtures around a real SIP peer on loopback: the framing relay (sip_relay.py) that stands in for
// the service's SIP servers, and SIPp as the plain SIP peer behind it.
//
//   SippPeer sipp;                        // a UAS scenario on a free port
//   sipp.start(scenario_path, {"-m", "1"});
//   SipRelay relay;                       // the stack sends to relay.client_port()
//   relay.start({.server_port = sipp.port()});
//   ...
//   sipp.wait_exit(10s); relay.stop();
//   relay.keepalives(), relay.wire(), sipp.message_log()
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace pltest {

// A UDP port on 127.0.0.1 that is free and stays this process's until it ends, for a peer started later
// (SIPp, the relay's server): see the definition for how no other socket is given it meanwhile. The
// three ports after it are kept too (SIPp's media take the port and the one two above).
int free_udp_port();

struct SipRelayOptions
{
    int client_port = 0;      // where the client sends; 0: any free port
    int sip_port = 0;         // where the plain peer sends; 0: any free port
    int server_port = 0;      // the plain peer (SIPp) on 127.0.0.1
    int client_hint_port = 0; // the client's port, for requests the peer sends before the client spoke
};

struct KeepAliveRecord
{
    int64_t account;
    std::string from; // "127.0.0.1:port"
    std::string hex;  // the 13 bytes
};

struct WireRecord
{
    std::string dir; // "to_server" (client to peer) or "to_client"
    bool framed = false;
    size_t size = 0;     // datagram size on the client side
    std::string problem; // why a datagram from the client was not well framed
    std::string text;    // the plain SIP text
};

class SipRelay
{
  public:
    SipRelay();
    ~SipRelay();
    SipRelay(const SipRelay &) = delete;
    SipRelay &operator=(const SipRelay &) = delete;

    // Starts the relay and waits until it listens. false (and *error) when it does not come up.
    bool start(const SipRelayOptions &options, std::string *error = nullptr);
    void stop();
    int client_port() const { return client_port_; }
    int sip_port() const { return sip_port_; }

    std::vector<KeepAliveRecord> keepalives() const;
    std::vector<WireRecord> wire() const;
    // Waits until at least n keep-alives (or wire records) have been logged.
    bool wait_for_keepalives(size_t n, std::chrono::milliseconds timeout) const;
    bool wait_for_wire(size_t n, std::chrono::milliseconds timeout) const;

  private:
    TempFolder folder_{"sip_relay."}; // the relay's logs, removed after the relay ends
    std::string dir_ = folder_.Path();
    pid_t pid_ = -1;
    int client_port_ = 0;
    int sip_port_ = 0;
};

class SippPeer
{
  public:
    SippPeer();
    ~SippPeer();
    SippPeer(const SippPeer &) = delete;
    SippPeer &operator=(const SippPeer &) = delete;

    // Runs sipp with a scenario file on 127.0.0.1:port (0: a free port), logging every message, plus the
    // extra arguments (for a UAC: the remote "127.0.0.1:<relay sip port>" and "-m", "1", ...). Without a
    // "-timeout" among them SIPp gives up (and fails) after 30 s. Returns once SIPp listens on the port, so
    // nothing sent to it is lost; false when it ends first (its output then goes to stderr).
    bool start(const std::string &scenario, const std::vector<std::string> &args, int port = 0);
    // Waits for sipp to end: its exit code (0 all calls passed), or -1 on time-out (it is then killed).
    int wait_exit(std::chrono::milliseconds timeout);
    void stop();
    int port() const { return port_; }
    // Every message SIPp sent or received, as written in its message log.
    std::string message_log() const;

  private:
    TempFolder folder_{"sipp."}; // SIPp's logs, removed after SIPp ends
    std::string dir_ = folder_.Path();
    pid_t pid_ = -1;
    int port_ = 0;
};

// The scenario folder of the fixtures (tests/peers/sip_relay/scenarios).
std::string sipp_scenario(const std::string &name);

} // namespace pltest
