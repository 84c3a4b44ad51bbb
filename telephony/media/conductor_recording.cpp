// Recording a call: the microphone and the call's playout go to two raw PCM files beside the target,
// which are mixed into the one target WAV file when the recording stops.
#include <cstdio>
#include <cstring>

#include "conductor.h"
#include "media_log.h"

namespace {

// "<folder>/<name>" where the folder is the target path up to its last '/' ("." without one); false
// when it would not fit.
bool SiblingPath(const char *target, const char *name, char *out, size_t size)
{
    const char *slash = std::strrchr(target, '/');
    int written;
    if (slash == nullptr) {
        written = std::snprintf(out, size, "./%s", name);
    } else {
        written = std::snprintf(out, size, "%.*s/%s", static_cast<int>(slash - target), target, name);
    }
    return written >= 0 && static_cast<size_t>(written) < size;
}

} // namespace

int Conductor::StartRecordingCall(const char *wavPath)
{
    if (wavPath == nullptr)
        return -1;
    // A longer path is refused rather than cut: a cut path would record somewhere else.
    if (std::strlen(wavPath) >= CONDUCTOR_PATH_SIZE) {
        MEDIA_LOG("StartRecordingCall: path longer than %d characters refused", CONDUCTOR_PATH_SIZE - 1);
        return -1;
    }
    char mic[CONDUCTOR_PATH_SIZE];
    char speaker[CONDUCTOR_PATH_SIZE];
    if (!SiblingPath(wavPath, "Mic.pcm", mic, sizeof mic) ||
        !SiblingPath(wavPath, "Speaker.pcm", speaker, sizeof speaker)) {
        MEDIA_LOG("StartRecordingCall: path longer than %d characters refused", CONDUCTOR_PATH_SIZE - 1);
        return -1;
    }
    // What an earlier recording left is no failure of this one.
    m_pVoEFile->TakeFileError();
    m_iRecordFileError = 0;
    std::snprintf(m_szWavFile, sizeof m_szWavFile, "%s", wavPath);
    std::snprintf(m_szMicFile, sizeof m_szMicFile, "%s", mic);
    std::snprintf(m_szSpeakerFile, sizeof m_szSpeakerFile, "%s", speaker);

    int result = m_pVoEFile->StartRecordingMicrophone(m_szMicFile, nullptr, -1);
    if (result != 0) {
        char context[64];
        std::snprintf(context, sizeof context, "StartRecordingMicrophone: %d ", result);
        media_log_call_failed(context, "StartRecordingMicrophone", m_pVoEBase->LastError());
        return -1;
    }
    result = m_pVoEFile->StartRecordingPlayout(m_iGIPSChannelId, m_szSpeakerFile, nullptr, -1);
    if (result != 0) {
        char context[64];
        std::snprintf(context, sizeof context, "StartRecordingPlayout: %d ", result);
        media_log_call_failed(context, "StartRecordingPlayout", m_pVoEBase->LastError());
        // No half recording stays behind.
        m_pVoEFile->StopRecordingMicrophone();
        std::remove(m_szMicFile);
        return -1;
    }
    return 0;
}

int Conductor::StopRecordingCall()
{
    if (m_pVoEFile->StopRecordingMicrophone() != 0) {
        media_log_call_failed("webrtc StopRecordingCall ", "StopRecordingMicrophone",
                              m_pVoEBase->LastError());
    }
    if (m_pVoEFile->StopRecordingPlayout(m_iGIPSChannelId) != 0) {
        media_log_call_failed("webrtc StopRecordingCall ", "StopRecordingPlayout", m_pVoEBase->LastError());
    }
    // A recording file that could not be made or written whole is not mixed: an incomplete recording
    // is not kept (the mix removes a WAV file it cannot write whole).
    int fileError = m_pVoEFile->TakeFileError();
    int result = -1;
    if (fileError == 0) {
        result = m_pVoEFile->MixPCMToWAV(m_szMicFile, m_szSpeakerFile, m_szWavFile);
        if (result != 0) {
            media_log_call_failed("webrtc StopRecordingCall ", "MixPCMToWAV", m_pVoEBase->LastError());
            fileError = m_pVoEFile->TakeFileError();
        }
    }
    if (fileError != 0) {
        MEDIA_LOG("webrtc StopRecordingCall %s not written: %s", m_szWavFile, std::strerror(fileError));
        result = fileError;
    } else if (result != 0 && m_iRecordFileError != 0) {
        result = m_iRecordFileError; // the sound's stop finished the recording and found it so
    }
    m_iRecordFileError = 0;
    if (m_szMicFile[0] != '\0' && std::remove(m_szMicFile) != 0)
        MEDIA_LOG("webrtc StopRecordingCall remove Mic");
    if (m_szSpeakerFile[0] != '\0' && std::remove(m_szSpeakerFile) != 0) {
        MEDIA_LOG("webrtc StopRecordingCall remove Speaker");
    }
    return result;
}
