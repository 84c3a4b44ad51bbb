// The default source and sink of a PulseAudio sound server (PipeWire serves the same protocol), through
// its native asynchronous API: one record and one playback stream, 16 kHz mono, on one event-loop thread.
//
// The record stream clocks the engine: each fragment the server sends (one period is asked) is cut into
// 10 ms periods, and their playout is written whole to the playback stream at once; a measurement of the
// playout queue once a second bounds what a clock drift piles up, and the first ones of a stream set the
// queue to the prefill, wherever the server's start of the stream left it. When the server says that the
// playout ran dry (the thread came too late), the queue is filled up to the prefill again at once and the
// prefill grows for the rest of the call, within the delay a call can bear; after a calm spell it steps
// back.
// The event-loop thread asks for real-time scheduling (thread_priority.h). No PortAudio and no ALSA plugin
// lie in between: PortAudio's duplex stream over ALSA's pulse plugin busy-polls the plugin's pipe, which
// costs a whole core.
//
// During a call the device follows the server: a stream the server ends (its device went away), a
// connection that fails (the server ended) and devices that come are noticed at once through the state
// callbacks and the server's device events, and until the streams are back the device tries again on its
// loop's thread (kRetryMs); the engine sends silence meanwhile. A stream the server moves (its device went
// away with another one left, the default changed) runs on as it is: choosing the default again, or the
// device it runs on, opens nothing.
//
// Device counts are the server's source (monitors excluded) and sink lists, read over the streams'
// connection during a call (the last ones read while it is down) and else over a short connection of
// their own; no stream is opened for them.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playout_margin.h"
#include "pulse_library.h"
#include "sound_probe.h"
#include "software_volume.h"
#include "thread_priority.h"
#include "voe/audio_device.h"
#include "voe/trace.h"

