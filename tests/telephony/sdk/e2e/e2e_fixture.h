// End-to-end helpers for the phone SDK: the client is driven through the SP_ functions alone, on
// 127.0.0.1, against SIPp standing in for the service's SIP servers behind the framing relay.
//
//   e2e::Service service;                       // relay + SIPp running scenarios/uas_service.xml
//   service.start({.call_part = "call_answer.xml"});
//   e2e::start_sdk();                           // SP_callback_register + SP_init, Ready checked
//   SP_register(service.server_text().c_str(), e2e::kUser, e2e::kDigest, "", 1);
//   auto ev = e2e::events().wait_for(SP_EV_REGISTER, -1, 10s);
//
// The SDK is one instance per process and cannot start again after SP_destroy: every test case runs in
// a process of its own (CTest runs each case alone; run by hand, main() starts one child per case).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sip_relay_fixture.h"
#include "temp_folder.h"

namespace e2e {

using namespace std::chrono_literals;

// The subscriber: uid, the MD5 digest of the password "123456" that the client passes as password,
// and the user id that the client's digest answer carries.
inline constexpr const char *kUser = "10086";
inline constexpr const char *kDigest = "e10adc3949ba59abbe56e057f20f883e";
inline constexpr const char *kAuthUser = "10086@127.0.0.1";
inline constexpr const char *kClientVersion = "1.2.2.0";
inline constexpr const char *kNumber = "13800138000";

// One event as the SDK delivered it to the callback.
struct SdkEvent
{
    int type = -1;
    int state = -1;
    std::string text = {};
    int code = 0;
    bool has_name = false; // pinstance was not null
    std::string name = {}; // the display name handed as pinstance
    std::thread::id thread = {};
};
std::string describe(const SdkEvent &ev);
std::string describe_all(const std::vector<SdkEvent> &evs);

// The events delivered to the SDK callback, in order; tests take them one by one.
class EventLog
{
  public:
    static void callback(int ev_type, int ev_state, const char *something, int code, void *pinstance);
    // The next event not yet taken, or nothing at the deadline.
    std::optional<SdkEvent> next(std::chrono::milliseconds timeout);
    // Takes events until one of that type (and state, unless -1) arrives; those passed over are appended
    // to *skipped when given.
    std::optional<SdkEvent> wait_for(int type, int state, std::chrono::milliseconds timeout,
                                     std::vector<SdkEvent> *skipped = nullptr);
    // Every event not yet taken, after waiting `quiet` without a new one.
    std::vector<SdkEvent> drain(std::chrono::milliseconds quiet);
    std::vector<SdkEvent> all();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SdkEvent> events_;
    size_t taken_ = 0;
};
EventLog &events();

// SP_callback_register and SP_init("windows", "pl", kClientVersion); the first event must be
// (0, 0, "Ready", 200). Returns false (with a gtest failure) otherwise.
bool start_sdk();
// SP_register against the service and the wait for its result event.
std::optional<SdkEvent> register_account(const std::string &server_text,
                                         std::chrono::milliseconds timeout = 10s);

// The voice engine on a file audio device (silence in, nothing out), so that calls run real media
// without a sound server. Before SP_init.
void voice_on_file_device();
// An audio device layer without devices: the voice engine cannot start and the SDK runs without media.
// Before SP_init.
void voice_without_devices();

// The media starts the core asked for (voice_start_sound), recorded as they went to the voice media.
struct SoundStart
{
    int payload;
    std::string remote_addr;
    int remote_port;
};
std::vector<SoundStart> sound_starts();
// The starts once there are `count` of them (or all there are when the timeout passes). The core shows a
// call's state before it starts the call's media, so an event can come before the start it goes with.
std::vector<SoundStart> wait_for_sound_starts(size_t count, std::chrono::milliseconds timeout = 5s);

// The core's whole-second clock frozen at the current time, moved only by advance_core_clock. Before
// SP_init.
void freeze_core_clock();
void advance_core_clock(int64_t seconds);
// The SIP stack's millisecond clock: the monotonic clock plus an offset that advance_stack_clock moves
// (the SIP thread is woken so that it looks at once). Before SP_init.
void install_stack_clock();
void advance_stack_clock(int64_t ms);
// Ages every SIP transaction and record by that many seconds (registration refreshes fall due).
void age_sip_stack(int64_t seconds);

// The service: the framing relay in front of SIPp, which runs scenarios/uas_service.xml with one call
// part (a file of scenarios/) put in.
struct ServiceOptions
{
    std::string call_part = {};            // e.g. "call_answer.xml"; empty: registrar only
    std::string unregister_part = {};      // e.g. "unregister_challenge.xml"; empty: unregistration answered
    std::string password = kDigest;        // the secret the registrar verifies
    std::string refusal = "403 Forbidden"; // status line when the Authorization does not verify
    int dialogs = 1;                       // SIPp calls before it ends (the REGISTER dialog counts)
    std::vector<std::pair<std::string, std::string>> marks =
        {};                                  // more marks of the call part and their texts
    std::vector<std::string> sipp_args = {}; // more SIPp options
};

class Service
{
  public:
    Service() = default;
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
    bool start(const ServiceOptions &options, std::string *error);
    // Ends SIPp and runs it again on the same port behind the same relay with other options.
    bool restart_sipp(const ServiceOptions &options);
    // "127.0.0.1:<relay port>", the server text the client registers with.
    std::string server_text() const;
    int relay_port() const { return relay.client_port(); }
    // Waits for SIPp to end: 0 when every dialog went as the scenario says.
    int wait_exit(std::chrono::milliseconds timeout) { return sipp.wait_exit(timeout); }
    std::string log() const { return sipp.message_log(); }
    // The SIP texts the client sent (deciphered by the relay), in order.
    std::vector<std::string> sent_by_client() const;
    // Waits until the client has sent `n` requests whose start line begins with `method` (e.g. "ACK ").
    bool wait_for_client_requests(const std::string &method, size_t n,
                                  std::chrono::milliseconds timeout) const;

    pltest::SipRelay relay;
    pltest::SippPeer sipp;
    int sipp_port = 0;

  private:
    TempFolder scenarios_{"pl_e2e_scenario."}; // the composed scenarios, removed after SIPp ends
    int composed_ = 0;
};

// The service with that call part, the SDK started, and the account registered; false (with gtest
// failures) when any step fails.
bool start_registered(Service &service, const ServiceOptions &options);

// Path of a file of this folder's scenarios/.
std::string scenario_file(const std::string &name);
// The scenario text with the marks filled in, written to `path`; the path, or "" when it cannot be written.
std::string compose_scenario(const ServiceOptions &options, int relay_port, const std::string &path);

// Number of threads of this process.
int thread_count();
// The number once it is `expected` (or as it is when the limit passes). A joined thread can still be
// listed for a moment: the join returns when it has let go of its memory, before the kernel drops it.
int wait_for_thread_count(int expected, std::chrono::milliseconds limit = 5s);
// Occurrences of `needle` in `hay`.
size_t count(const std::string &hay, const std::string &needle);
// The SIP messages of a SIPp message log that begin with `start` (e.g. "INVITE " or "SIP/2.0 200"),
// each as its text.
std::vector<std::string> messages_starting(const std::string &log, const std::string &start);

} // namespace e2e
