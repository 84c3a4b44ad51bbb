/*
 * Adds two raw PCM files sample by sample and writes the sum as a WAV file through the sndfile
 * library. Both inputs are opened before the output, so a missing input leaves an existing output
 * file untouched. Frames then pass through one at a time until an input runs out or a write fails,
 * and the result of the close decides last whether the output is kept.
 */
#include "pcm_mix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "pcm_recording.h"
#include "sndfile_library.h"
#include "voe/trace.h"
#include "voe/voe_errors.h"

namespace voe {

namespace {

// One 10 ms read; false at the end of the file or on a short read.
bool ReadFrame(std::FILE *f, int16_t *samples)
{
    return std::fread(samples, sizeof(int16_t), kRecordingFrameSamples, f) == kRecordingFrameSamples;
}

} // namespace

int MixPcmFilesToWav(const char *firstPath, const char *secondPath, const char *outPath, int &error,
                     int &fileError)
{
    fileError = 0;
    Trace::Add(kTraceApiCall, kTraceVoice, -1,
               "MixPCMToWAV(fileNameInUTF8=%s, fileNameInUTF8_1=%s, fileNameOutUTF8=%s)",
               firstPath ? firstPath : "", secondPath ? secondPath : "", outPath ? outPath : "");
    std::FILE *first = firstPath ? std::fopen(firstPath, "rb") : nullptr;
    std::FILE *second = secondPath ? std::fopen(secondPath, "rb") : nullptr;
    if (first == nullptr || second == nullptr) {
        error = VE_BAD_FILE;
        Trace::Add(kTraceError, kTraceVoice, -1, "ConvertPCMToWAV failed to create player object");
        if (first)
            std::fclose(first);
        if (second)
            std::fclose(second);
        return -1;
    }
    SF_INFO info{};
    info.samplerate = kRecordingRateHz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const SndfileLibrary *sf = outPath ? LoadSndfile() : nullptr;
    // Checked before the open, which may itself create the file: after a failed open only a file
    // that was not there before is removed.
    const bool existed = outPath != nullptr && ::access(outPath, F_OK) == 0;
    // Cleared so that a stale value from an earlier call cannot pass for the cause; if the library
    // fails without setting errno, EIO stands in.
    errno = 0;
    SNDFILE *out = sf ? sf->sf_open(outPath, SFM_WRITE, &info) : nullptr;
    if (out == nullptr) {
        if (sf != nullptr) {
            fileError = errno != 0 ? errno : EIO; // the file cannot be made, or not its header written
            if (!existed)
                std::remove(outPath); // what the open made of it
        }
        error = VE_BAD_FILE;
        Trace::Add(kTraceError, kTraceVoice, -1, "ConvertPCMToWAV failed to create recorder object");
        std::fclose(first);
        std::fclose(second);
        return -1;
    }
    int16_t a[kRecordingFrameSamples];
    int16_t b[kRecordingFrameSamples];
    // A partial frame from either input ends the mix and is not written: inputs of 400 and 330
    // samples give two frames, 320 samples.
    while (fileError == 0 && ReadFrame(first, a)) {
        if (!ReadFrame(second, b))
            break;
        for (size_t i = 0; i < kRecordingFrameSamples; ++i) {
            // Summed as int, since 30000 + 10000 does not fit in int16_t; the 40000 is held at
            // 32767 instead of wrapping to a negative sample.
            int sum = a[i] + b[i];
            if (sum > 32767)
                sum = 32767;
            if (sum < -32768)
                sum = -32768;
            a[i] = static_cast<int16_t>(sum);
        }
        errno = 0;
        if (sf->sf_write_short(out, a, kRecordingFrameSamples) !=
            static_cast<sf_count_t>(kRecordingFrameSamples)) {
            fileError = errno != 0 ? errno : EIO;
            Trace::Add(kTraceError, kTraceVoice, -1,
                       "ConvertPCMToWAV failed during converstion (write frame)");
        }
    }
    std::fclose(first);
    std::fclose(second);
    errno = 0;
    // The close can fail after every write succeeded, so it counts too. It runs even after a
    // failed write, whose errno is then kept.
    if (sf->sf_close(out) != 0 && fileError == 0)
        fileError = errno != 0 ? errno : EIO;
    if (fileError == 0)
        return 0;
    // No half recording stays behind.
    std::remove(outPath);
    error = VE_BAD_FILE;
    return -1;
}

} // namespace voe
