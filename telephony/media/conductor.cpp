// The Conductor's life: the instance and its references, creating, initialising and destroying the
// engine, codec queries, the engine's notices.
#include "conductor.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media_log.h"
#include "voice.h"
#include "voice_engine_socket.h" // the call's sockets, owned by the Conductor

namespace {

// Held for the whole of creation and teardown, so two threads cannot build two engines or take an
// instance that is being destroyed. The mutex is not recursive: a callback run on the thread that
// holds it must not call GetInstance or Release.
std::mutex g_instanceMutex; // GetInstance and Release
Conductor *g_instance = nullptr;
int g_references = 0;
// Atomic, as is the callback below, because both are read and written without the instance lock.
std::atomic<int> g_state{0};
std::atomic<ConductorEventCallback> g_eventCallback{nullptr};

} // namespace

void Conductor::SetState(int state)
{
    g_state = state;
}

Conductor::Conductor() = default;

Conductor::~Conductor() = default;

// Each successful call adds one reference that needs its own Release. A failed creation returns
// null, leaves the count unchanged and keeps nothing, so a later call tries again from the start.
Conductor *Conductor::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance != nullptr) {
        ++g_references;
        return g_instance;
    }
    auto *conductor = new Conductor;
    // InitEngine runs only when CreateEngine succeeded, so it can use the interfaces without null
    // checks. Either failure goes through DestroyEngine, which copes with a half-built engine.
    if (!conductor->CreateEngine() || !conductor->InitEngine()) {
        conductor->DestroyEngine();
        delete conductor;
        return nullptr;
    }
    g_instance = conductor;
    g_state = 1;
    ++g_references;
    return conductor;
}

// Only the call that brings the count to zero tears down: after two GetInstance calls the first
// Release leaves 1 and returns, the second destroys the engine. A call with no instance does
// nothing and cannot drive the count negative.
void Conductor::Release()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr || --g_references > 0)
        return;
    Conductor *conductor = g_instance;
    // Sound is stopped and the base terminated while the interfaces still exist; DestroyEngine
    // then drops them.
    conductor->StopSound();
    if (conductor->m_pVoEBase != nullptr)
        conductor->m_pVoEBase->Terminate();
    conductor->DestroyEngine();
    delete conductor;
    g_instance = nullptr;
    g_references = 0;
    g_state = 0;
}

int Conductor::GetState()
{
    return g_state.load();
}

void Conductor::SetEventCallback(ConductorEventCallback callback)
{
    g_eventCallback = callback;
}

// Returns true only with every interface present. On false, whatever was obtained stays in the
// members for the caller to hand to DestroyEngine.
bool Conductor::CreateEngine()
{
    m_pVoiceEngine = voe::VoiceEngine::Create();
    if (m_pVoiceEngine == nullptr) {
        MEDIA_LOG("Web RTC! InitEngine handle null \n");
        return false;
    }
    // Nothing else is traced (a test's capture may have taken the trace).
    m_iTraceForward = voe::Trace::SetTraceCallbackIfNone(this) ? 1 : 0;
    m_pVoEBase = voe::VoEBase::GetInterface(m_pVoiceEngine);
    m_pVoEAudioProcessing = voe::VoEAudioProcessing::GetInterface(m_pVoiceEngine);
    m_pVoECodec = voe::VoECodec::GetInterface(m_pVoiceEngine);
    m_pVoEHardware = voe::VoEHardware::GetInterface(m_pVoiceEngine);
    m_pVoEDtmf = voe::VoEDtmf::GetInterface(m_pVoiceEngine);
    m_pVoEVolumeControl = voe::VoEVolumeControl::GetInterface(m_pVoiceEngine);
    m_pVoERTP_RTCP = voe::VoERTP_RTCP::GetInterface(m_pVoiceEngine);
    m_pVoEExternalMedia = voe::VoEExternalMedia::GetInterface(m_pVoiceEngine);
    m_pVoEFile = voe::VoEFile::GetInterface(m_pVoiceEngine);
    m_pVoENetwork = voe::VoENetwork::GetInterface(m_pVoiceEngine);
    if (m_pVoEBase == nullptr || m_pVoEAudioProcessing == nullptr || m_pVoECodec == nullptr ||
        m_pVoEHardware == nullptr || m_pVoEDtmf == nullptr || m_pVoEVolumeControl == nullptr ||
        m_pVoERTP_RTCP == nullptr || m_pVoEExternalMedia == nullptr || m_pVoEFile == nullptr ||
        m_pVoENetwork == nullptr) {
        MEDIA_LOG("Web RTC! InitEngine handle null \n");
        return false;
    }
    m_pVoEHardware->GetNumOfRecordingDevices(m_iRecordingDevices);
    m_pVoEHardware->GetNumOfPlayoutDevices(m_iPlayoutDevices);
    // Registered before InitEngine calls Init, so notices raised during initialisation can already
    // reach CallbackOnError.
    m_pVoEBase->RegisterVoiceEngineObserver(*this);
    return true;
}

