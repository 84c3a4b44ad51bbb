// The process-wide owner of the voice engine and of the one call channel: the call's sockets and receive
// threads, recording, DTMF, the audio-device monitor and the engine's notices.
//
// There is no lock of its own: a call's sound is started and stopped under the SDK lock, and the receive
// threads are stopped before the sockets are freed.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "voe/voice_engine.h"

class CVoiceEngineDatagramSocket;
class CVoiceEngineSocketAdapter;
class CVoiceEngineTask;

// Receives the Conductor's events (kind, state, text); see voice.h for the kinds.
typedef void (*ConductorEventCallback)(int kind, int state, const char *text);

enum
{
    CONDUCTOR_PATH_SIZE = 260
}; // paths of at most 259 characters

class Conductor : public voe::VoiceEngineObserver, public voe::TraceCallback
{
  public:
    // The instance, created with an initialised engine on first use (null when that fails); each call
    // adds one reference.
    static Conductor *GetInstance();
    // Drops one reference; the last one stops the sound, terminates and deletes the engine and the
    // instance.
    static void Release();
    // The engine state: 0 none, 1 initialised, 3 sound started, 2 sound stopped.
    static int GetState();
    static void SetEventCallback(ConductorEventCallback callback);

    // VoiceEngineObserver: the engine's notices, on engine threads.
    void CallbackOnError(int channel, int errCode) override;
    virtual ~Conductor();
    // Network state notices are not raised by this engine.
    virtual void CallbackOnNetState(int, int) {}
    // TraceCallback: with the forward flag set (the Conductor is the trace's callback), the audio
    // device's labelled lines (which sound server and devices the call's sound got, lost and got back)
    // go to the event callback as VOICE_EVENT_SOUND_DEVICE, and from there to the client's log.
    void Print(voe::TraceLevel level, const char *message, int length) override;

    // 0, or -1 when no channel or codec can be had (the call then runs without audio).
    int StartSound(int payload, int localPort, const char *remoteAddress, int remotePort);
    int StopSound();
    // '0'-'9', '*', '#', 'A'-'D' (or 'a'-'d') and '!' (flash); -1 for others or without a channel.
    int SendDTMF(char digit);
    int StartRecordingCall(const char *wavPath);
    // Stops both recordings and mixes them into the WAV file; 0, -1 when mixing failed, or the errno
    // (above 0) of a recording file that could not be made or written completely (a full disk, a
    // read-only folder): nothing of that recording is kept.
    int StopRecordingCall();
    int SetMicVolume(unsigned int volume);
    int SetMicrophoneBoost(bool enable);
    bool IsSoundStarted() const { return m_iGIPSChannelId >= 0; }
    bool IsSupportedCodecName(const char *name);
    bool IsSupportedCodecPayload(int payload);
    void StartDeviceMonitor();
    void StopDeviceMonitor();

    bool IsRecording() const { return m_bRecording; }
    void SetRecording(bool recording) { m_bRecording = recording; }
    int ChannelId() const { return m_iGIPSChannelId; }
    const voe::CodecInst &SendCodec() const { return m_sendCodec; }

  private:
    Conductor();
    static void SetState(int state);
    bool CreateEngine();
    bool InitEngine();
    void DestroyEngine();
    int FindCodec(int payload);
    void DeviceMonitorRun();

    int m_iGIPSChannelId = -1;
    // The call's sockets, and what uses them (declared after them, so that it goes first); StopSound
    // frees them in the order the engine needs.
    std::unique_ptr<CVoiceEngineDatagramSocket> m_pRtpSocket;
    std::unique_ptr<CVoiceEngineDatagramSocket> m_pRtcpSocket;
    std::unique_ptr<CVoiceEngineTask> m_pTask;
    std::unique_ptr<CVoiceEngineSocketAdapter> m_pAdapter;

    // The device monitor: it polls the device counts and moves to the default devices when they change.
    std::thread m_monitorThread;
    int m_iRecordingDevices = 0;
    int m_iPlayoutDevices = 0;
    std::atomic<int> m_iMonitorRunning{0};
    std::mutex m_monitorMutex;
    std::condition_variable m_monitorWake;

    voe::VoiceEngine *m_pVoiceEngine = nullptr;
    voe::VoEBase *m_pVoEBase = nullptr;
    voe::VoEAudioProcessing *m_pVoEAudioProcessing = nullptr;
    voe::VoECodec *m_pVoECodec = nullptr;
    voe::VoEHardware *m_pVoEHardware = nullptr;
    voe::VoEDtmf *m_pVoEDtmf = nullptr;
    voe::VoEVolumeControl *m_pVoEVolumeControl = nullptr;
    voe::VoERTP_RTCP *m_pVoERTP_RTCP = nullptr;
    voe::VoEExternalMedia *m_pVoEExternalMedia = nullptr;
    voe::VoEFile *m_pVoEFile = nullptr;
    voe::VoENetwork *m_pVoENetwork = nullptr;

    voe::CodecInst m_sendCodec{};
    std::string m_text;
    bool m_bRecording = false;
    // The errno with which the sound's stop finished a recording, for the recording's own stop to give.
    int m_iRecordFileError = 0;
    int m_iTraceForward = 0;
    unsigned int m_iMicVolume = 255;
    char m_szWavFile[CONDUCTOR_PATH_SIZE] = {};
    char m_szMicFile[CONDUCTOR_PATH_SIZE] = {};
    char m_szSpeakerFile[CONDUCTOR_PATH_SIZE] = {};
    int m_iPacketTimeout = 60;
    char m_szSpare[256] = {};
};
