// A small command-line phone for the voice benchmark (scripts/voice_bench.sh): it links the phone SDK,
// registers an account, calls a number, says a speech file into the microphone and keeps what came out:
//   - the microphone is either a null sink of the sound server (its monitor, or a source made of it, is
//     the phone's default source), which this program plays the speech into, 10 ms at a time (silence
//     before and after the speech), the server's clock pacing it; or a pipe source (a path), which it
//     writes in real time, its own clock pacing it; the writer runs as a real-time thread where it may;
//   - the speaker is a null sink, recorded from its monitor here as well, and so is the microphone's
//     null sink: where the speech lies in that recording is when it was said;
//   - the call is recorded with SP_record_start from the moment it is answered;
//   - every RTP packet the SDK sends is kept with its send time (sendto is wrapped at link time).
// Both the speech said and the speaker recorded are tied to the monotonic clock, so that mouth to ear can
// be told from them. Usage:
//   voice_bench_phone <server host:port> <user> <password digest> <number> <speech 16 kHz s16le raw>
//                     <microphone: a null sink's name, or a pipe's path> <speaker source> <output folder>
// It writes to the output folder: speaker.raw (16 kHz s16le) and speaker.reads (per block read: its
// arrival in monotonic ns and the samples up to its end), mouth.raw (the microphone's null sink),
// call.wav (the SDK's recording), rtp.log (per packet: int64 send time in ns, uint16 length, the packet)
// and times.txt (key=value lines). Exit status 0 when the call ran to its end.
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "phone_sdk.h"

namespace {

constexpr int kRate = 16000;
constexpr int kBlock = kRate / 100; // 10 ms

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- the RTP the SDK sends ----

struct SentPacket
{
    int64_t ns;
    std::vector<unsigned char> bytes;
};
std::mutex g_rtp_mutex;
std::vector<SentPacket> g_rtp;

} // namespace

extern "C" ssize_t __real_sendto(int, const void *, size_t, int, const struct sockaddr *, socklen_t);

// The media sockets send with no flags; RTP is told from RTCP by its second byte (types 200-204).
extern "C" ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
                                 socklen_t tolen)
{
    const ssize_t sent = __real_sendto(fd, buf, len, flags, to, tolen);
    const auto *bytes = static_cast<const unsigned char *>(buf);
    if (sent == ssize_t(len) && flags == 0 && to && len >= 12 && (bytes[0] & 0xc0) == 0x80 &&
        !(bytes[1] >= 200 && bytes[1] <= 204)) {
        SentPacket p{now_ns(), std::vector<unsigned char>(bytes, bytes + len)};
        std::lock_guard<std::mutex> lock(g_rtp_mutex);
        g_rtp.push_back(std::move(p));
    }
    return sent;
}

namespace {

// ---- SDK events ----

std::mutex g_mutex;
std::condition_variable g_cv;
int g_registered = -1; // ev_state of the registration result
bool g_connected = false;
bool g_failed = false;
bool g_ended = false;
int64_t g_connected_ns = 0;

void on_event(int type, int state, const char *text, int code, void *)
{
    std::fprintf(stderr, "event %d %d \"%s\" %d\n", type, state, text ? text : "", code);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (type == SP_EV_REGISTER)
        g_registered = state;
    if (type == SP_EV_CALL && state == SP_ST_CONNECTED && !g_connected) {
        g_connected = true;
        g_connected_ns = now_ns();
    }
    if (type == SP_EV_CALL && state == SP_ST_DONE)
        g_failed = true;
    if (type == SP_EV_CALL_END)
        g_ended = true;
    g_cv.notify_all();
}

template <typename Pred> bool wait_until(Pred pred, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_cv.wait_for(lock, timeout, pred);
}

// ---- the microphone: a null sink played into, or a pipe written in real time ----

class Microphone
{
  public:
    // A path names a pipe source's pipe; anything else a null sink.
    bool Open(const std::string &where, std::string *why)
    {
        where_ = where;
        if (!where.empty() && where[0] == '/') {
            fd_ = open(where.c_str(), O_WRONLY);
            if (fd_ >= 0)
                fcntl(fd_, F_SETFL, O_NONBLOCK);
            else
                *why = std::strerror(errno);
            return fd_ >= 0;
        }
        sink_ = true;
        return OpenSink(why);
    }
    void Start(const std::vector<int16_t> *speech)
    {
        speech_ = speech;
        thread_ = std::thread([this] { Run(); });
    }
    // Speech goes out from the next block on; its first block's write time is kept.
    void Speak() { speak_ = true; }
    bool Done() const { return done_; }
    bool Failed() const { return failed_; }
    bool IsSink() const { return sink_; }
    int64_t SpeechWrittenNs() const { return speech_written_ns_; }
    int64_t LateBlocks() const { return late_blocks_; }
    bool RealTime() const { return realtime_; }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (pa_)
            pa_simple_free(pa_);
        pa_ = nullptr;
    }