// Only a failing Init is fatal. Volume, boost, noise suppression, echo cancellation and gain
// control are best effort: a failure is logged and the engine is still used without that setting.
bool Conductor::InitEngine()
{
    if (m_pVoEBase->Init() != 0) {
        MEDIA_LOG("InitEngine error 1 \n");
        return false;
    }
    // Applies the volume remembered in the member, since the setter both stores and forwards it.
    if (SetMicVolume(m_iMicVolume) != 0)
        MEDIA_LOG("webrtc SetMicVolume failed");
    SetMicrophoneBoost(true);
    if (m_pVoEAudioProcessing->SetNsStatus(true, voe::kNsHighSuppression) != 0) {
        media_log_error_code("webrtc SetNsStatus failed ", m_pVoEBase->LastError());
    }
    if (m_pVoEAudioProcessing->SetEcStatus(true, voe::kEcAec) != 0) {
        media_log_error_code("webrtc SetEcStatus failed ", m_pVoEBase->LastError());
    }
    if (m_pVoEAudioProcessing->SetAgcStatus(true, voe::kAgcAdaptiveAnalog) != 0) {
        media_log_error_code("webrtc SetAgcStatus failed ", m_pVoEBase->LastError());
    }
    const int count = m_pVoECodec->NumOfCodecs();
    for (int i = 0; i < count; ++i) {
        voe::CodecInst codec{};
        if (m_pVoECodec->GetCodec(i, codec) != 0)
            continue;
        MEDIA_LOG(
            "index = %d, name = %s, payload = %d, freqency = %d,pksize = %d, channels = %d, rate = %d \n", i,
            codec.plname, codec.pltype, codec.plfreq, codec.pacsize, codec.channels, codec.rate);
    }
    return true;
}

// Works on a complete, partial or already destroyed engine, because each pointer is tested and
// then cleared. The interfaces go first, as they hold references on the engine that must be given
// up before it is deleted.
void Conductor::DestroyEngine()
{
    // Takes the pointer by reference so that the member itself becomes null, not a copy.
    auto release = [](auto *&itf) {
        if (itf != nullptr)
            itf->Release();
        itf = nullptr;
    };
    release(m_pVoEBase);
    release(m_pVoEAudioProcessing);
    release(m_pVoECodec);
    release(m_pVoEHardware);
    release(m_pVoEDtmf);
    release(m_pVoEVolumeControl);
    release(m_pVoERTP_RTCP);
    release(m_pVoEExternalMedia);
    release(m_pVoEFile);
    release(m_pVoENetwork);
    if (m_pVoiceEngine != nullptr && !voe::VoiceEngine::Delete(m_pVoiceEngine)) {
        MEDIA_LOG("webrtc VoiceEngine::Delete failed");
    }
    m_pVoiceEngine = nullptr;
    // The trace callback is removed only if this object managed to install it; otherwise it
    // belongs to someone else and must stay.
    if (m_iTraceForward != 0)
        voe::Trace::RemoveTraceCallback(this);
    m_iTraceForward = 0;
}

// The value is stored even when there is no interface yet and -1 is returned; InitEngine applies
// it later.
int Conductor::SetMicVolume(unsigned int volume)
{
    m_iMicVolume = volume;
    return m_pVoEVolumeControl != nullptr ? m_pVoEVolumeControl->SetMicVolume(volume) : -1;
}

int Conductor::SetMicrophoneBoost(bool enable)
{
    if (m_pVoEHardware == nullptr)
        return -1;
    const int result = m_pVoEHardware->SetMicrophoneBoost(enable);
    if (result != 0)
        media_log_call_failed("SetMicrophoneBoost: ", "SetMicrophoneBoost", m_pVoEBase->LastError());
    return result;
}

