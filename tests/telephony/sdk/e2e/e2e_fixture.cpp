/*
 * Runs the far side of the tests and records what the SDK does, so that a test can wait for facts
 * instead of sleeping. Events enter one process-wide log through the SDK callback and leave it
 * through a single read cursor that next, wait_for and drain share. Media starts are caught by a
 * link-time wrapper and kept in a second list under its own lock. start_registered runs the order
 * the rest depends on: relay, SIPp, SDK, registration; device and clock choices have to be made
 * before it.
 */
#include "e2e_fixture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "phone_sdk.h"
#include "sipstack.h"
#include "sip_records.h"
#include "sipstack_clock.h"
#include "sipstack_log.h"
#include "ua_log.h"
#include "ua_core.h"
#include "voe/engine_config.h"
#include "voe/file_audio_device.h"
#include "voice.h"

namespace e2e {

namespace {

// A file that cannot be opened gives an empty string and no error, the same as an empty file.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The search resumes behind the inserted text, so a replacement may contain its own mark: "a" to
// "aa" turns "aba" into "aabaa" and ends. The mark must not be empty, since an empty one is found
// again at every step.
void replace_all(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
}

} // namespace

// ---- events ----

std::string describe(const SdkEvent &ev)
{
    // Tests compare events in this form, for example (3, 3, "Remote ringing...", 183). A name is
    // added only when one was handed over, so an unexpected name fails the comparison too; the
    // thread is left out.
    std::string s = "(" + std::to_string(ev.type) + ", " + std::to_string(ev.state) + ", \"" + ev.text +
                    "\", " + std::to_string(ev.code);
    if (ev.has_name)
        s += ", \"" + ev.name + "\"";
    return s + ")";
}

// Each event ends with a newline, which an expected text has to include. An empty list becomes
// "(none)", so a failed comparison stays readable.
std::string describe_all(const std::vector<SdkEvent> &evs)
{
    std::string s;
    for (const SdkEvent &ev : evs)
        s += describe(ev) + "\n";
    return s.empty() ? "(none)" : s;
}

EventLog &events()
{
    static EventLog log;
    return log;
}

// Runs on the SDK's thread. Text and name are copied into strings, so the log does not depend on
// the SDK's pointers after the return, and a null text is stored as an empty one.
void EventLog::callback(int ev_type, int ev_state, const char *something, int code, void *pinstance)
{
    SdkEvent ev;
    ev.type = ev_type;
    ev.state = ev_state;
    ev.text = something ? something : "";
    ev.code = code;
    ev.has_name = pinstance != nullptr;
    if (pinstance)
        ev.name = static_cast<const char *>(pinstance);
    ev.thread = std::this_thread::get_id();
    EventLog &log = events();
    {
        std::lock_guard<std::mutex> lock(log.mutex_);
        log.events_.push_back(ev);
    }
    log.cv_.notify_all();
}

// Taking an event moves the cursor and removes nothing, so all() still sees the full history. The
// condition is tested before sleeping, so an event that came earlier is returned at once; a
// timeout leaves the cursor where it was.
std::optional<SdkEvent> EventLog::next(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return taken_ < events_.size(); }))
        return std::nullopt;
    return events_[taken_++];
}

// One deadline covers the whole search: with 10 s allowed and an unrelated event after 4 s, 6 s
// remain. Events passed over are used up even when no list is given for them, so a later next()
// does not return them.
std::optional<SdkEvent> EventLog::wait_for(int type, int state, std::chrono::milliseconds timeout,
                                           std::vector<SdkEvent> *skipped)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return std::nullopt;
        std::optional<SdkEvent> ev = next(left);
        if (!ev)
            return std::nullopt;
        if (ev->type == type && (state < 0 || ev->state == state))
            return ev;
        if (skipped)
            skipped->push_back(*ev);
    }
}