namespace voe {

namespace {

constexpr const char *kClientName = "softphone";
constexpr size_t kFrameBytes = kDeviceFrameSamples * sizeof(int16_t);
// Two periods (20 ms): the margin's step and the bounds of the queue's settling below, and the capture's
// share of the echo path that the canceller is told.
constexpr uint32_t kFragmentBytes = 2 * kFrameBytes;
// The capture is asked for in single periods. PulseAudio hands a null sink's monitor over in 10 ms blocks
// whatever is asked; PipeWire's pulse server hands over exactly this much, once its graph's cycles
// (10.7 ms, 21.3 ms by default) have gathered it: with 20 ms asked, two periods came at once every 21.3 ms,
// and a sound waited longer before its packet left and its echo longer for the periods that play it.
constexpr uint32_t kRecordFragmentBytes = kFrameBytes;
// Playout is written in step with the record clock, one write per fragment, with the prefill queued
// ahead of the sink: this much from the start, one fragment more after each underrun up to the most,
// and one fragment less after each calm spell. The least is where PulseAudio's start of a stream left a
// prefill of 60 ms on the voice benchmark's rig, which its null sink played without an underrun on an
// idle and on a busy machine; the queue is now set there on every server (below). With the most, mouth
// to ear (about 100 ms through an echo service with the least) stays under 150 ms.
constexpr uint32_t kPrefillLeastBytes = 5 * kFrameBytes;
constexpr uint32_t kPrefillStepBytes = kFragmentBytes;
constexpr uint32_t kPrefillMostBytes = 10 * kFrameBytes;
// The server asks for more playout each time the sink has taken this much; each ask wakes the loop
// thread, and nothing here waits for one, so it asks rarely.
constexpr uint32_t kPlaybackRequestBytes = 50 * kFrameBytes;
// The latency asked of the sink itself: with PA_STREAM_ADJUST_LATENCY both PulseAudio and PipeWire give
// the sink (tlength - 2 * minreq) / 2.
constexpr uint32_t kSinkLatencyBytes = 2 * kFrameBytes;
constexpr uint32_t kPlaybackTargetBytes = 2 * kPlaybackRequestBytes + 2 * kSinkLatencyBytes;
// What a drift between the source's and the sink's clocks (or a stall) may pile up in the playout queue
// beyond the prefill before the excess is dropped; how far below the prefill it may fall before silence
// fills it up; how often the queue is measured (a round trip to the server).
constexpr int64_t kPlaybackExcessBytes = 6 * kFrameBytes;
constexpr int64_t kPlaybackShortBytes = kFragmentBytes + kFrameBytes;
constexpr int kQueueCheckPeriods = 100;
// After an underrun the queue is measured as soon as the thread has caught up with the record stream (a
// fragment came this long after the one before, not from a backlog) and once more a little later, and
// each time set to the prefill within one fragment: what the thread wrote from its backlog on top of the
// rebuilt prefill does not stay as delay.
constexpr auto kCaughtUpGap = std::chrono::milliseconds(8);
constexpr int kSettleMeasurements = 2;
constexpr int kSettleCheckPeriods = 10;
constexpr int64_t kSettleBytes = kFragmentBytes;
// Where a new stream's queue stands once it runs is the server's doing: PulseAudio starts taking from it
// at once and the capture's first fragment comes later, PipeWire's pulse server waits for its graph's
// next cycle, so the prefill written at the start stands anywhere within the bounds above. From half a
// second into the stream on, the first measurement that finds the queue within those bounds (a null
// sink that has just started may hold a long block ahead for a few seconds, which the bounds answer as
// ever) and one more a little later set it to the prefill within half a period, whichever server it is.
constexpr int kStartCheckPeriods = 50;
constexpr int kStartMeasurements = 2;
constexpr int64_t kStartBytes = kFrameBytes / 2;
constexpr int kConnectTimeoutMs = 2000;
// How soon a call's device tries again to reach the server and open its streams after a failed try (a
// device that came is tried at once): a device or server that returns is heard within this and the
// opening's own time, well inside the device monitor's 1.5 s.
constexpr int kRetryMs = 250;
// The device's own account of a call's sound (which server and devices it got, when it lost them and got
// them back) carries the audio device's trace label, by which the voice glue puts it in the client's log.
constexpr int32_t kNoticeTraceId = 0;
constexpr const char *kDeviceLabel = "sound server device";

const pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kDeviceRateHz, 1};
// The record stream's fragment clocks the engine; the playback stream's target and request sizes are
// above.
constexpr pa_buffer_attr kRecordAttr = {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                        kRecordFragmentBytes};
constexpr pa_buffer_attr kPlayAttr = {static_cast<uint32_t>(-1), kPlaybackTargetBytes, kFrameBytes,
                                      kPlaybackRequestBytes, static_cast<uint32_t>(-1)};
const int16_t kSilence[kPrefillMostBytes / sizeof(int16_t)] = {};

constexpr int BytesToMs(int64_t bytes)
{
    return static_cast<int>(bytes / static_cast<int64_t>(kFrameBytes / 10));
}

// Only called once LoadPulse has succeeded.
const PulseLibrary &Pulse()
{
    return *LoadPulse();
}

// A query of the server's sources (without the sinks' monitors) or sinks; `loop`, when given, is
// signalled at its end.
struct DeviceQuery
{
    std::vector<std::string> *names;
    pa_threaded_mainloop *loop = nullptr;
    bool done = false;
};

void EndDeviceQuery(DeviceQuery *query)
{
    query->done = true;
    if (query->loop != nullptr)
        Pulse().pa_threaded_mainloop_signal(query->loop, 0);
}

pa_operation *StartDeviceQuery(pa_context *context, bool sources, DeviceQuery &query)
{
    if (sources) {
        return Pulse().pa_context_get_source_info_list(
            context,
            [](pa_context *, const pa_source_info *info, int eol, void *user) {
                auto *q = static_cast<DeviceQuery *>(user);
                if (eol != 0)
                    EndDeviceQuery(q);
                else if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX)
                    q->names->emplace_back(info->name);
            },
            &query);
    }
    return Pulse().pa_context_get_sink_info_list(
        context,
        [](pa_context *, const pa_sink_info *info, int eol, void *user) {
            auto *q = static_cast<DeviceQuery *>(user);
            if (eol != 0)
                EndDeviceQuery(q);
            else if (info != nullptr)
                q->names->emplace_back(info->name);
        },
        &query);
}

