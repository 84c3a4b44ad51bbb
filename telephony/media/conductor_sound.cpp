// Starting and stopping a call's sound, and DTMF.
#include <memory>

#include "conductor.h"
#include "media_log.h"
#include "voice_engine_socket.h"

// Builds the call's sound from the bottom up: channel, codec, sockets, transport adapter, receive
// task, and only then the engine's receive, send and playout. A missing channel or codec ends it
// with -1; a failure in a later engine call is logged and the start goes on.
int Conductor::StartSound(int payload, int localPort, const char *remoteAddress, int remotePort)
{
    MEDIA_LOG("%s begin: iLocalAudioPort = %d, szRemoteAudioIp = %s, iRemoteAudioPort = %d",
              "Conductor::StartSound", localPort, remoteAddress != nullptr ? remoteAddress : "", remotePort);
    // A channel id of 0 or more means the sound is already running: a second start gives 0 and
    // ignores its new payload, ports and address until StopSound has run.
    if (m_iGIPSChannelId >= 0) {
        MEDIA_LOG("Conductor::StartSound ---- End 2\n");
        return 0;
    }
    m_iGIPSChannelId = m_pVoEBase->CreateChannel();
    if (m_iGIPSChannelId < 0) {
        MEDIA_LOG("webrtc CreateChannel Failed!, error = %d \n", m_pVoEBase->LastError());
        m_iGIPSChannelId = -1;
        return -1;
    }
    const int channel = m_iGIPSChannelId;
    if (m_pVoENetwork->SetPacketTimeoutNotification(channel, true, m_iPacketTimeout) != 0) {
        media_log_call_failed("SetPacketTimeoutNotification: ", "SetPacketTimeoutNotification",
                              m_pVoEBase->LastError());
    }
    if (m_pVoECodec->SetVADStatus(channel, true, voe::kVadConventional, true) != 0) {
        media_log_call_failed("SetVADStatus: ", "SetVADStatus", m_pVoEBase->LastError());
    }

    // The payload number is not what GetCodec takes: it is first turned into an index. When there
    // is none, the new channel is deleted and the id goes back to -1, otherwise the check at the
    // top would take the next start for a running sound.
    const int index = FindCodec(payload);
    if (index < 0) {
        m_pVoEBase->DeleteChannel(channel);
        m_iGIPSChannelId = -1;
        MEDIA_LOG("Conductor::GetCodec Failed! \n");
        return -1;
    }
    if (m_pVoECodec->GetCodec(index, m_sendCodec) != 0) {
        MEDIA_LOG("webrtc GetCodec Failed!, error = %d", m_pVoEBase->LastError());
    }
    if (m_pVoECodec->SetSendCodec(channel, m_sendCodec) != 0) {
        MEDIA_LOG("webrtc SetSendCodec Failed!, error = %d", m_pVoEBase->LastError());
    }
    // The record used for sending is also registered for receiving, so one payload number serves
    // both directions.
    if (m_pVoECodec->SetRecPayloadType(channel, m_sendCodec) != 0) {
        MEDIA_LOG("webrtc SetRecPayloadType Failed!, error = %d", m_pVoEBase->LastError());
    }

    // RTCP takes the port after RTP on both sides: local 15004 and remote 40000 give 15005 and
    // 40001 for the second socket.
    m_pRtpSocket = std::make_unique<CVoiceEngineDatagramSocket>(remotePort, remoteAddress, localPort, channel,
                                                                VOICE_SOCKET_RTP, m_pVoENetwork);
    m_pRtcpSocket = std::make_unique<CVoiceEngineDatagramSocket>(remotePort + 1, remoteAddress, localPort + 1,
                                                                 channel, VOICE_SOCKET_RTCP, m_pVoENetwork);
    // The adapter and the task get plain pointers while the members keep ownership, so both
    // sockets must outlive them.
    m_pAdapter = std::make_unique<CVoiceEngineSocketAdapter>(m_pRtpSocket.get(), m_pRtcpSocket.get());
    if (m_pVoENetwork->RegisterExternalTransport(channel, *m_pAdapter) != 0) {
        MEDIA_LOG("webrtc RegisterExternalTransport Failed!, error = %d", m_pVoEBase->LastError());
    }
    m_pTask = std::make_unique<CVoiceEngineTask>(m_pRtpSocket.get(), m_pRtcpSocket.get());
    m_pTask->StartTask();

    if (m_pVoEBase->StartReceive(channel) != 0)
        media_log_call_failed("", "StartReceive", m_pVoEBase->LastError());
    if (m_pVoEBase->StartSend(channel) != 0)
        media_log_call_failed("", "StartSend", m_pVoEBase->LastError());
    if (m_pVoEBase->StartPlayout(channel) != 0)
        media_log_call_failed("", "StartPlayout", m_pVoEBase->LastError());
    if (m_pVoEDtmf->SetSendTelephoneEventPayloadType(channel, 101) != 0) {
        media_log_call_failed("", "SetSendTelephoneEventPayloadType", m_pVoEBase->LastError());
    }
    StartDeviceMonitor();
    SetState(3);
    if (m_pVoEAudioProcessing->SetRxNsStatus(channel, true, voe::kNsHighSuppression) != 0) {
        media_log_call_failed("", "SetRxNsStatus", m_pVoEBase->LastError());
    }
    return 0;
}