// The quiet time starts anew with each event. With 300 ms and events at 100 ms and 350 ms it
// returns at about 650 ms, and it takes at least the quiet time even when nothing comes.
std::vector<SdkEvent> EventLog::drain(std::chrono::milliseconds quiet)
{
    std::vector<SdkEvent> out;
    while (std::optional<SdkEvent> ev = next(quiet))
        out.push_back(*ev);
    return out;
}

std::vector<SdkEvent> EventLog::all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

namespace {
// With PL_E2E_TRACE set in the environment the core's and the stack's log lines go to stderr.
void trace_core(int level, const char *text, void *)
{
    fprintf(stderr, "core[%d] %s\n", level, text);
}
void trace_stack(const char *line)
{
    fprintf(stderr, "stack %s\n", line);
}
} // namespace

bool start_sdk()
{
    if (getenv("PL_E2E_TRACE")) {
        ua_log_set_capture(trace_core, nullptr);
        sipstack_set_log_handler(trace_stack);
    }
    // The callback is registered before SP_init, so that the first event, Ready, cannot be missed.
    EXPECT_EQ(0, SP_callback_register(&EventLog::callback));
    EXPECT_EQ(0, SP_init("windows", "pl", kClientVersion));
    std::optional<SdkEvent> first = events().next(10s);
    if (!first) {
        ADD_FAILURE() << "no event after SP_init";
        return false;
    }
    // A wrong text or state marks the test as failed but lets it go on; the return value depends
    // on type and code alone.
    EXPECT_EQ(describe(SdkEvent{0, 0, "Ready", 200, false, "", {}}), describe(*first)) << "the first event";
    EXPECT_NE(std::this_thread::get_id(), first->thread) << "events come on the SDK's event thread";
    return first->type == 0 && first->code == 200;
}

std::optional<SdkEvent> register_account(const std::string &server_text, std::chrono::milliseconds timeout)
{
    EXPECT_EQ(0, SP_register(server_text.c_str(), kUser, kDigest, "", 1));
    // Any state is accepted, so a refused registration comes back as well. The caller has to check
    // the code, and an empty result means that no registration event came in time.
    return events().wait_for(SP_EV_REGISTER, -1, timeout);
}

// ---- voice engine devices ----

void voice_on_file_device()
{
    voe::EngineConfig config;
    config.deviceFactory = []() -> std::unique_ptr<voe::AudioDevice> {
        return std::make_unique<voe::FileAudioDevice>("", "", voe::FileAudioDevice::Pacing::kRealTime);
    };
    voe::SetEngineConfig(config);
}

void voice_without_devices()
{
    voe::EngineConfig config;
    config.deviceFactory = []() -> std::unique_ptr<voe::AudioDevice> {
        auto device = std::make_unique<voe::FileAudioDevice>("", "", voe::FileAudioDevice::Pacing::kRealTime);
        device->SetDeviceCounts(0, 0);
        return device;
    };
    voe::SetEngineConfig(config);
}

// ---- media starts, seen on their way from the core to the voice media ----

namespace {
// Written by the thread that starts the media and read by the test's thread, so the list is
// touched only under this mutex and handed out as a copy.
std::mutex g_sound_mutex;
std::condition_variable g_sound_started;
std::vector<SoundStart> g_sound_starts;
} // namespace

std::vector<SoundStart> sound_starts()
{
    std::lock_guard<std::mutex> lock(g_sound_mutex);
    return g_sound_starts;
}

std::vector<SoundStart> wait_for_sound_starts(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(g_sound_mutex);
    // The result of the wait is ignored on purpose: after a timeout the caller gets the shorter
    // list and sees the shortfall in its size.
    g_sound_started.wait_for(lock, timeout, [count] { return g_sound_starts.size() >= count; });
    return g_sound_starts;
}

} // namespace e2e

