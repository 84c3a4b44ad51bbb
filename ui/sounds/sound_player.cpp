// The call sounds through ALSA on a thread of their own. The voice engine keeps PortAudio for the call's
// duplex stream; PortAudio's process-wide state (its initialisation count and device tables, which the
// engine re-creates when sound cards come and go) is not safe to share with a second thread, so the
// sounds take a PCM handle of their own from the ALSA library below it. libsndfile reads the WAVE data.
#include "ui/sounds/sound_player.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QFile>

#include "data/logger.h"

// Stands outside the anonymous namespace because Q_INIT_RESOURCE declares a function of its own
// and cannot be expanded inside a namespace. The once flag keeps the registration single even when
// several threads load sounds.
static void InitSoundResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(sounds); });
}

namespace {

// libsndfile reading from memory.
struct MemoryFile
{
    // Borrowed, not owned: the byte array must outlive the SNDFILE that reads through it.
    const QByteArray *bytes;
    sf_count_t pos = 0;
};

sf_count_t MemLength(void *user)
{
    return static_cast<MemoryFile *>(user)->bytes->size();
}

sf_count_t MemSeek(sf_count_t offset, int whence, void *user)
{
    auto *m = static_cast<MemoryFile *>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes->size() : 0;
    // The clamp keeps pos within 0 and the size, so MemRead's remaining count is never negative:
    // seeking -2000 from the end of 1000 bytes lands on 0.
    m->pos = std::clamp<sf_count_t>(base + offset, 0, m->bytes->size());
    return m->pos;
}

sf_count_t MemRead(void *ptr, sf_count_t count, void *user)
{
    auto *m = static_cast<MemoryFile *>(user);
    // Near the end the count shrinks to what is left; at the end it is 0, which libsndfile takes
    // as end of file.
    const sf_count_t n = std::min<sf_count_t>(count, m->bytes->size() - m->pos);
    std::memcpy(ptr, m->bytes->constData() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

// Fills the write slot of SF_VIRTUAL_IO; the file is opened with SFM_READ, so there is nothing to
// write.
sf_count_t MemWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t MemTell(void *user)
{
    return static_cast<MemoryFile *>(user)->pos;
}

} // namespace

WaveData LoadWave(UINT waveId)
{
    InitSoundResources();
    WaveData wave;
    QFile file(QStringLiteral(":/WAVE/%1").arg(waveId));
    if (!file.open(QIODevice::ReadOnly))
        return wave;
    const QByteArray bytes = file.readAll();
    MemoryFile mem{&bytes};
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    SF_INFO info{};
    SNDFILE *sf = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (sf == nullptr)
        return wave;
    if (info.channels > 0 && info.samplerate > 0 && info.frames > 0) {
        wave.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
        const sf_count_t got = sf_readf_short(sf, wave.samples.data(), info.frames);
        // Cut to the frames really decoded, as a truncated file can deliver fewer than its header
        // promises. The size stays a multiple of the channel count, which PlayOne relies on when
        // it divides by it.
        wave.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info.channels));
        wave.rate = info.samplerate;
        wave.channels = info.channels;
    }
    sf_close(sf);
    return wave;
}

// The open PCM handle and the format it was set up for.
struct SoundPlayer::Device
{
    snd_pcm_t *pcm = nullptr;
    int rate = 0;
    int channels = 0;

    // May be called repeatedly. The old rate and channels stay behind, but they are compared only
    // while pcm is non-null.
    void Close()
    {
        if (pcm != nullptr)
            snd_pcm_close(pcm);
        pcm = nullptr;
    }
};

SoundPlayer::SoundPlayer(std::string device) : m_deviceName(std::move(device)) {}

SoundPlayer::~SoundPlayer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        // Makes Interrupted true for a sound in progress, so the join below need not wait for its
        // end.
        ++m_generation;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

SoundPlayer &SoundPlayer::Instance()
{
    static SoundPlayer player;
    return player;
}

// There is one pending slot and no queue: of two plays made before the thread wakes, only the
// later is heard.
void SoundPlayer::Play(UINT waveId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = waveId;
        ++m_generation;
        // Started at the first play, under the mutex, so two callers cannot both create the
        // thread.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_all();
}

void SoundPlayer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = 0;
        ++m_generation;
    }
    m_wake.notify_all();
}

SoundPlayer::Stats SoundPlayer::GetStats() const
{
    // Each counter is atomic but they are read one after another, so while a sound plays the
    // values may belong to slightly different moments.
    Stats s;
    s.started = m_started.load();
    s.completed = m_completed.load();
    s.cut = m_cut.load();
    s.unavailable = m_unavailable.load();
    s.frames = m_frames.load();
    return s;
}

bool SoundPlayer::WaitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Both conditions count: Run clears m_pending when it takes a sound, and m_busy covers the
    // time from then until PlayOne returns.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !m_busy && m_pending == 0; });
}