// Takes down what StartSound built, users before the things they use. The channel id stays set
// until the end because StopRecordingCall still reads it. Without a channel it returns 0, so a
// repeated stop does nothing.
int Conductor::StopSound()
{
    MEDIA_LOG("%s begin: m_iGIPSChannelId = %d!", "Conductor::StopSound", m_iGIPSChannelId);
    if (m_iGIPSChannelId < 0) {
        MEDIA_LOG("%s return beacuse of m_iGIPSChannelId = %d\n", "Conductor::StopSound", m_iGIPSChannelId);
        return 0;
    }
    const int channel = m_iGIPSChannelId;
    if (m_bRecording) {
        // The recording ends while the channel still exists, as its playout side is stopped by
        // channel id. StopRecordingCall clears m_iRecordFileError itself, so an errno is stored
        // only after it returns. With a full disk, ENOSPC is kept here, and a later
        // voice_record_stop whose own mix fails gives that instead of -1.
        const int result = StopRecordingCall();
        if (result > 0)
            m_iRecordFileError = result;
        m_bRecording = false;
    }
    if (m_pVoEBase->StopSend(channel) != 0)
        media_log_call_failed("", "StopSend", m_pVoEBase->LastError());
    if (m_pVoEBase->StopPlayout(channel) != 0)
        media_log_call_failed("", "StopPlayout", m_pVoEBase->LastError());
    if (m_pVoEBase->StopListen(channel) != 0)
        media_log_call_failed("", "StopListen", m_pVoEBase->LastError());

    // Shut the sockets down so that blocked receives return, wait for both receive threads, and only
    // then close the sockets: a descriptor closed under a running receive could be reused meanwhile.
    if (m_pTask != nullptr)
        m_pTask->StopTask();
    if (m_pRtpSocket != nullptr)
        m_pRtpSocket->Close();
    if (m_pRtcpSocket != nullptr)
        m_pRtcpSocket->Close();
    m_pTask.reset();

    if (m_pVoEBase->DeleteChannel(channel) != 0)
        media_log_call_failed("", "DeleteChannel", m_pVoEBase->LastError());
    // The adapter is freed once the channel that sends through it is gone.
    m_pAdapter.reset();
    m_pRtpSocket.reset();
    m_pRtcpSocket.reset();

    // Joins the monitor thread, so no device switch is running afterwards. The wake-up cuts its
    // 1500 ms wait short, but a switch already under way is waited for.
    StopDeviceMonitor();
    m_iGIPSChannelId = -1;
    SetState(2);
    return 0;
}

int Conductor::SendDTMF(char digit)
{
    if (m_iGIPSChannelId < 0)
        return -1;
    int event;
    // Maps the key to a telephone event number: '7' gives 7, 'C' gives 12 + 2 = 14 and 'd' gives
    // 12 + 3 = 15.
    if (digit >= '0' && digit <= '9') {
        event = digit - '0';
    } else if (digit == '*') {
        event = 10;
    } else if (digit == '#') {
        event = 11;
    } else if (digit >= 'A' && digit <= 'D') {
        event = 12 + (digit - 'A');
    } else if (digit >= 'a' && digit <= 'd') {
        event = 12 + (digit - 'a');
    } else if (digit == '!') {
        event = 16;
    } else {
        return -1;
    }
    // In band: the two tones are mixed into the sent audio.
    return m_pVoEDtmf->SendTelephoneEvent(m_iGIPSChannelId, event, false, 160, 10);
}
