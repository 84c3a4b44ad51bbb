// Helpers for the voice media tests: tone measurement, a trace capture, a listener capture, and a
// fixture that runs the voice interface on a file audio device (and optionally a fake clock).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/voice/voice_test_support.h"
#include "voe/file_audio_device.h"
#include "voe/voice_engine.h"
#include "voice.h"

namespace mt {

// Tone measurement and sine sources are those of the engine's tests.
using vt::Rms;
using vt::Sine;
using vt::ToneShare;

// The engine's trace lines (the voice glue logs under the "UA" module).
using vt::TraceCapture;

struct VoiceEvent
{
    int kind;
    int state;
    std::string text;
};

// The voice events seen by one listener registered once per process (the table cannot be emptied).
class EventLog
{
  public:
    static EventLog &Get();
    void Clear();
    std::vector<VoiceEvent> Events();
    size_t Count(int kind);
    bool WaitFor(int kind, size_t count, int timeoutMs);

  private:
    static void Listener(int kind, int state, const char *text);
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<VoiceEvent> events_;
};

// Runs the voice interface over a FileAudioDevice with a microphone source and a speaker sink.
class VoiceFixture : public ::testing::Test
{
  protected:
    struct Options
    {
        voe::FileAudioDevice::Pacing pacing = voe::FileAudioDevice::Pacing::kRealTime;
        bool fakeClock = false;
        int recordingDevices = 1;
        int playoutDevices = 1;
        bool soundDevice = true; // false: no sound device at all (the engine's silent device)
    };

    void StartEngine(const Options &options);
    void TearDown() override;

    // Microphone samples come from here (16 kHz); silence when empty.
    void SetMic(voe::FileAudioDevice::Source source);
    std::vector<int16_t> Speaker();
    void ClearSpeaker();
    // The device the engine opened (owned by the engine).
    voe::FileAudioDevice *device() const { return device_; }
    voe::FakeClock *clock() const { return clock_.get(); }
    // Starts the call's sound toward 127.0.0.1:remotePort with payload 18. When another test run on the
    // machine took the fixed ports first, the call is stopped and started again once they are free
    // (unless `retryBusy` is false).
    int StartCall(int remotePort, int payload = 18, bool retryBusy = true);

  private:
    std::shared_ptr<voe::FakeClock> clock_;
    voe::FileAudioDevice *device_ = nullptr;
    std::mutex mutex_;
    voe::FileAudioDevice::Source mic_;
    std::vector<int16_t> speaker_;
    bool started_ = false;
};

// True when nothing is bound to the UDP port on any address.
bool UdpPortFree(int port);
// Waits until the call's fixed ports 15004 and 15005 are free: another test run on the same machine
// may hold them for a while. False at the deadline.
bool WaitForCallPorts(int timeoutMs);
// True when this process holds a UDP socket bound to the port.
bool OwnsUdpPort(int port);

} // namespace mt
