// Helpers for the voice media tests: tone measurement, a trace capture, a listener capture, and a
// fixture that runs the voice interface on a file audio device (and optionally a fake clock).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voe/file_audio_device.h"
#include "voe/voice_engine.h"
#include "voice.h"

namespace mt {

// Share of the signal's energy at `freq` (about 1 for a pure tone of that frequency, about 0 without).
inline double ToneShare(const int16_t* x, size_t n, double freq, double rate) {
  const double w = 2 * M_PI * freq / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += static_cast<double>(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return energy > 0 ? 2 * power / (static_cast<double>(n) * energy) : 0;
}

inline double Rms(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(e / static_cast<double>(n)) : 0;
}

struct Sine {
  double freq;
  double amplitude;
  double rate;
  double phase = 0;
  void operator()(int16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
      phase += 2 * M_PI * freq / rate;
    }
  }
};

// Collects the engine's trace lines (the voice glue logs under the "UA" module).
class TraceCapture : public voe::TraceCallback {
 public:
  TraceCapture() { voe::Trace::SetTraceCallback(this); }
  ~TraceCapture() override { voe::Trace::SetTraceCallback(nullptr); }
  void Print(voe::TraceLevel, const char* message, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message, static_cast<size_t>(length));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Index of the first line at or after `from` containing `text`, or -1.
  int Find(const std::string& text, int from = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = static_cast<size_t>(from); i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct VoiceEvent {
  int kind;
  int state;
  std::string text;
};

// The voice events seen by one listener registered once per process (the table cannot be emptied).
class EventLog {
 public:
  static EventLog& Get();
  void Clear();
  std::vector<VoiceEvent> Events();
  size_t Count(int kind);
  bool WaitFor(int kind, size_t count, int timeoutMs);

 private:
  static void Listener(int kind, int state, const char* text);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<VoiceEvent> events_;
};

// Runs the voice interface over a FileAudioDevice with a microphone source and a speaker sink.
class VoiceFixture : public ::testing::Test {
 protected:
  struct Options {
    voe::FileAudioDevice::Pacing pacing = voe::FileAudioDevice::Pacing::kRealTime;
    bool fakeClock = false;
    int recordingDevices = 1;
    int playoutDevices = 1;
  };

  void StartEngine(const Options& options);
  void TearDown() override;

  // Microphone samples come from here (16 kHz); silence when empty.
  void SetMic(voe::FileAudioDevice::Source source);
  std::vector<int16_t> Speaker();
  void ClearSpeaker();
  // The device the engine opened (owned by the engine).
  voe::FileAudioDevice* device() const { return device_; }
  voe::FakeClock* clock() const { return clock_.get(); }
  // Starts the call's sound toward 127.0.0.1:remotePort with payload 18.
  int StartCall(int remotePort, int payload = 18);

 private:
  std::shared_ptr<voe::FakeClock> clock_;
  voe::FileAudioDevice* device_ = nullptr;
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

}  // namespace mt
