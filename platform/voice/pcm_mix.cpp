#include "pcm_mix.h"

#include <cstdint>
#include <cstdio>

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

int MixPcmFilesToWav(const char *firstPath, const char *secondPath, const char *outPath, int &error)
{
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
    SNDFILE *out = sf ? sf->sf_open(outPath, SFM_WRITE, &info) : nullptr;
    if (out == nullptr) {
        error = VE_BAD_FILE;
        Trace::Add(kTraceError, kTraceVoice, -1, "ConvertPCMToWAV failed to create recorder object");
        std::fclose(first);
        std::fclose(second);
        return -1;
    }
    int result = 0;
    int16_t a[kRecordingFrameSamples];
    int16_t b[kRecordingFrameSamples];
    while (ReadFrame(first, a)) {
        if (!ReadFrame(second, b))
            break;
        for (size_t i = 0; i < kRecordingFrameSamples; ++i) {
            int sum = a[i] + b[i];
            if (sum > 32767)
                sum = 32767;
            if (sum < -32768)
                sum = -32768;
            a[i] = static_cast<int16_t>(sum);
        }
        if (sf->sf_write_short(out, a, kRecordingFrameSamples) !=
            static_cast<sf_count_t>(kRecordingFrameSamples)) {
            Trace::Add(kTraceError, kTraceVoice, -1,
                       "ConvertPCMToWAV failed during converstion (write frame)");
            result = -1;
        }
    }
    std::fclose(first);
    std::fclose(second);
    if (sf->sf_close(out) != 0)
        result = -1;
    if (result != 0)
        error = VE_BAD_FILE;
    return result;
}

} // namespace voe