// The test executable is linked with --wrap for voice_start_sound (its C++ symbol), so every call the
// core makes comes here: it goes on to the voice media and is recorded once they have it.
extern "C" int __real__Z17voice_start_soundPK14SoundStartInfo(const SoundStartInfo *info);
// The linker matches these names literally. They hold the mangled signature, with 17 and 14 being
// the lengths of voice_start_sound and SoundStartInfo, so a change to the function's name or
// parameters has to be carried over here and into the --wrap option.
extern "C" int __wrap__Z17voice_start_soundPK14SoundStartInfo(const SoundStartInfo *info)
{
    // The real call runs outside the lock, so a test reading the list is not held up by a slow
    // start. The start is recorded whatever the result, and that result goes back to the core
    // unchanged.
    const int rc = __real__Z17voice_start_soundPK14SoundStartInfo(info);
    if (info) {
        std::lock_guard<std::mutex> lock(e2e::g_sound_mutex);
        // The address is a fixed-size array, and strnlen keeps the copy inside it even when no
        // terminating zero is found.
        e2e::g_sound_starts.push_back(
            {info->payload,
             std::string(info->remote_addr, strnlen(info->remote_addr, sizeof info->remote_addr)),
             info->remote_port});
        e2e::g_sound_started.notify_all();
    }
    return rc;
}

namespace e2e {

// ---- clocks ----

namespace {
std::atomic<int64_t> g_core_now{0};
int64_t core_clock()
{
    return g_core_now.load();
}

// Atomic because the test moves it while the stack's threads may be reading the clock.
std::atomic<int64_t> g_stack_offset_ms{0};
int64_t stack_clock()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345, plus the offset. The
    // seconds are widened before the multiplication so that a narrow time type cannot overflow.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + g_stack_offset_ms.load();
}
} // namespace

void freeze_core_clock()
{
    // The time is set before the clock is installed, otherwise the core could read the initial 0.
    g_core_now = time(nullptr);
    ua_core_set_clock(core_clock);
}

void advance_core_clock(int64_t seconds)
{
    g_core_now += seconds;
    sipstack_wakeup_event(); // the idle iterate thread sleeps until the core's next timed work
}

void install_stack_clock()
{
    sipstack_set_clock(stack_clock);
}

void advance_stack_clock(int64_t ms)
{
    // The offset moves before the wake-ups, so whoever wakes already reads the new time.
    g_stack_offset_ms += ms;
    sipstack_wakeup();
    sipstack_wakeup_event();
}

void age_sip_stack(int64_t seconds)
{
    {
        // Ageing changes the stack's records and needs its lock. The block ends before the
        // wake-up, so the woken thread does not run into a lock still held here.
        SipStackLockGuard guard;
        sipstack_age_by(seconds);
    }
    sipstack_wakeup_event();
}

// ---- the service ----