// A blocking exchange with the server on a private (not threaded) loop: connect, then run what is asked
// until it is done or `timeoutMs` is up.
class ShortConnection
{
  public:
    explicit ShortConnection(int timeoutMs = kConnectTimeoutMs) : timeoutMs_(timeoutMs)
    {
        if (LoadPulse() == nullptr)
            return;
        loop_ = Pulse().pa_mainloop_new();
        if (loop_ == nullptr)
            return;
        context_ = Pulse().pa_context_new(Pulse().pa_mainloop_get_api(loop_), kClientName);
        if (context_ == nullptr ||
            Pulse().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        ready_ = RunUntil([this] {
                     const pa_context_state_t state = Pulse().pa_context_get_state(context_);
                     return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                 }) &&
                 Pulse().pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    ~ShortConnection()
    {
        if (context_ != nullptr) {
            Pulse().pa_context_disconnect(context_);
            Pulse().pa_context_unref(context_);
        }
        if (loop_ != nullptr)
            Pulse().pa_mainloop_free(loop_);
    }
    ShortConnection(const ShortConnection &) = delete;
    ShortConnection &operator=(const ShortConnection &) = delete;

    bool Ready() const { return ready_; }

    // Names of the sources (without the sinks' monitors) or of the sinks; false when the server did
    // not answer.
    bool List(bool sources, std::vector<std::string> &names)
    {
        if (!ready_)
            return false;
        DeviceQuery query{&names};
        pa_operation *op = StartDeviceQuery(context_, sources, query);
        if (op == nullptr)
            return false;
        const bool ok = RunUntil([&] { return query.done; });
        Pulse().pa_operation_unref(op);
        return ok;
    }

  private:
    template <typename Done> bool RunUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            // One pass: prepare with a time-out, poll, dispatch.
            if (Pulse().pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0 ||
                Pulse().pa_mainloop_poll(loop_) < 0 || Pulse().pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    const int timeoutMs_;
    pa_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    bool ready_ = false;
};

class PulseAudioDevice final : public SoftwareVolumeDevice
{
  public:
    ~PulseAudioDevice() override { Terminate(); }

    // Asks the server once (a short connection, no stream): -1 when none answers.
    int Init() override
    {
        if (initialized_)
            return 0;
        if (!PulseServerAnswers())
            return -1;
        initialized_ = true;
        return 0;
    }

    void Terminate() override
    {
        Stop();
        initialized_ = false;
    }

    int RecordingDeviceCount() override { return Count(true); }
    int PlayoutDeviceCount() override { return Count(false); }
    int SelectRecordingDevice(int index) override { return Select(true, index); }
    int SelectPlayoutDevice(int index) override { return Select(false, index); }

    // The first opening must succeed (else the default device looks elsewhere); from then on until Stop
    // the device follows the server: a lost server, stream or device is tried again on the loop's
    // thread until the streams are back.
    int Start(AudioDeviceCallback *callback) override
    {
        if (!initialized_ || callback == nullptr || LoadPulse() == nullptr)
            return -1;
        if (loop_ != nullptr)
            return 0;
        callback_ = callback;
        if (Open() != 0) {
            Close();
            return -1;
        }
        StartPriorityRequest();
        return 0;
    }

    void Stop() override { Close(); }
    // Also while the device is trying to get its streams back: the engine bridges that with silence.
    bool Running() const override { return loop_ != nullptr; }
    // The capture's share and the playout prefill: what the echo canceller is told at the stream's start.
    int EstimatedDelayMs() const override { return BytesToMs(kFragmentBytes + margin_.Bytes()); }
    bool GetPlayoutStatistics(PlayoutStatistics &statistics) const override
    {
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        statistics = statistics_;
        statistics.prefillMs = BytesToMs(margin_.Bytes());
        return true;
    }

  private:
    // During a call a count that cannot be read (the server has gone) is the last one read: a dead
    // connection does not look like a machine without devices.
    int Count(bool sources)
    {
        if (!initialized_)
            return 0;
        std::vector<std::string> names;
        int &last = lastCounts_[sources ? 0 : 1];
        if (ListDevices(sources, names))
            last = static_cast<int>(names.size());
        else if (loop_ == nullptr)
            return 0;
        return last;
    }

    // During a call over the streams' own connection, else over a short one of its own.
    bool ListDevices(bool sources, std::vector<std::string> &names)
    {
        if (loop_ == nullptr) {
            ShortConnection connection;
            return connection.List(sources, names);
        }
        Pulse().pa_threaded_mainloop_lock(loop_);
        DeviceQuery query{&names, loop_};
        pa_operation *op = ContextReady() ? StartDeviceQuery(context_, sources, query) : nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        // A connection lost meanwhile cancels the query.
        while (op != nullptr && !query.done && Pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               std::chrono::steady_clock::now() < deadline)
            WaitOnce(deadline);
        if (op != nullptr)
            Pulse().pa_operation_unref(op);
        Pulse().pa_threaded_mainloop_unlock(loop_);
        return query.done;
    }

    // A device that a healthy stream already runs on (the server's default, which it follows, or the
    // one named) is kept as it is; another one is opened on the loop's thread, the call's audio bridged
    // meanwhile. While the streams are lost, a selection tries again at once.
    int Select(bool source, int index)
    {
        if (!initialized_ || index < -1)
            return -1;
        std::string name;
        if (index >= 0) {
            std::vector<std::string> names;
            if (!ListDevices(source, names) || index >= static_cast<int>(names.size()))
                return -1;
            name = names[static_cast<size_t>(index)];
        }
        std::string &chosen = source ? sourceName_ : sinkName_;
        if (loop_ == nullptr) {
            chosen = name;
            return 0;
        }
        Pulse().pa_threaded_mainloop_lock(loop_);
        pa_stream *stream = source ? record_ : playback_;
        const char *on = up_ ? Pulse().pa_stream_get_device_name(stream) : nullptr;
        const bool kept = up_ && (name.empty() ? chosen.empty() : on != nullptr && name == on);
        chosen = name;
        if (!kept && armed_) {
            reopen_ = up_;
            Trace::Add(kTraceStateInfo, kTraceAudioDevice, kNoticeTraceId, "%s: the %s device chosen: %s",
                       kDeviceLabel, source ? "recording" : "playout",
                       name.empty() ? "the server's default" : name.c_str());
            ScheduleRetry(0);
        }
        Pulse().pa_threaded_mainloop_unlock(loop_);
        return 0;
    }

    int Open()
    {
        margin_.Reset();
        {
            std::lock_guard<std::mutex> lock(statisticsMutex_);
            statistics_ = PlayoutStatistics{};
        }
        {
            std::lock_guard<std::mutex> lock(priorityMutex_);
            priorityStop_ = false;
            loopThread_ = 0; // made known by the loop thread's first fragment
        }
        loop_ = Pulse().pa_threaded_mainloop_new();
        if (loop_ == nullptr)
            return -1;
        Pulse().pa_threaded_mainloop_lock(loop_);
        if (Pulse().pa_threaded_mainloop_start(loop_) < 0) {
            Pulse().pa_threaded_mainloop_unlock(loop_);
            return Fail("pa_threaded_mainloop_start");
        }
        started_ = true;
        Connect();
        const bool up = WaitFor([this] { return up_ || failed_; }) && up_;
        if (!up && !failed_)
            Fail("the sound server did not open the streams in time");
        Pulse().pa_threaded_mainloop_unlock(loop_);
        return up ? 0 : -1;
    }

    // With the loop locked, from here to StreamsUp: each step is taken when the one before has
    // answered (the state callbacks), a failed one ends the first opening or, once the streams were
    // up, is tried again after kRetryMs.
    void Connect()
    {
        CloseStreams();
        CloseContext();
        // The streams' data travel inline on the connection's socket, not in shared memory: over shared
        // memory the server answers every playout block it has played with a release message of its own,
        // one more wake-up of this thread per fragment, and each message is signalled through an eventfd
        // in both directions. Inline, a fragment is one read and its playout one write.
        pa_proplist *properties = Pulse().pa_proplist_new();
        if (properties == nullptr)
            return Failed("pa_proplist_new");
        Pulse().pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
        context_ = Pulse().pa_context_new_with_proplist(Pulse().pa_threaded_mainloop_get_api(loop_),
                                                        kClientName, properties);
        Pulse().pa_proplist_free(properties);
        if (context_ == nullptr)
            return Failed("pa_context_new");
        Pulse().pa_context_set_state_callback(context_, &PulseAudioDevice::OnContextState, this);
        if (Pulse().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Failed("pa_context_connect");
    }

    // The connection is ready: what the server is, the devices coming and going, then the streams.
    void ConnectionReady()
    {
        Pulse().pa_context_set_subscribe_callback(context_, &PulseAudioDevice::OnDeviceEvent, this);
        const auto mask =
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
        if (pa_operation *op = Pulse().pa_context_subscribe(context_, mask, nullptr, nullptr))
            Pulse().pa_operation_unref(op);
        serverName_.clear();
        if (pa_operation *op = Pulse().pa_context_get_server_info(
                context_,
                [](pa_context *, const pa_server_info *info, void *user) {
                    if (info != nullptr)
                        static_cast<PulseAudioDevice *>(user)->serverName_ =
                            std::string(info->server_name) + " " + info->server_version;
                },
                this))
            Pulse().pa_operation_unref(op);
        OpenStreams();
    }

    void OpenStreams()
    {
        CloseStreams();
        record_ = Pulse().pa_stream_new(context_, "capture", &kSpec, nullptr);
        playback_ = Pulse().pa_stream_new(context_, "playout", &kSpec, nullptr);
        if (record_ == nullptr || playback_ == nullptr)
            return Failed("pa_stream_new");
        for (pa_stream *s : {record_, playback_}) {
            Pulse().pa_stream_set_state_callback(s, &PulseAudioDevice::OnStreamState, this);
            Pulse().pa_stream_set_moved_callback(s, &PulseAudioDevice::OnMoved, this);
        }
        Pulse().pa_stream_set_read_callback(record_, &PulseAudioDevice::OnRead, this);
        Pulse().pa_stream_set_underflow_callback(playback_, &PulseAudioDevice::OnUnderflow, this);
        const pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
        if (Pulse().pa_stream_connect_playback(playback_, sinkName_.empty() ? nullptr : sinkName_.c_str(),
                                               &kPlayAttr, flags, nullptr, nullptr) < 0)
            return Failed("pa_stream_connect_playback");
        if (Pulse().pa_stream_connect_record(record_, sourceName_.empty() ? nullptr : sourceName_.c_str(),
                                             &kRecordAttr, flags) < 0)
            return Failed("pa_stream_connect_record");
    }

    // Both streams are ready: the call has its audio (again).
    void StreamsUp()
    {
        up_ = true;
        failed_ = false;
        ForgetStreamState(); // what the last streams left is not this one's
        starting_ = kStartMeasurements;
        periodsSinceCheck_ = kQueueCheckPeriods - kStartCheckPeriods;
        // Something to play while the first fragment is recorded.
        Pulse().pa_stream_write(playback_, kSilence, margin_.Bytes(), nullptr, 0, PA_SEEK_RELATIVE);
        const pa_buffer_attr *play = Pulse().pa_stream_get_buffer_attr(playback_);
        const pa_buffer_attr *record = Pulse().pa_stream_get_buffer_attr(record_);
        char back[64] = "";
        if (lost_)
            std::snprintf(back, sizeof back, "back after %lld ms: ",
                          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - lostAt_)
                                                     .count()));
        lost_ = false;
        armed_ = true;
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, kNoticeTraceId,
                   "%s: %s%s at %s: capture from %s, playout to %s", kDeviceLabel, back,
                   serverName_.empty() ? "sound server" : serverName_.c_str(),
                   Pulse().pa_context_get_server(context_), Pulse().pa_stream_get_device_name(record_),
                   Pulse().pa_stream_get_device_name(playback_));
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, kNoticeTraceId,
                   "%s: buffers asked/granted (bytes): capture fragment %u/%u; playout target %u/%u, request "
                   "%u/%u, prebuffer %u/%u",
                   kDeviceLabel, kRecordAttr.fragsize, record != nullptr ? record->fragsize : 0,
                   kPlayAttr.tlength, play != nullptr ? play->tlength : 0, kPlayAttr.minreq,
                   play != nullptr ? play->minreq : 0, kPlayAttr.prebuf, play != nullptr ? play->prebuf : 0);
    }

