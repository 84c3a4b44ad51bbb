// First slice: the engine object and its interfaces; every operation fails until the engine lands.
#include <atomic>

#include "voe/voice_engine.h"

namespace voe {
namespace {

// Answers the engine's whole interface set from one object that holds no state but a reference
// count. Create hands out the object with a count of zero, each interface's GetInterface goes
// through Get to raise it, and Release lowers it without freeing anything. Only Delete frees the
// object, and it refuses while references remain, so callers release their interfaces first. The
// operations ignore their arguments and return fixed results.
class StubEngine final : public VoiceEngine,
                         public VoEBase,
                         public VoECodec,
                         public VoEAudioProcessing,
                         public VoEHardware,
                         public VoEDtmf,
                         public VoEVolumeControl,
                         public VoERTP_RTCP,
                         public VoEExternalMedia,
                         public VoEFile,
                         public VoENetwork {
 public:
  std::atomic<int> refs{0};
  int AddRef() { return ++refs; }
  int Release() override { return --refs; }
  // The observer is not kept, so it is never called back and its lifetime does not matter here.
  int RegisterVoiceEngineObserver(VoiceEngineObserver&) override { return -1; }
  int Init() override { return -1; }
  // Succeeds even though Init fails, so a teardown path that checks results can run to its end.
  int Terminate() override { return 0; }
  int CreateChannel() override { return -1; }
  int DeleteChannel(int) override { return -1; }
  int StartReceive(int) override { return -1; }
  int StopListen(int) override { return -1; }
  int StartPlayout(int) override { return -1; }
  int StopPlayout(int) override { return -1; }
  int StartSend(int) override { return -1; }
  int StopSend(int) override { return -1; }
  // A constant, not a record of the last failure: it reads the same before any call has failed.
  int LastError() override { return VE_FUNC_NOT_SUPPORTED; }
  // Zero rather than -1, so a loop from 0 up to this count ends without calling GetCodec.
  int NumOfCodecs() override { return 0; }
  int GetCodec(int, CodecInst&) override { return -1; }
  int SetSendCodec(int, const CodecInst&) override { return -1; }
  int SetRecPayloadType(int, const CodecInst&) override { return -1; }
  int SetVADStatus(int, bool, VadModes, bool) override { return -1; }
  int SetNsStatus(bool, NsModes) override { return -1; }
  int SetEcStatus(bool, EcModes) override { return -1; }
  int SetAgcStatus(bool, AgcModes) override { return -1; }
  int SetRxNsStatus(int, bool, NsModes) override { return -1; }
  // Returns without writing the output argument, as do the other getters here; callers must check
  // the result before reading it.
  int GetNumOfRecordingDevices(int&) override { return -1; }
  int GetNumOfPlayoutDevices(int&) override { return -1; }
  int SetRecordingDevice(int, StereoChannel) override { return -1; }
  int SetPlayoutDevice(int) override { return -1; }
  int MicrophoneBoostIsAvailable(bool&) override { return -1; }
  int SetMicrophoneBoost(bool) override { return -1; }
  int MicrophoneBoost(bool&) override { return -1; }
  int SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
  int WaveOutVolume(uint16_t&, uint16_t&) override { return -1; }
  int SendTelephoneEvent(int, int, bool, int, int) override { return -1; }
  int SetSendTelephoneEventPayloadType(int, unsigned char) override { return -1; }
  int SetMicVolume(unsigned int) override { return -1; }
  int StartRecordingMicrophone(const char*, CodecInst*, int) override { return -1; }
  int StopRecordingMicrophone() override { return -1; }
  int StartRecordingPlayout(int, const char*, CodecInst*, int) override { return -1; }
  int StopRecordingPlayout(int) override { return -1; }
  int MixPCMToWAV(const char*, const char*, const char*) override { return -1; }
  int RegisterExternalTransport(int, Transport&) override { return -1; }
  int ReceivedRTPPacket(int, const void*, size_t) override { return -1; }
  int ReceivedRTCPPacket(int, const void*, size_t) override { return -1; }
  int SetPacketTimeoutNotification(int, bool, int) override { return -1; }
};

// The downcast holds only for objects made by Create below. Returning `e` as I* lets the compiler
// adjust the address to that base, which a cast straight from VoiceEngine* to an unrelated
// interface would not do.
template <class I>
I* Get(VoiceEngine* ve) {
  if (ve == nullptr) return nullptr;
  auto* e = static_cast<StubEngine*>(ve);
  e->AddRef();
  return e;
}

}  // namespace

VoiceEngine* VoiceEngine::Create() { return new StubEngine; }
// After two GetInterface calls the count is 2, and this returns false, leaving `ve` usable, until
// two Release calls bring it to 0. On success the caller's own pointer is nulled; other copies of
// it dangle.
bool VoiceEngine::Delete(VoiceEngine*& ve) {
  if (ve == nullptr) return false;
  auto* e = static_cast<StubEngine*>(ve);
  if (e->refs.load() > 0) return false;
  delete e;
  ve = nullptr;
  return true;
}

VoEBase* VoEBase::GetInterface(VoiceEngine* ve) { return Get<VoEBase>(ve); }
VoECodec* VoECodec::GetInterface(VoiceEngine* ve) { return Get<VoECodec>(ve); }
VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* ve) { return Get<VoEAudioProcessing>(ve); }
VoEHardware* VoEHardware::GetInterface(VoiceEngine* ve) { return Get<VoEHardware>(ve); }
VoEDtmf* VoEDtmf::GetInterface(VoiceEngine* ve) { return Get<VoEDtmf>(ve); }
VoEVolumeControl* VoEVolumeControl::GetInterface(VoiceEngine* ve) { return Get<VoEVolumeControl>(ve); }
VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* ve) { return Get<VoERTP_RTCP>(ve); }
VoEExternalMedia* VoEExternalMedia::GetInterface(VoiceEngine* ve) { return Get<VoEExternalMedia>(ve); }
VoEFile* VoEFile::GetInterface(VoiceEngine* ve) { return Get<VoEFile>(ve); }
VoENetwork* VoENetwork::GetInterface(VoiceEngine* ve) { return Get<VoENetwork>(ve); }

// Yields an empty pointer, so callers must test it before use.
std::unique_ptr<AudioDevice> CreatePortAudioDevice() { return nullptr; }

}  // namespace voe