  private:
    // 40 ms queued ahead of the sink: enough for a writer held up by a busy machine, and what the sink
    // holds does not count, since the speech's time is taken from the sink's monitor.
    bool OpenSink(std::string *why)
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = 4 * kBlock * 2;
        attr.prebuf = uint32_t(-1);
        attr.minreq = kBlock * 2;
        attr.fragsize = uint32_t(-1);
        int error = 0;
        pa_ = pa_simple_new(nullptr, "voice bench microphone", PA_STREAM_PLAYBACK, where_.c_str(), "mouth",
                            &spec, nullptr, &attr, &error);
        if (!pa_)
            *why = pa_strerror(error);
        return pa_ != nullptr;
    }

    void Run()
    {
        // A sound card's clock does not wait for the machine's other work: the writer runs real-time
        // where it may (as root), so that busy cores delay the client and not its microphone.
        sched_param param{};
        param.sched_priority = 20;
        realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        size_t position = 0;
        int16_t block[kBlock];
        auto next = std::chrono::steady_clock::now();
        auto first = next;
        int64_t written = 0; // blocks given to the sink
        while (!stop_) {
            std::memset(block, 0, sizeof block);
            if (speak_ && position < speech_->size()) {
                if (position == 0)
                    speech_written_ns_ = now_ns();
                const size_t n = std::min<size_t>(kBlock, speech_->size() - position);
                std::memcpy(block, speech_->data() + position, n * sizeof(int16_t));
                position += n;
                if (position >= speech_->size())
                    done_ = true;
            }
            if (pa_ != nullptr) {
                // The sink takes a block every 10 ms: a write returns once it has room. One that comes
                // back after the sink has played what was queued is a writer held up (a rig fault).
                int error = 0;
                if (pa_simple_write(pa_, block, sizeof block, &error) < 0) {
                    std::fprintf(stderr, "the microphone's sink stopped taking: %s\n", pa_strerror(error));
                    failed_ = true;
                    done_ = true;
                    break;
                }
                const auto now = std::chrono::steady_clock::now();
                if (now > next + std::chrono::milliseconds(40))
                    late_blocks_++;
                next = now;
                if (written++ == 0)
                    first = now;
                // Held up beyond what the sink holds (the whole program stopped): what the microphone
                // would have heard meanwhile is lost, as it is with a pipe source, so that the speech
                // after it is said on time.
                const int64_t due = (now - first) / std::chrono::milliseconds(10);
                if (due - written > 4) {
                    if (speak_ && position > 0) {
                        position = std::min(speech_->size(), position + size_t(due - written) * kBlock);
                        done_ = done_ || position >= speech_->size();
                    }
                    written = due;
                }
                continue;
            }
            // A pipe source that went away (its module unloaded, its server ended) is written again
            // once one reads the pipe, and one that does not read (a source nobody records from) does
            // not hold the writer up: the blocks meanwhile are lost, as a microphone's would be.
            if (fd_ >= 0 && write(fd_, block, sizeof block) < 0 && errno != EAGAIN) {
                close(fd_);
                fd_ = -1;
            }
            if (fd_ < 0)
                fd_ = open(where_.c_str(), O_WRONLY | O_NONBLOCK);
            next += std::chrono::milliseconds(10);
            if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(10))
                late_blocks_++;
            std::this_thread::sleep_until(next);
        }
    }

    int fd_ = -1;
    bool sink_ = false;
    pa_simple *pa_ = nullptr;
    std::string where_;
    const std::vector<int16_t> *speech_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false}, speak_{false}, done_{false}, failed_{false}, realtime_{false};
    std::atomic<int64_t> speech_written_ns_{0}, late_blocks_{0};
};

// ---- a null sink's monitor: the speaker, and the microphone's sink ----