    // A step failed or the server took something away (with the loop locked, on any thread).
    void Failed(const char *what)
    {
        if (up_)
            Lost(what);
        if (armed_) {
            ScheduleRetry(kRetryMs);
            return;
        }
        if (!failed_)
            Fail(what);
        failed_ = true;
        Pulse().pa_threaded_mainloop_signal(loop_, 0);
    }

    void Lost(const char *what)
    {
        up_ = false;
        if (lost_)
            return;
        lost_ = true;
        lostAt_ = std::chrono::steady_clock::now();
        Trace::Add(kTraceWarning, kTraceAudioDevice, kNoticeTraceId,
                   "%s: lost (%s: %s): silence is sent, the sound server is tried again every %d ms",
                   kDeviceLabel, what,
                   context_ != nullptr ? Pulse().pa_strerror(Pulse().pa_context_errno(context_))
                                       : "no context",
                   kRetryMs);
    }

    void ScheduleRetry(int ms)
    {
        pa_mainloop_api *api = Pulse().pa_threaded_mainloop_get_api(loop_);
        timeval when{};
        Pulse().pa_gettimeofday(&when);
        Pulse().pa_timeval_add(&when, static_cast<pa_usec_t>(ms) * 1000);
        if (retry_ != nullptr)
            api->time_restart(retry_, &when);
        else
            retry_ = api->time_new(api, &when, &PulseAudioDevice::OnRetry, this);
    }

