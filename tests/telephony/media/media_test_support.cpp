/*
 * Keeps a process-wide record of voice events, runs the voice interface on a file device and finds
 * out who holds the call's fixed UDP ports. Events arrive through a registered listener, which
 * stores them under a mutex and wakes whoever waits for them. The fixture installs a device
 * factory whose devices take microphone samples from the fixture and give speaker samples back to
 * it, under a second mutex. StartEngine has to come before voice_init, and TearDown undoes both.
 * StartCall uses the port checks to tell whether a started call really got its sockets.
 */
#include "media_test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace mt {

// The static initialiser runs once, so the listener takes a single entry of the table however
// often Get is called. The log is never freed, so a late event still finds it.
EventLog &EventLog::Get()
{
    static EventLog *log = [] {
        auto *l = new EventLog;
        voice_callback_register(&EventLog::Listener);
        return l;
    }();
    return *log;
}

void EventLog::Listener(int kind, int state, const char *text)
{
    EventLog &log = Get();
    std::lock_guard<std::mutex> lock(log.mutex_);
    // The text is copied, so an event does not depend on the caller's buffer; a null text is
    // stored as an empty string.
    log.events_.push_back({kind, state, text != nullptr ? text : ""});
    log.cv_.notify_all();
}

void EventLog::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

std::vector<VoiceEvent> EventLog::Events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t EventLog::Count(int kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto &e : events_)
        n += e.kind == kind;
    return n;
}

// Events already in the log count too, so call Clear first to wait for new ones. The predicate
// runs with the mutex held and counts for itself, because Count would lock the same mutex again.
bool EventLog::WaitFor(int kind, size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const auto &e : events_)
            n += e.kind == kind;
        return n >= count;
    });
}

void VoiceFixture::StartEngine(const Options &options)
{
    voe::EngineConfig config;
    if (options.fakeClock) {
        clock_ = std::make_shared<voe::FakeClock>();
        config.clock = clock_;
    }
    // The factory runs after StartEngine has returned, so it holds its own copy of the options. It
    // also keeps `this`, so the engine must be gone before the fixture is.
    config.deviceFactory = [this, options]() -> std::unique_ptr<voe::AudioDevice> {
        if (!options.soundDevice)
            return voe::CreateSilentAudioDevice();
        auto device = std::make_unique<voe::FileAudioDevice>("", "", options.pacing);
        device->SetDeviceCounts(options.recordingDevices, options.playoutDevices);
        device->SetMicSource([this](int16_t *samples, size_t count) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (mic_) {
                mic_(samples, count);
            } else {
                // The device's buffer has to be filled even without a source, or it would carry
                // whatever was in it before.
                std::memset(samples, 0, count * sizeof(int16_t));
            }
        });
        device->SetSpeakerSink([this](const int16_t *samples, size_t count) {
            std::lock_guard<std::mutex> lock(mutex_);
            speaker_.insert(speaker_.end(), samples, samples + count);
        });
        // Only a plain pointer is kept, since ownership goes to the engine; TearDown clears it
        // once the engine is gone.
        device_ = device.get();
        return device;
    };
    voe::SetEngineConfig(config);
    started_ = true;
}

void VoiceFixture::TearDown()
{
    if (started_) {
        voice_stop_sound();
        // Each voice_init adds a reference, so a test that stopped halfway may need more than one
        // voice_destroy.
        while (voice_get_state() != VOICE_STATE_NONE)
            voice_destroy();
        device_ = nullptr;
        voe::ResetEngineConfig();
    }
}

void VoiceFixture::SetMic(voe::FileAudioDevice::Source source)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mic_ = std::move(source);
}

std::vector<int16_t> VoiceFixture::Speaker()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return speaker_;
}

void VoiceFixture::ClearSpeaker()
{
    std::lock_guard<std::mutex> lock(mutex_);
    speaker_.clear();
}

int VoiceFixture::StartCall(int remotePort, int payload, bool retryBusy)
{
    SoundStartInfo info{};
    info.payload = payload;
    std::strcpy(info.remote_addr, "127.0.0.1");
    info.remote_port = remotePort;
    // When sound was already on, a retry would stop a call this function did not start, so only a
    // fresh start is retried.
    const bool fresh = voice_sound_started() == 0;
    int result = voice_start_sound(&info);
    // A result of 0 does not prove that the sockets were bound, so the ports themselves are looked
    // up. A failed start, such as -1 for an unknown payload, is returned without a retry.
    for (int attempt = 0; retryBusy && fresh && result == 0 && attempt < 10; ++attempt) {
        if (OwnsUdpPort(VOICE_LOCAL_RTP_PORT) && OwnsUdpPort(VOICE_LOCAL_RTP_PORT + 1))
            break;
        voice_stop_sound();
        WaitForCallPorts(60000);
        result = voice_start_sound(&info);
    }
    return result;
}

bool UdpPortFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Without a socket the port cannot be tried, so it counts as taken.
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// Looks every 20 ms and needs both ports free in the same look; ports that are free at once give
// true whatever the timeout.
bool WaitForCallPorts(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!UdpPortFree(VOICE_LOCAL_RTP_PORT) || !UdpPortFree(VOICE_LOCAL_RTP_PORT + 1)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool OwnsUdpPort(int port)
{
    // The inodes of this process's sockets, then the UDP table's entries for the port.
    std::set<unsigned long> inodes;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(dir)) {
            char link[300];
            char target[128] = {};
            std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
            unsigned long inode = 0;
            // readlink adds no terminator; the zeroed buffer and the byte held back supply it. A
            // socket's link reads like "socket:[12345]", and other descriptors fail the scan.
            if (readlink(link, target, sizeof target - 1) > 0 &&
                std::sscanf(target, "socket:[%lu]", &inode) == 1) {
                inodes.insert(inode);
            }
        }
        closedir(dir);
    }
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        const size_t colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        // The local column is address:port in hexadecimal, so port 15004 appears as 3A9C. The
        // inode must be one of ours too, or another process's socket on that port would count.
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inodes.count(inode) != 0)
            return true;
    }
    return false;
}

} // namespace mt