void SoundPlayer::ReportUnavailable(const char *what, int error)
{
    ++m_unavailable;
    if (!m_reported.exchange(true))
        g_logger.Write("Sound: device \"%s\" unavailable (%s: %s); the client stays silent",
                       m_deviceName.c_str(), what, snd_strerror(error));
}

void SoundPlayer::Run()
{
    Device device;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto ready = [this] { return m_pending != 0 || m_quit; };
        if (!ready()) {
            if (device.pcm != nullptr) {
                // Keep the device for a burst of key tones, then give it back.
                if (!m_wake.wait_for(lock, std::chrono::milliseconds(500), ready)) {
                    // The device is closed without the mutex, so Play and Stop are not held up by
                    // it. A play may arrive in that gap, hence the fresh check at the top of the
                    // loop.
                    lock.unlock();
                    device.Close();
                    lock.lock();
                    continue;
                }
            } else {
                m_wake.wait(lock, ready);
            }
        }
        if (m_quit)
            break;
        const UINT id = m_pending;
        // Taken under the same lock as the id, so every later Play or Stop makes the two differ.
        // If Play(134) set the generation to 1 and Play(135) raises it to 2, the sound holding 1
        // is cut.
        const uint64_t generation = m_generation.load();
        m_pending = 0;
        m_busy = true;
        lock.unlock();
        PlayOne(id, generation, device);
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
    lock.unlock();
    device.Close();
}

void SoundPlayer::PlayOne(UINT waveId, uint64_t generation, Device &device)
{
    auto it = m_cache.find(waveId);
    // A wave that cannot be loaded is cached too, as empty samples, and is not read again. No lock
    // is needed: only the player's thread gets here.
    if (it == m_cache.end())
        it = m_cache.emplace(waveId, LoadWave(waveId)).first;
    const WaveData &wave = it->second;
    if (wave.samples.empty())
        return;
    // An open handle is reused only for the same format; otherwise it is set up anew below.
    if (device.pcm != nullptr && (device.rate != wave.rate || device.channels != wave.channels))
        device.Close();
    if (device.pcm == nullptr) {
        int err = snd_pcm_open(&device.pcm, m_deviceName.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (err < 0) {
            device.pcm = nullptr;
            ReportUnavailable("open", err);
            return;
        }
        // 80 ms of buffer: short enough that a cut is heard at once.
        err = snd_pcm_set_params(device.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                 static_cast<unsigned>(wave.channels), static_cast<unsigned>(wave.rate), 1,
                                 80000);
        if (err < 0) {
            device.Close();
            ReportUnavailable("set-up", err);
            return;
        }
        device.rate = wave.rate;
        device.channels = wave.channels;
    }
    ++m_started;
    const snd_pcm_uframes_t total = wave.samples.size() / static_cast<std::size_t>(wave.channels);
    // At 8000 Hz this is 80 frames, so the loop checks for an interruption about every 10 ms of
    // sound.
    const snd_pcm_uframes_t chunk = static_cast<snd_pcm_uframes_t>(wave.rate / 100); // 10 ms
    const auto cut = [&] {
        // Drop discards what is still buffered and stops at once; prepare makes the handle
        // writable again for the next sound, since Run keeps it open.
        snd_pcm_drop(device.pcm);
        snd_pcm_prepare(device.pcm);
        ++m_cut;
    };
    snd_pcm_uframes_t pos = 0;
    while (pos < total) {
        if (Interrupted(generation))
            return cut();
        const snd_pcm_uframes_t n = std::min(chunk, total - pos);
        snd_pcm_sframes_t written = snd_pcm_writei(
            device.pcm, wave.samples.data() + pos * static_cast<std::size_t>(wave.channels), n);
        if (written < 0) {
            // Recovers from an underrun or a suspend. On success pos has not moved, so the same
            // chunk is written again.
            const int err = snd_pcm_recover(device.pcm, static_cast<int>(written), 1);
            if (err < 0) {
                device.Close();
                ReportUnavailable("write", err);
                return;
            }
            continue;
        }
        // A write may take fewer frames than offered; the next round continues after those
        // accepted.
        pos += static_cast<snd_pcm_uframes_t>(written);
        m_frames += static_cast<uint64_t>(written);
    }
    // Let the buffer play out, still ready to be cut.
    for (int i = 0; i < 200; ++i) {
        snd_pcm_sframes_t delay = 0;
        // No delay left, or an error from a stream that has stopped, means that nothing more is to
        // be heard. The loop bound of 200 waits of 5 ms limits this to about a second.
        if (snd_pcm_delay(device.pcm, &delay) < 0 || delay <= 0)
            break;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waiting on m_wake lets Play or Stop end the pause early, instead of after the full 5 ms.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return Interrupted(generation); })) {
            lock.unlock();
            return cut();
        }
    }
    snd_pcm_drop(device.pcm);
    snd_pcm_prepare(device.pcm);
    ++m_completed;
}