class Monitor
{
  public:
    bool Start(const std::string &source, const char *name, std::string *why)
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = kBlock * 2;
        int error = 0;
        pa_ = pa_simple_new(nullptr, name, PA_STREAM_RECORD, source.c_str(), name, &spec, nullptr, &attr,
                            &error);
        if (!pa_) {
            *why = pa_strerror(error);
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (pa_)
            pa_simple_free(pa_);
        pa_ = nullptr;
    }
    const std::vector<int16_t> &Samples() const { return samples_; }
    // Each block's arrival (monotonic ns) and the samples up to its end, a line each.
    void WriteReads(const std::string &path) const
    {
        std::ofstream f(path);
        for (const auto &[read_ns, count] : reads_)
            f << read_ns << " " << count << "\n";
    }
    // The monotonic time of the recording's first sample: the earliest of (a block's arrival less the
    // samples up to its end), which is the block that waited least.
    int64_t FirstSampleNs() const { return first_ns_; }
    int64_t LastReadNs() const { return last_ns_; }
    // When the first sample of `sound` was recorded (0: never), found by its first sample louder than
    // `level`. Its time is that of the block, of those read within a second after it, that waited least:
    // what the server did to the recording's clock earlier (a monitor that starts with a burst) or later
    // does not move it.
    int64_t FirstLoudNs(const std::vector<int16_t> &sound, int level) const
    {
        const auto loud = [level](int16_t v) { return v >= level || v <= -level; };
        const auto in_sound = std::find_if(sound.begin(), sound.end(), loud);
        const auto in_here = std::find_if(samples_.begin(), samples_.end(), loud);
        if (in_sound == sound.end() || in_here == samples_.end())
            return 0;
        const int64_t at = (in_here - samples_.begin()) - (in_sound - sound.begin());
        const int64_t loud_at = in_here - samples_.begin();
        int64_t best = 0;
        for (const auto &[read_ns, count] : reads_) {
            if (count <= loud_at || count > loud_at + kRate)
                continue;
            const int64_t ns = read_ns - (count - at) * 1000000000 / kRate;
            if (best == 0 || ns < best)
                best = ns;
        }
        return best;
    }

  private:
    void Run()
    {
        int16_t block[kBlock];
        int error = 0;
        while (!stop_) {
            if (pa_simple_read(pa_, block, sizeof block, &error) < 0)
                break;
            const int64_t t = now_ns();
            samples_.insert(samples_.end(), block, block + kBlock);
            reads_.emplace_back(t, int64_t(samples_.size()));
            const int64_t start = t - int64_t(samples_.size()) * 1000000000 / kRate;
            if (first_ns_ == 0 || start < first_ns_)
                first_ns_ = start;
            last_ns_ = t;
        }
    }

    pa_simple *pa_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<int16_t> samples_;
    std::vector<std::pair<int64_t, int64_t>> reads_; // each block's arrival and the samples up to its end
    int64_t first_ns_ = 0, last_ns_ = 0;
};

void write_raw(const std::string &path, const std::vector<int16_t> &samples)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(samples.data()), std::streamsize(samples.size() * 2));
}