// Ignores case, so "pcmu" matches a codec listed as "PCMU". A null name or a missing codec
// interface counts as unsupported.
bool Conductor::IsSupportedCodecName(const char *name)
{
    if (name == nullptr || m_pVoECodec == nullptr)
        return false;
    const int count = m_pVoECodec->NumOfCodecs();
    for (int i = 0; i < count; ++i) {
        voe::CodecInst codec{};
        if (m_pVoECodec->GetCodec(i, codec) == 0 && strcasecmp(codec.plname, name) == 0)
            return true;
    }
    return false;
}

bool Conductor::IsSupportedCodecPayload(int payload)
{
    return FindCodec(payload) >= 0;
}

// Returns an index into the engine's codec list, not a payload type, or -1 if nothing matches. The
// scan does not stop at a match, so the last one wins: if entries 3 and 7 share the payload, the
// result is 7.
int Conductor::FindCodec(int payload)
{
    if (m_pVoECodec == nullptr)
        return -1;
    int found = -1;
    const int count = m_pVoECodec->NumOfCodecs();
    for (int i = 0; i < count; ++i) {
        voe::CodecInst codec{};
        if (m_pVoECodec->GetCodec(i, codec) == 0 && codec.pltype == payload)
            found = i;
    }
    return found;
}

// Translates engine notices into the numeric events of the registered callback; codes without a
// case are dropped. The text lives in a stack or per-thread buffer, so a callback that needs it
// later must copy it.
void Conductor::CallbackOnError(int channel, int errCode)
{
    // Loaded once into a local, so the null test and the calls use the same pointer even if
    // SetEventCallback changes it meanwhile.
    const ConductorEventCallback callback = g_eventCallback.load();
    if (callback == nullptr)
        return;
    char text[128];
    switch (errCode) {
    case voe::VE_RECEIVE_PACKET_TIMEOUT:
        std::snprintf(text, sizeof text, "Channel[%d]RTP timeout!!!\n", channel);
        callback(0, 0, text);
        break;
    case voe::VE_RTP_RECEIVED: {
        // One per received packet, always on the channel's receive thread: the text is formatted
        // once per channel, not per packet.
        thread_local int formattedChannel = -1;
        // Must be per thread like the channel number above: with a shared buffer, one channel's
        // thread could overwrite the text while another is passing it on.
        thread_local char received[64];
        if (channel != formattedChannel) {
            std::snprintf(received, sizeof received, "Channel[%d]RTP recevied!!!\n", channel);
            formattedChannel = channel;
        }
        callback(2, 4, received);
        break;
    }
    case voe::VE_NO_SOUND_DEVICE:
        callback(VOICE_EVENT_NO_SOUND_DEVICE, 0, "No sound device: silence is sent!!!\n");
        break;
    case voe::VE_NET_CHANGED: {
        // The reported state is not the channel number: channel 0 gives 2, channel 1 gives 1 and
        // every other channel gives 3.
        const int state = channel == 0 ? 2 : channel == 1 ? 1 : 3;
        std::snprintf(text, sizeof text, "netstate[%d]RTP net changed!!!\n", channel);
        callback(1, state, text);
        break;
    }
    default:
        break;
    }
}

void Conductor::Print(voe::TraceLevel, const char *message, int length)
{
    // The audio device's lines carry its module label ("AUDIO DEVICE:", with an id); the label is left
    // out of the forwarded text.
    static constexpr char kLabel[] = "AUDIO DEVICE:";
    const ConductorEventCallback callback = g_eventCallback.load();
    // The comparison leaves out the label's terminating zero, so 13 characters are matched and any
    // text may follow them.
    if (m_iTraceForward == 0 || callback == nullptr || message == nullptr ||
        std::strncmp(message, kLabel, sizeof kLabel - 1) != 0)
        return;
    const char *end = message + length;
    // The forwarded part starts after the first semicolon: "AUDIO DEVICE: 5;opened" yields
    // "opened". A line without one is dropped. The search is bounded by the given length, and the
    // temporary string supplies the terminating zero the callback needs.
    const char *text = std::find(message, end, ';');
    if (text == end)
        return;
    callback(VOICE_EVENT_SOUND_DEVICE, 0, std::string(text + 1, end).c_str());
}
