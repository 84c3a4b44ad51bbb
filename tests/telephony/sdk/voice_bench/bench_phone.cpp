// A small command-line phone for the voice benchmark (scripts/voice_bench.sh): it links the phone SDK,
// registers an account, calls a number, says a speech file into the microphone and keeps what came out:
//   - the microphone is a PulseAudio pipe source; this program writes it in real time, 10 ms at a time
//     (silence before and after the speech), from a real-time thread where it may;
//   - the speaker is a null sink, recorded from its monitor here as well;
//   - the call is recorded with SP_record_start from the moment it is answered;
//   - every RTP packet the SDK sends is kept with its send time (sendto is wrapped at link time).
// Both the speech fed and the speaker recorded are tied to the monotonic clock, so that mouth to ear can
// be told from them. Usage:
//   voice_bench_phone <server host:port> <user> <password digest> <number> <speech 16 kHz s16le raw>
//                     <microphone pipe> <speaker source> <output folder>
// It writes to the output folder: speaker.raw (16 kHz s16le), call.wav (the SDK's recording), rtp.log
// (per packet: int64 send time in ns, uint16 length, the packet) and times.txt (key=value lines). Exit
// status 0 when the call ran to its end.
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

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

// ---- the microphone: the pipe written in real time ----

class Microphone
{
  public:
    bool Open(const std::string &fifo)
    {
        fifo_ = fifo;
        fd_ = open(fifo.c_str(), O_WRONLY);
        if (fd_ >= 0)
            fcntl(fd_, F_SETFL, O_NONBLOCK);
        return fd_ >= 0;
    }
    void Start(const std::vector<int16_t> *speech)
    {
        speech_ = speech;
        thread_ = std::thread([this] { Run(); });
    }
    // Speech goes out from the next block on; its first sample's write time is kept.
    void Speak() { speak_ = true; }
    bool Done() const { return done_; }
    int64_t SpeechStartNs() const { return speech_start_ns_; }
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
    }

  private:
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
        while (!stop_) {
            std::memset(block, 0, sizeof block);
            if (speak_ && position < speech_->size()) {
                if (position == 0)
                    speech_start_ns_ = now_ns();
                const size_t n = std::min<size_t>(kBlock, speech_->size() - position);
                std::memcpy(block, speech_->data() + position, n * sizeof(int16_t));
                position += n;
                if (position >= speech_->size())
                    done_ = true;
            }
            // A pipe source that went away (its module unloaded, its server ended) is written again
            // once one reads the pipe, and one that does not read (a source nobody records from) does
            // not hold the writer up: the blocks meanwhile are lost, as a microphone's would be.
            if (fd_ >= 0 && write(fd_, block, sizeof block) < 0 && errno != EAGAIN) {
                close(fd_);
                fd_ = -1;
            }
            if (fd_ < 0)
                fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            next += std::chrono::milliseconds(10);
            if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(10))
                late_blocks_++;
            std::this_thread::sleep_until(next);
        }
    }

    int fd_ = -1;
    std::string fifo_;
    const std::vector<int16_t> *speech_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false}, speak_{false}, done_{false}, realtime_{false};
    std::atomic<int64_t> speech_start_ns_{0}, late_blocks_{0};
};

// ---- the speaker: the null sink's monitor ----

class Speaker
{
  public:
    bool Start(const std::string &source, std::string *why)
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = kBlock * 2;
        int error = 0;
        pa_ = pa_simple_new(nullptr, "voice bench speaker", PA_STREAM_RECORD, source.c_str(), "speaker",
                            &spec, nullptr, &attr, &error);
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
    // The monotonic time of the recording's first sample: the earliest of (a block's arrival less the
    // samples up to its end), which is the block that waited least.
    int64_t FirstSampleNs() const { return first_ns_; }
    int64_t LastReadNs() const { return last_ns_; }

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
    int64_t first_ns_ = 0, last_ns_ = 0;
};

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
                     "<microphone pipe> <speaker source> <output folder>\n",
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
    if (!mic.Open(argv[6])) {
        std::fprintf(stderr, "cannot open the microphone pipe %s\n", argv[6]);
        return 1;
    }
    mic.Start(&speech);
    Speaker speaker;
    std::string why;
    if (!speaker.Start(argv[7], &why)) {
        std::fprintf(stderr, "cannot record the speaker %s: %s\n", argv[7], why.c_str());
        mic.Stop();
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
        const bool ended_early = g_ended;
        SP_hangup_call();
        wait_until([] { return g_ended; }, std::chrono::seconds(5));
        status = ended_early ? 1 : 0;
        if (ended_early)
            std::fprintf(stderr, "the call ended before the speech did\n");
    }
    SP_destroy();
    speaker.Stop();
    mic.Stop();

    {
        std::ofstream f(out + "/speaker.raw", std::ios::binary);
        f.write(reinterpret_cast<const char *>(speaker.Samples().data()),
                std::streamsize(speaker.Samples().size() * 2));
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
          << "speech_start_ns=" << mic.SpeechStartNs() << "\n"
          << "microphone_late_blocks=" << mic.LateBlocks() << "\n"
          << "microphone_realtime=" << (mic.RealTime() ? 1 : 0) << "\n"
          << "speaker_first_ns=" << speaker.FirstSampleNs() << "\n"
          << "speaker_last_read_ns=" << speaker.LastReadNs() << "\n"
          << "speaker_samples=" << speaker.Samples().size() << "\n"
          << "hangup_ns=" << hangup_ns << "\n";
    return status;
}