bool read_raw(const std::string &path, std::vector<int16_t> *out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    out->resize(bytes.size() / 2);
    std::memcpy(out->data(), bytes.data(), out->size() * 2);
    return !out->empty();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: %s <server host:port> <user> <password digest> <number> <speech raw> "
                     "<microphone sink or pipe> <speaker source> <output folder>\n",
                     argv[0]);
        return 2;
    }
    const std::string server = argv[1], user = argv[2], digest = argv[3], number = argv[4];
    const std::string out = argv[8];
    signal(SIGPIPE, SIG_IGN);
    std::vector<int16_t> speech;
    if (!read_raw(argv[5], &speech)) {
        std::fprintf(stderr, "no speech in %s\n", argv[5]);
        return 1;
    }
    Microphone mic;
    Monitor mouth, speaker;
    std::string why;
    if (!mic.Open(argv[6], &why)) {
        std::fprintf(stderr, "cannot open the microphone %s: %s\n", argv[6], why.c_str());
        return 1;
    }
    // The microphone's sink is recorded from before the first block is played into it.
    if (mic.IsSink() && !mouth.Start(std::string(argv[6]) + ".monitor", "voice bench mouth", &why)) {
        std::fprintf(stderr, "cannot record the microphone's sink %s: %s\n", argv[6], why.c_str());
        mic.Stop();
        return 1;
    }
    mic.Start(&speech);
    if (!speaker.Start(argv[7], "voice bench speaker", &why)) {
        std::fprintf(stderr, "cannot record the speaker %s: %s\n", argv[7], why.c_str());
        mic.Stop();
        mouth.Stop();
        return 1;
    }

    int status = 1;
    SP_callback_register(on_event);
    SP_init("windows", "pl", "1.2.2.0");
    SP_register(server.c_str(), user.c_str(), digest.c_str(), "", 1);
    int64_t record_start_ns = 0, record_started_ns = 0, record_stop_ns = 0, hangup_ns = 0;
    int record_start_rc = -1, record_stop_rc = -1;
    if (!wait_until([] { return g_registered >= 0; }, std::chrono::seconds(15)) ||
        g_registered != SP_ST_DONE) {
        std::fprintf(stderr, "not registered\n");
    } else if (SP_request_call(number.c_str()),
               !wait_until([] { return g_connected || g_failed || g_ended; }, std::chrono::seconds(20)) ||
                   !g_connected) {
        std::fprintf(stderr, "the call was not answered\n");
    } else {
        const std::string wav = out + "/call.wav";
        record_start_ns = now_ns();
        record_start_rc = SP_record_start(wav.c_str());
        record_started_ns = now_ns(); // it takes the SDK's lock, which a busy machine may hold up
        // Three seconds of the call before the speech. The rig's null sink first takes from a new
        // playout stream some 0.9 s after it opened, and the device leaves the playout queued till
        // then out at its first measurements of the queue (1 and 2 s into the stream): speech said
        // earlier would lose its start on the speaker for the rig's sake, not the call's.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        mic.Speak();
        while (!mic.Done() && !wait_until([] { return g_ended; }, std::chrono::milliseconds(100)))
            ;
        // The last words' round trip through the far end.
        wait_until([] { return g_ended; }, std::chrono::seconds(2));
        record_stop_ns = now_ns();
        record_stop_rc = SP_record_stop();
        hangup_ns = now_ns();
        const bool ended_early = g_ended || mic.Failed();
        SP_hangup_call();
        wait_until([] { return g_ended; }, std::chrono::seconds(5));
        status = ended_early ? 1 : 0;
        if (ended_early)
            std::fprintf(stderr, "the call ended before the speech did\n");
    }
    SP_destroy();
    speaker.Stop();
    mic.Stop();
    mouth.Stop();

    write_raw(out + "/speaker.raw", speaker.Samples());
    speaker.WriteReads(out + "/speaker.reads");
    // The speech was said when its first loud sample was in the microphone's sink; through a pipe,
    // when it was written.
    int64_t speech_start_ns = mic.SpeechWrittenNs();
    if (mic.IsSink()) {
        write_raw(out + "/mouth.raw", mouth.Samples());
        speech_start_ns = mouth.FirstLoudNs(speech, 512);
        if (speech_start_ns == 0 && status == 0) {
            std::fprintf(stderr, "the speech is not in the microphone's sink\n");
            status = 1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_rtp_mutex);
        std::ofstream f(out + "/rtp.log", std::ios::binary);
        for (const SentPacket &p : g_rtp) {
            const uint16_t len = uint16_t(p.bytes.size());
            f.write(reinterpret_cast<const char *>(&p.ns), sizeof p.ns);
            f.write(reinterpret_cast<const char *>(&len), sizeof len);
            f.write(reinterpret_cast<const char *>(p.bytes.data()), len);
        }
    }
    std::ofstream times(out + "/times.txt");
    times << "connected_ns=" << g_connected_ns << "\n"
          << "record_start_ns=" << record_start_ns << "\nrecord_started_ns=" << record_started_ns << "\n"
          << "record_start_rc=" << record_start_rc << "\n"
          << "record_stop_ns=" << record_stop_ns << "\nrecord_stop_rc=" << record_stop_rc << "\n"
          << "speech_start_ns=" << speech_start_ns << "\n"
          << "speech_written_ns=" << mic.SpeechWrittenNs() << "\n"
          << "microphone_late_blocks=" << mic.LateBlocks() << "\n"
          << "microphone_realtime=" << (mic.RealTime() ? 1 : 0) << "\n"
          << "speaker_first_ns=" << speaker.FirstSampleNs() << "\n"
          << "speaker_last_read_ns=" << speaker.LastReadNs() << "\n"
          << "speaker_samples=" << speaker.Samples().size() << "\n"
          << "hangup_ns=" << hangup_ns << "\n";
    return status;
}