std::string scenario_file(const std::string &name)
{
    const char *src = getenv("PL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/telephony/sdk/e2e/scenarios/" + name;
}

// The order of replacements matters: the parts go in first because they bring marks of their own,
// such as @STATUS@ in a refused call, and the caller's marks come before the fixed ones, so their
// values may contain @RELAY@ or @USER@.
std::string compose_scenario(const ServiceOptions &options, int relay_port, const std::string &path)
{
    std::string text = read_file(scenario_file("uas_service.xml"));
    // A registrar only still needs one mandatory message after the optional REGISTER: an INVITE that
    // never comes.
    replace_all(text, "<!-- CALL -->",
                options.call_part.empty() ? std::string("<recv request=\"INVITE\" />")
                                          : read_file(scenario_file(options.call_part)));
    // Without a part the mark stays in the text, where it is only an XML comment.
    if (!options.unregister_part.empty())
        replace_all(text, "<!-- UNREGISTER -->", read_file(scenario_file(options.unregister_part)));
    for (const auto &[mark, value] : options.marks)
        replace_all(text, mark, value);
    replace_all(text, "@USER@", kAuthUser);
    replace_all(text, "@PASSWORD@", options.password);
    replace_all(text, "@REFUSAL@", options.refusal);
    replace_all(text, "@RELAY@", std::to_string(relay_port));
    std::ofstream file(path, std::ios::binary);
    file << text;
    return file.flush() ? path : "";
}

Service::~Service()
{
    // Members are destroyed in reverse order, which would remove the scenario folder before the
    // SIPp object goes. Stopping here ends SIPp while its files still exist.
    sipp.stop();
}

bool Service::start(const ServiceOptions &options, std::string *error)
{
    // The port is chosen once and kept for every restart, because the relay is told about it only
    // here. The relay has to run before the scenario is composed, since its own port is written
    // into the text.
    sipp_port = pltest::free_udp_port();
    if (!relay.start({.server_port = sipp_port}, error))
        return false;
    if (!restart_sipp(options)) {
        if (error)
            *error = "sipp did not start";
        return false;
    }
    return true;
}

bool Service::restart_sipp(const ServiceOptions &options)
{
    // The old process has to go first, because the new one uses the same port.
    sipp.stop();
    std::string scenario = compose_scenario(
        options, relay.client_port(), scenarios_.File("scenario" + std::to_string(++composed_) + ".xml"));
    // The -m option makes SIPp exit after that many calls, and -mp gives it a free media port.
    std::vector<std::string> args = {"-m", std::to_string(options.dialogs), "-mp",
                                     std::to_string(pltest::free_udp_port())};
    args.insert(args.end(), options.sipp_args.begin(), options.sipp_args.end());
    if (scenario.empty())
        return false;
    return sipp.start(scenario, args, sipp_port);
}

bool start_registered(Service &service, const ServiceOptions &options)
{
    std::string error;
    if (!service.start(options, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    // No message is added here, since start_sdk has already reported its own failure.
    if (!start_sdk())
        return false;
    std::optional<SdkEvent> reg = register_account(service.server_text());
    if (!reg || reg->state != SP_ST_DONE || reg->code != 200) {
        ADD_FAILURE() << "registration: " << (reg ? describe(*reg) : "no event") << "\n" << service.log();
        return false;
    }
    return true;
}

std::string Service::server_text() const
{
    return "127.0.0.1:" + std::to_string(relay.client_port());
}

std::vector<std::string> Service::sent_by_client() const
{
    std::vector<std::string> out;
    for (const pltest::WireRecord &w : relay.wire())
        if (w.dir == "to_server" && !w.text.empty())
            out.push_back(w.text);
    return out;
}

// Polls the relay's record every 10 ms and counts before looking at the clock, so even a zero
// timeout gets one look. The trailing space in a method such as "ACK " keeps longer words from
// matching.
bool Service::wait_for_client_requests(const std::string &method, size_t n,
                                       std::chrono::milliseconds timeout) const
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t seen = 0;
        for (const std::string &text : sent_by_client())
            if (text.compare(0, method.size(), method) == 0)
                seen++;
        if (seen >= n)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// ---- small helpers ----

int thread_count()
{
    // Linux lists one entry per thread in this folder; the names "." and ".." are skipped. The
    // result is 0 when the folder cannot be opened.
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                n++;
        closedir(d);
    }
    return n;
}

int wait_for_thread_count(int expected, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int n = thread_count();
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = thread_count();
    }
    return n;
}

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1))
        n++;
    return n;
}

std::vector<std::string> messages_starting(const std::string &log, const std::string &start)
{
    // A SIPp message log: a dashed line with the time, "UDP message received [n] bytes :" or "UDP message
    // sent (n bytes):", a blank line, the message.
    std::vector<std::string> out;
    const std::string mark = "\n-----------------------------------------------";
    // The added newline lets the mark match a dashed line at the very start of the log as well.
    std::string text = "\n" + log;
    size_t p = text.find(mark);
    while (p != std::string::npos) {
        size_t q = text.find(mark, p + 1);
        std::string block = text.substr(p, q == std::string::npos ? std::string::npos : q - p);
        // The first blank line ends SIPp's own heading, and everything after it up to the next
        // dashed line is the message. A block without one is skipped.
        size_t body = block.find("\n\n");
        if (body != std::string::npos) {
            std::string message = block.substr(body + 2);
            if (message.compare(0, start.size(), start) == 0)
                out.push_back(message);
        }
        p = q;
    }
    return out;
}

} // namespace e2e