    // On the loop's thread: the next try of a call's device that lost its streams, or the opening of the
    // chosen devices. A try under way is left to finish (a stream given up before the server has made
    // it would stay at the server): it is looked at again a little later.
    static void OnRetry(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        if (!self->armed_ || (self->up_ && !self->reopen_))
            return;
        const pa_context_state_t state =
            self->context_ != nullptr ? Pulse().pa_context_get_state(self->context_) : PA_CONTEXT_FAILED;
        bool creating = false;
        for (pa_stream *s : {self->record_, self->playback_})
            creating = creating || (s != nullptr && Pulse().pa_stream_get_state(s) == PA_STREAM_CREATING);
        if (creating || (PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY)) {
            self->ScheduleRetry(kRetryMs);
            return;
        }
        self->reopen_ = false;
        if (state == PA_CONTEXT_READY)
            self->OpenStreams();
        else
            self->Connect();
    }

    static void OnContextState(pa_context *context, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        Pulse().pa_threaded_mainloop_signal(self->loop_, 0);
        const pa_context_state_t state = Pulse().pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            self->ConnectionReady();
        else if (!PA_CONTEXT_IS_GOOD(state))
            self->Failed("the connection to the sound server");
    }

    static void OnStreamState(pa_stream *stream, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        Pulse().pa_threaded_mainloop_signal(self->loop_, 0);
        const pa_stream_state_t state = Pulse().pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(state))
            self->Failed(stream == self->record_ ? "the capture stream" : "the playout stream");
        else if (!self->up_ && Pulse().pa_stream_get_state(self->record_) == PA_STREAM_READY &&
                 Pulse().pa_stream_get_state(self->playback_) == PA_STREAM_READY)
            self->StreamsUp();
    }

    // The server moved a stream (its device went away, or the default changed): it runs on.
    static void OnMoved(pa_stream *stream, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, kNoticeTraceId, "%s: the server moved the %s to %s",
                   kDeviceLabel, stream == self->record_ ? "capture" : "playout",
                   Pulse().pa_stream_get_device_name(stream));
    }

    // A device came: a call that lost its streams tries at once.
    static void OnDeviceEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW && self->armed_ &&
            !self->up_)
            self->ScheduleRetry(0);
    }

    bool ContextReady() const
    {
        return context_ != nullptr && Pulse().pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Waits (with the loop locked) until `ready` holds or the time is up.
    template <typename Ready> bool WaitFor(Ready ready)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kConnectTimeoutMs);
        for (;;) {
            if (ready())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // The state callbacks signal every change; a timer wakes the wait at the deadline at the latest.
            WaitOnce(deadline);
        }
    }

    void WaitOnce(std::chrono::steady_clock::time_point deadline)
    {
        pa_mainloop_api *api = Pulse().pa_threaded_mainloop_get_api(loop_);
        timeval when{};
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        Pulse().pa_gettimeofday(&when);
        Pulse().pa_timeval_add(&when, static_cast<pa_usec_t>(std::max<int64_t>(left.count(), 0)));
        pa_time_event *timer = api->time_new(
            api, &when,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *user) {
                Pulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(user), 0);
            },
            loop_);
        Pulse().pa_threaded_mainloop_wait(loop_);
        if (timer != nullptr)
            api->time_free(timer);
    }

    int Fail(const char *what)
    {
        Trace::Add(kTraceError, kTraceAudioDevice, -1, "%s: %s", what,
                   context_ != nullptr ? Pulse().pa_strerror(Pulse().pa_context_errno(context_))
                                       : "no context");
        return -1;
    }

    // With the loop locked.
    void CloseStreams()
    {
        up_ = false;
        for (pa_stream **s : {&record_, &playback_}) {
            if (*s == nullptr)
                continue;
            Pulse().pa_stream_set_read_callback(*s, nullptr, nullptr);
            Pulse().pa_stream_set_state_callback(*s, nullptr, nullptr);
            Pulse().pa_stream_set_moved_callback(*s, nullptr, nullptr);
            if (*s == playback_)
                Pulse().pa_stream_set_underflow_callback(*s, nullptr, nullptr);
            Pulse().pa_stream_disconnect(*s);
            Pulse().pa_stream_unref(*s);
            *s = nullptr;
        }
    }

    void CloseContext()
    {
        if (context_ == nullptr)
            return;
        Pulse().pa_context_set_state_callback(context_, nullptr, nullptr);
        Pulse().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        Pulse().pa_context_disconnect(context_);
        Pulse().pa_context_unref(context_);
        context_ = nullptr;
    }

    void Close()
    {
        StopPriorityRequest();
        if (loop_ == nullptr)
            return;
        if (started_)
            Pulse().pa_threaded_mainloop_lock(loop_);
        if (retry_ != nullptr) {
            pa_mainloop_api *api = Pulse().pa_threaded_mainloop_get_api(loop_);
            api->time_free(retry_);
            retry_ = nullptr;
        }
        CloseStreams();
        CloseContext();
        armed_ = false;
        failed_ = false;
        lost_ = false;
        reopen_ = false;
        if (started_) {
            Pulse().pa_threaded_mainloop_unlock(loop_);
            Pulse().pa_threaded_mainloop_stop(loop_);
        }
        Pulse().pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        started_ = false;
        ForgetStreamState();
        loopThreadKnown_ = false;
    }

    // The loop thread's account of the streams it wrote to: their capture left over, the playout to
    // leave out, the measurements under way.
    void ForgetStreamState()
    {
        captured_.clear();
        dropSamples_ = 0;
        periodsSinceCheck_ = 0;
        checking_ = false;
        settling_ = 0;
        starting_ = 0;
        margin_.Reset(); // a new stream starts at the least margin, with nothing to give back
    }

    // The event-loop thread's scheduling is asked for on a thread of its own, so that neither the
    // stream's start nor its periods wait for the system bus. The loop thread makes itself known with
    // its first fragment.
    void StartPriorityRequest()
    {
        priorityThread_ = std::thread([this] {
            pid_t thread = 0;
            {
                std::unique_lock<std::mutex> lock(priorityMutex_);
                priorityWake_.wait_for(lock, std::chrono::seconds(10),
                                       [this] { return priorityStop_ || loopThread_ != 0; });
                if (priorityStop_ || loopThread_ == 0)
                    return;
                thread = loopThread_;
            }
            // The loop thread lives until StopPriorityRequest has joined this one, which stops waiting
            // for the bus within 50 ms.
            const std::string got = DescribeThreadPriority(RaiseThreadPriority(thread, &priorityStop_));
            Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1, "the sound server device's thread: %s",
                       got.c_str());
            std::lock_guard<std::mutex> lock(statisticsMutex_);
            statistics_.threadPriority = got;
        });
    }

    void StopPriorityRequest()
    {
        if (!priorityThread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(priorityMutex_);
            priorityStop_ = true;
        }
        priorityWake_.notify_all();
        priorityThread_.join();
    }

    // On the loop's thread, at its first fragment.
    void MakeLoopThreadKnown()
    {
        loopThreadKnown_ = true;
        {
            std::lock_guard<std::mutex> lock(priorityMutex_);
            loopThread_ = gettid();
        }
        priorityWake_.notify_all();
    }

    // On the loop's thread.
    static void OnRead(pa_stream *stream, size_t readable, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        if (!self->loopThreadKnown_)
            self->MakeLoopThreadKnown();
        // Every call into the library costs a system call of its own (a check of the process id), so
        // what the callback says is readable is peeked and dropped, without asking for sizes.
        for (size_t taken = 0; taken < readable;) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (Pulse().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                break;
            const size_t samples = bytes / sizeof(int16_t);
            if (data != nullptr) {
                const auto *in = static_cast<const int16_t *>(data);
                self->captured_.insert(self->captured_.end(), in, in + samples);
            } else {
                self->captured_.insert(self->captured_.end(), samples, 0); // a hole: silence
            }
            Pulse().pa_stream_drop(stream);
            taken += bytes;
        }
        self->RunPeriods();
    }

    void RunPeriods()
    {
        const size_t periods = captured_.size() / kDeviceFrameSamples;
        if (periods == 0)
            return;
        playout_.resize(periods * kDeviceFrameSamples);
        for (size_t i = 0; i < periods; ++i)
            callback_->Process10ms(captured_.data() + i * kDeviceFrameSamples,
                                   playout_.data() + i * kDeviceFrameSamples, kDeviceFrameSamples);
        captured_.erase(captured_.begin(),
                        captured_.begin() + static_cast<std::ptrdiff_t>(periods * kDeviceFrameSamples));
        ApplyVolume(playout_.data(), playout_.size());
        margin_.Apply(playout_);
        // All of it is queued: the server holds more than tlength, and its requests lag the sink. Only
        // what the last measurement of the queue found beyond the bound is left out.
        size_t skip = std::min(dropSamples_, playout_.size());
        dropSamples_ -= skip;
        if (skip < playout_.size() && Pulse().pa_stream_get_state(playback_) == PA_STREAM_READY)
            Pulse().pa_stream_write(playback_, playout_.data() + skip,
                                    (playout_.size() - skip) * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
        periodsSinceCheck_ += static_cast<int>(periods);
        bool measure =
            periodsSinceCheck_ >= kQueueCheckPeriods ||
            (starting_ > 0 && starting_ < kStartMeasurements && periodsSinceCheck_ >= kSettleCheckPeriods);
        if (settling_ > 0) {
            const auto now = std::chrono::steady_clock::now();
            measure =
                measure || now - lastReadAt_ >= kCaughtUpGap || periodsSinceCheck_ >= kSettleCheckPeriods;
            lastReadAt_ = now;
        }
        if (measure && !checking_) {
            if (pa_operation *op =
                    Pulse().pa_stream_update_timing_info(playback_, &PulseAudioDevice::OnTiming, this)) {
                checking_ = true;
                periodsSinceCheck_ = 0;
                Pulse().pa_operation_unref(op);
            }
        }
    }

    // The server ran out of playout: the thread came later than the margin allows. The queue is filled
    // up to the (now larger) prefill at once, so that the stream does not go on from empty with every
    // fragment written just in time, and measured as soon as the backlog of the record stream is
    // through.
    static void OnUnderflow(pa_stream *stream, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        const uint32_t prefill = self->margin_.OnUnderrun();
        Pulse().pa_stream_write(stream, kSilence, prefill, nullptr, 0, PA_SEEK_RELATIVE);
        self->settling_ = kSettleMeasurements;
        self->starting_ = 0; // the underrun's own settling takes over
        self->lastReadAt_ = std::chrono::steady_clock::now();
        const int64_t at = Pulse().pa_stream_get_underflow_index(stream);
        int underruns = 0;
        {
            std::lock_guard<std::mutex> lock(self->statisticsMutex_);
            underruns = ++self->statistics_.underruns;
            self->statistics_.underrunAtSamples = at >= 0 ? at / static_cast<int64_t>(sizeof(int16_t)) : -1;
            self->statistics_.measurementsAfterUnderrun = 0;
        }
        Trace::Add(kTraceWarning, kTraceAudioDevice, kNoticeTraceId,
                   "playout ran dry at the sound server (%d): %d ms margin now", underruns,
                   BytesToMs(prefill));
    }

    // The playout queue measured: written minus read, and the sink's latency. Beyond the bound (the
    // sink's clock is slower than the source's, it stood still, or the thread caught up with a backlog)
    // the next playout is dropped back to the prefill; well below the prefill (faster, or the server went
    // on reading an empty queue), silence fills it up again.
    static void OnTiming(pa_stream *stream, int success, void *user)
    {
        auto *self = static_cast<PulseAudioDevice *>(user);
        self->checking_ = false;
        const pa_timing_info *timing = success != 0 ? Pulse().pa_stream_get_timing_info(stream) : nullptr;
        if (timing == nullptr || timing->write_index_corrupt != 0 || timing->read_index_corrupt != 0)
            return;
        // What the server holds for this stream, and ahead of it the sink's own latency.
        const int64_t queued = timing->write_index - timing->read_index;
        const int64_t ahead = queued + static_cast<int64_t>(timing->sink_usec) * kDeviceRateHz *
                                           static_cast<int64_t>(sizeof(int16_t)) / 1000000;
        const auto excessFrames = [](int64_t bytes) {
            return static_cast<size_t>(bytes / static_cast<int64_t>(kFrameBytes)) * kDeviceFrameSamples;
        };
        const int64_t prefill = self->margin_.Bytes();
        const bool settling = self->settling_ > 0;
        const bool starting = self->starting_ > 0 && ahead <= prefill + kPlaybackExcessBytes &&
                              ahead >= prefill - kPlaybackShortBytes;
        if (starting)
            --self->starting_;
        const bool set = starting && self->starting_ == 0;
        const int64_t over = starting ? kStartBytes : settling ? kSettleBytes : kPlaybackExcessBytes;
        const int64_t under = starting ? kStartBytes : settling ? kSettleBytes : kPlaybackShortBytes;
        if (settling)
            --self->settling_;
        // Whole periods: at the start to the nearest, else those beyond.
        const int64_t nearest = starting ? kStartBytes : 0;
        if (ahead > prefill + over) {
            self->dropSamples_ = excessFrames(ahead - prefill + nearest);
        } else if (ahead < prefill - under) {
            const size_t samples =
                std::min(excessFrames(prefill - ahead + nearest), kPrefillMostBytes / sizeof(int16_t));
            Pulse().pa_stream_write(stream, kSilence, samples * sizeof(int16_t), nullptr, 0,
                                    PA_SEEK_RELATIVE);
        }
        std::lock_guard<std::mutex> lock(self->statisticsMutex_);
        self->statistics_.measurements++;
        self->statistics_.measurementsAfterUnderrun++;
        self->statistics_.queueSet = self->statistics_.queueSet || set;
        self->statistics_.measuredMs = BytesToMs(ahead);
        self->statistics_.playedSamples = timing->read_index / static_cast<int64_t>(sizeof(int16_t));
    }

    bool initialized_ = false;
    pa_threaded_mainloop *loop_ = nullptr;
    bool started_ = false;
    pa_context *context_ = nullptr;
    pa_stream *record_ = nullptr;
    pa_stream *playback_ = nullptr;
    AudioDeviceCallback *callback_ = nullptr;
    // With the loop locked once it runs:
    std::string sourceName_, sinkName_; // empty: the server's default
    pa_time_event *retry_ = nullptr;    // the next try after a loss, or the opening of a chosen device
    bool armed_ = false;                // the streams were up: a loss is tried again until Stop
    bool up_ = false;                   // both streams ready
    bool reopen_ = false;               // other devices chosen for streams that run
    bool failed_ = false;               // the first opening failed
    bool lost_ = false;                 // lost and not back yet
    std::chrono::steady_clock::time_point lostAt_;
    std::string serverName_; // and its version, as the server says
    int lastCounts_[2] = {}; // sources and sinks, as last read during a call (on the caller's thread)
    // On the loop's thread:
    std::vector<int16_t> captured_;
    std::vector<int16_t> playout_;
    size_t dropSamples_ = 0;    // playout still to leave out (clock drift)
    int periodsSinceCheck_ = 0; // since the playout queue was last measured
    bool checking_ = false;     // a measurement is under way
    int settling_ = 0;          // measurements still to settle the queue after an underrun
    int starting_ = 0;          // measurements still to set a new stream's queue
    std::chrono::steady_clock::time_point lastReadAt_; // of the last fragment, while settling
    bool loopThreadKnown_ = false;                     // the priority request has its thread id
    // Set on the loop's thread, read by EstimatedDelayMs too.
    PlayoutMargin margin_{kPrefillLeastBytes, kPrefillStepBytes, kPrefillMostBytes, kDeviceRateHz,
                          kDeviceFrameSamples};
    mutable std::mutex statisticsMutex_;
    PlayoutStatistics statistics_; // without prefillMs
    // The priority request's thread, and the loop thread's id handed to it.
    std::thread priorityThread_;
    std::mutex priorityMutex_;
    std::condition_variable priorityWake_;
    pid_t loopThread_ = 0;
    std::atomic<bool> priorityStop_{false}; // set under priorityMutex_ too, for the wait
};

} // namespace

bool PulseServerAnswers()
{
    ShortConnection connection(kPulseProbeTimeoutMs);
    return connection.Ready();
}

std::unique_ptr<AudioDevice> CreatePulseAudioDevice()
{
    return std::make_unique<PulseAudioDevice>();
}

} // namespace voe
