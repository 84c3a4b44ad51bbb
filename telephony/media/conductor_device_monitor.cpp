// The audio-device monitor of a call: it polls the device counts every 1500 ms and, when either count
// changes (a headset plugged in or out), moves recording and playout to the default devices.
#include <pthread.h>

#include <system_error>

#include "conductor.h"
#include "media_log.h"

namespace {
constexpr auto kMonitorPeriod = std::chrono::milliseconds(1500);
}

void Conductor::StartDeviceMonitor()
{
    if (m_monitorThread.joinable())
        return;
    // The counts as the call's devices see them: the engine opens no device before a call, so what it
    // counted at its start may not be comparable.
    m_pVoEHardware->GetNumOfRecordingDevices(m_iRecordingDevices);
    m_pVoEHardware->GetNumOfPlayoutDevices(m_iPlayoutDevices);
    m_iMonitorRunning = 1;
    try {
        m_monitorThread = std::thread(&Conductor::DeviceMonitorRun, this);
    } catch (const std::system_error &e) {
        m_iMonitorRunning = 0;
        MEDIA_LOG("Device_Monitor_Thread Create Failed.err = %d\n", e.code().value());
    }
}

void Conductor::StopDeviceMonitor()
{
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        m_iMonitorRunning = 0;
    }
    m_monitorWake.notify_all();
    if (m_monitorThread.joinable())
        m_monitorThread.join();
}

void Conductor::DeviceMonitorRun()
{
    pthread_setname_np(pthread_self(), "Device_Monitor");
    std::unique_lock<std::mutex> lock(m_monitorMutex);
    while (m_iMonitorRunning.load() != 0) {
        lock.unlock();
        int recording = 0;
        int playout = 0;
        const bool counted = m_pVoEHardware->GetNumOfRecordingDevices(recording) == 0 &&
                             m_pVoEHardware->GetNumOfPlayoutDevices(playout) == 0;
        if (counted && (recording != m_iRecordingDevices || playout != m_iPlayoutDevices)) {
            MEDIA_LOG("Device_Monitor_Thread: devices %d/%d -> %d/%d", m_iRecordingDevices, m_iPlayoutDevices,
                      recording, playout);
            m_iRecordingDevices = recording;
            m_iPlayoutDevices = playout;
            if (m_pVoEHardware->SetRecordingDevice(-1, voe::kStereoBoth) != 0) {
                media_log_call_failed("", "SetRecordingDevice", m_pVoEBase->LastError());
            }
            if (m_pVoEHardware->SetPlayoutDevice(-1) != 0) {
                media_log_call_failed("", "SetPlayoutDevice", m_pVoEBase->LastError());
            }
        }
        lock.lock();
        m_monitorWake.wait_for(lock, kMonitorPeriod, [this] { return m_iMonitorRunning.load() == 0; });
    }
}
