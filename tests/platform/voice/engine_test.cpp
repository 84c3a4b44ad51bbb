// Engine-wide behaviour: initialisation, codec list, channels, devices, recording and mixing.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "data/small_disk.h"
#include "temp_folder.h"
#include "voice_test_support.h"

namespace {

namespace fs = std::filesystem;

// Writes a headerless file of one repeated 16-bit value, replacing what an earlier case left
// there. With constant input, each sample of a mix can be predicted.
void WriteRaw(const std::string &path, size_t samples, int16_t value)
{
    std::vector<int16_t> data(samples, value);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size() * 2));
}

// A file that can't be opened gives an empty vector, which the caller's size check catches. An odd
// last byte is dropped by the division, so the copy stays within both buffers.
std::vector<int16_t> ReadRaw(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> data(bytes.size() / 2);
    std::memcpy(data.data(), bytes.data(), data.size() * 2);
    return data;
}

TEST(Engine, CodecListHasG729AndTelephoneEventOnly)
{
    vt::TestEngine e{std::make_shared<voe::FakeClock>()};
    ASSERT_EQ(e.codec->NumOfCodecs(), 2);
    voe::CodecInst c{};
    ASSERT_EQ(e.codec->GetCodec(0, c), 0);
    EXPECT_STREQ(c.plname, "G729");
    EXPECT_EQ(c.pltype, 18);
    EXPECT_EQ(c.plfreq, 8000);
    // 160 samples at 8 kHz are 20 ms, so a packet carries two 10 ms G.729 frames. The rate further
    // down is in bits per second, not samples.
    EXPECT_EQ(c.pacsize, 160);
    EXPECT_EQ(c.channels, 1);
    EXPECT_EQ(c.rate, 8000);
    ASSERT_EQ(e.codec->GetCodec(1, c), 0);
    EXPECT_STREQ(c.plname, "telephone-event");
    EXPECT_EQ(c.pltype, 101);
    // Valid indexes run from 0 to the count less one, so 2 is the first one outside the list.
    EXPECT_EQ(e.codec->GetCodec(2, c), -1);
    EXPECT_EQ(e.base->LastError(), voe::VE_INVALID_ARGUMENT);
}

TEST(Engine, ChannelsNeedInitAndUnknownChannelsFail)
{
    vt::TestEngine e{std::make_shared<voe::FakeClock>()};
    EXPECT_EQ(e.base->CreateChannel(), -1);
    EXPECT_EQ(e.base->LastError(), voe::VE_NOT_INITED);
    ASSERT_EQ(e.base->Init(), 0);
    const int ch = e.base->CreateChannel();
    ASSERT_GE(ch, 0);
    EXPECT_EQ(e.base->StartSend(ch), -1); // no send codec yet
    voe::CodecInst te{};
    // Entry 1 is telephone-event: it is refused as the codec to send with, yet accepted as a
    // payload type to receive.
    e.codec->GetCodec(1, te);
    EXPECT_EQ(e.codec->SetSendCodec(ch, te), -1); // not a send codec
    EXPECT_EQ(e.codec->SetRecPayloadType(ch, te), 0);
    EXPECT_EQ(e.base->DeleteChannel(ch), 0);
    EXPECT_EQ(e.base->DeleteChannel(ch), -1);
    EXPECT_EQ(e.base->LastError(), voe::VE_CHANNEL_NOT_VALID);
    // The number of the deleted channel is used on purpose: each of the six calls must refuse it,
    // and the printed op tells which one did not.
    for (int op = 0; op < 6; ++op) {
        const int r = op == 0   ? e.base->StartReceive(ch)
                      : op == 1 ? e.base->StopListen(ch)
                      : op == 2 ? e.base->StartPlayout(ch)
                      : op == 3 ? e.base->StopPlayout(ch)
                      : op == 4 ? e.base->StartSend(ch)
                                : e.base->StopSend(ch);
        EXPECT_EQ(r, -1) << op;
    }
}

TEST(Engine, InitFailsWithoutDevices)
{
    voe::EngineConfig config;
    // The factory hands over a manually paced device with no recording and no playout devices, so
    // Init has nothing to open.
    config.deviceFactory = [] {
        auto d = std::make_unique<voe::FileAudioDevice>("", "", voe::FileAudioDevice::Pacing::kManual);
        d->SetDeviceCounts(0, 0);
        return d;
    };
    voe::SetEngineConfig(config);
    voe::VoiceEngine *engine = voe::VoiceEngine::Create();
    // The configuration is process-wide, so it is put back at once and the tests after this one
    // don't inherit a machine without devices. Init below still meets the empty device, because
    // the engine took the configuration when it was created.
    voe::ResetEngineConfig();
    auto *base = voe::VoEBase::GetInterface(engine);
    EXPECT_EQ(base->Init(), -1);
    EXPECT_EQ(base->LastError(), voe::VE_AUDIO_DEVICE_MODULE_ERROR);
    // After the failed Init the engine counts as not initialised and gives no channels, but
    // Terminate still succeeds. The interface must be released before Delete, which refuses an
    // engine that is still held.
    EXPECT_EQ(base->CreateChannel(), -1);
    EXPECT_EQ(base->Terminate(), 0);
    base->Release();
    EXPECT_TRUE(voe::VoiceEngine::Delete(engine));
}

TEST(Engine, DeviceCountsFollowThePlugAndDefaultsAreSelected)
{
    vt::TestEngine e{std::make_shared<voe::FakeClock>()};
    int n = -1;
    EXPECT_EQ(e.hw->GetNumOfRecordingDevices(n), -1); // before Init
    ASSERT_EQ(e.base->Init(), 0);
    ASSERT_EQ(e.hw->GetNumOfRecordingDevices(n), 0);
    EXPECT_EQ(n, 1);
    // The counts change while the engine is initialised; the queries below must give the new ones
    // without another Init.
    e.device->SetDeviceCounts(2, 3); // a headset plugged in
    ASSERT_EQ(e.hw->GetNumOfRecordingDevices(n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(e.hw->GetNumOfPlayoutDevices(n), 0);
    EXPECT_EQ(n, 3);
    // Index -1 stands for the default device. The device counts such choices for both directions
    // together, hence 2 after one call each.
    EXPECT_EQ(e.hw->SetRecordingDevice(-1, voe::kStereoBoth), 0);
    EXPECT_EQ(e.hw->SetPlayoutDevice(-1), 0);
    EXPECT_EQ(e.device->DefaultSelections(), 2);
    // With three playout devices, 7 is out of range.
    EXPECT_EQ(e.hw->SetPlayoutDevice(7), -1);

    // Microphone boost is not available on these devices; wave-out volume is kept.
    bool available = true;
    // The query itself succeeds and answers through its argument. The variable starts as true, so
    // a call that left it untouched would fail the next check; the same goes for the boost state
    // below.
    EXPECT_EQ(e.hw->MicrophoneBoostIsAvailable(available), 0);
    EXPECT_FALSE(available);
    EXPECT_EQ(e.hw->SetMicrophoneBoost(true), -1);
    bool on = true;
    EXPECT_EQ(e.hw->MicrophoneBoost(on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(e.hw->SetWaveOutVolume(1000, 2000), 0);
    uint16_t l = 0, r = 0;
    EXPECT_EQ(e.hw->WaveOutVolume(l, r), 0);
    EXPECT_EQ(l, 1000);
    EXPECT_EQ(r, 2000);
    // 255 is the highest microphone volume; 256 is refused and not clamped.
    EXPECT_EQ(e.volume->SetMicVolume(256), -1);
    EXPECT_EQ(e.volume->SetMicVolume(255), 0);
}

TEST(MixPcmToWav, LengthIsTheShorterInputAndSumsSaturate)
{
    const TempFolder dir("pl_voice_");
    // Mixing works on files alone, so the engine is created but never initialised here.
    vt::TestEngine e{std::make_shared<voe::FakeClock>()};
    struct Case
    {
        int16_t a, b, want;
    };
    // The sums are clamped to 16 bits: 30000 + 30000 = 60000 becomes 32767, and -60000 becomes
    // -32768, where wrapping would flip the sign. The last case stays in range and is an exact
    // sum.
    const Case cases[] = {{30000, 30000, 32767}, {-30000, -30000, -32768}, {100, -50, 50}};
    for (const auto &c : cases) {
        WriteRaw(dir.File("Mic.pcm"), 48000, c.a);     // 3 s
        WriteRaw(dir.File("Speaker.pcm"), 32000, c.b); // 2 s
        ASSERT_EQ(e.file->MixPCMToWAV(dir.File("Mic.pcm").c_str(), dir.File("Speaker.pcm").c_str(),
                                      dir.File("out.wav").c_str()),
                  0);
        SF_INFO info;
        const auto data = vt::ReadWav(dir.File("out.wav"), info);
        EXPECT_EQ(info.samplerate, 16000);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // The shorter input has 32000 samples, 2 s at 16 kHz; the third second of the microphone
        // file is left out.
        ASSERT_EQ(data.size(), 32000u);
        EXPECT_EQ(data.front(), c.want);
        EXPECT_EQ(data.back(), c.want);
    }
    // A partial last 10 ms does not count; the second file may be the shorter one as well.
    WriteRaw(dir.File("Mic.pcm"), 1000, 1);
    WriteRaw(dir.File("Speaker.pcm"), 5000, 2);
    ASSERT_EQ(e.file->MixPCMToWAV(dir.File("Mic.pcm").c_str(), dir.File("Speaker.pcm").c_str(),
                                  dir.File("out.wav").c_str()),
              0);
    SF_INFO info;
    // 1000 samples hold six whole blocks of 160, which makes 960; the last 40 are dropped.
    EXPECT_EQ(vt::ReadWav(dir.File("out.wav"), info).size(), 960u);
}

TEST(MixPcmToWav, MissingInputOrUnwritableOutputFails)
{
    const TempFolder dir("pl_voice_");
    vt::TestEngine e{std::make_shared<voe::FakeClock>()};
    WriteRaw(dir.File("a.pcm"), 1600, 1);
    EXPECT_EQ(e.file->MixPCMToWAV(dir.File("a.pcm").c_str(), dir.File("missing.pcm").c_str(),
                                  dir.File("out.wav").c_str()),
              -1);
    EXPECT_EQ(e.base->LastError(), voe::VE_BAD_FILE);
    // The failure must leave no output behind, not even an empty WAV file.
    EXPECT_FALSE(fs::exists(dir.File("out.wav")));
    EXPECT_EQ(e.file->MixPCMToWAV(dir.File("a.pcm").c_str(), dir.File("a.pcm").c_str(),
                                  dir.File("no/such/dir/out.wav").c_str()),
              -1);
    EXPECT_EQ(e.base->LastError(), voe::VE_BAD_FILE);
}

// Records `micSide`'s microphone into Mic.pcm and the link's received playout into Speaker.pcm for
// `periods` of 10 ms.
void RecordBothFor(vt::TestEngine &micSide, vt::TestEngine &receiver, vt::OneWayLink &link,
                   const TempFolder &dir, int periods)
{
    // Both recordings start before the link runs and stop after it, so they cover the same periods
    // and their samples line up when mixed. A failed assertion leaves only this helper, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(micSide.file->StartRecordingMicrophone(dir.File("Mic.pcm").c_str(), nullptr, -1), 0);
    ASSERT_EQ(receiver.file->StartRecordingPlayout(link.chB, dir.File("Speaker.pcm").c_str(), nullptr, -1),
              0);
    link.Run(periods);
    EXPECT_EQ(micSide.file->StopRecordingMicrophone(), 0);
    EXPECT_EQ(receiver.file->StopRecordingPlayout(link.chB), 0);
}

TEST(Recording, MicrophoneAndPlayoutGoToRawFilesThatMixIntoOneWav)
{
    const TempFolder dir("pl_voice_");
    auto clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine a{clock}, b{clock};
    vt::Sine far{1000, 8000};
    vt::Sine near{440, 3000};
    a.mic = std::ref(far);
    b.mic = std::ref(near);
    vt::OneWayLink link{a, b};
    ASSERT_TRUE(link.Open());
    link.Run(20);
    // The same engine takes both roles: b records its own microphone and what it receives from a.
    ASSERT_NO_FATAL_FAILURE(RecordBothFor(b, b, link, dir, 150));
    // These periods come after the stop and must not reach the files. The sizes below are those of
    // 150 periods, each 160 samples or 320 bytes.
    link.Run(10);
    EXPECT_EQ(fs::file_size(dir.File("Mic.pcm")), 150u * 320);
    EXPECT_EQ(fs::file_size(dir.File("Speaker.pcm")), 150u * 320);
    ASSERT_EQ(b.file->MixPCMToWAV(dir.File("Mic.pcm").c_str(), dir.File("Speaker.pcm").c_str(),
                                  dir.File("call.wav").c_str()),
              0);
    SF_INFO info;
    const auto mixed = vt::ReadWav(dir.File("call.wav"), info);
    ASSERT_EQ(mixed.size(), 150u * 160);
    // The last half second, well after the start of the stream. Finding both tones in it shows
    // that the mix holds both sides and not just one.
    const int16_t *tail = mixed.data() + mixed.size() - 8000;
    EXPECT_GT(vt::ToneShare(tail, 8000, 1000), 0.05); // the far end
    EXPECT_GT(vt::ToneShare(tail, 8000, 440), 0.05);  // our own voice
    EXPECT_EQ(b.file->StartRecordingMicrophone(dir.File("no/dir/Mic.pcm").c_str(), nullptr, -1), -1);
    EXPECT_EQ(b.base->LastError(), voe::VE_BAD_FILE);
}

// A recording or a mix that runs out of disk fails with VE_BAD_FILE and hands the errno over once; the
// mix keeps no WAV file it could not write whole.
TEST(Recording, AFullDiskFailsTheRecordingOrTheMixAndKeepsNoWav)
{
    // The disk must be smaller than each output written to it: a recording comes to 150 * 320 =
    // 48000 bytes, the mix to 64000 bytes of samples, against 32768 bytes of room.
    SmallDisk disk("32k");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs of our own (needs root)";
    auto clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine a{clock}, b{clock};
    vt::Sine tone{1000, 8000};
    a.mic = std::ref(tone);
    b.mic = std::ref(tone);
    vt::OneWayLink link{a, b};
    ASSERT_TRUE(link.Open());
    const std::string file = disk.Folder() + "side.pcm";
    struct Side
    {
        const char *name;
        std::function<int()> start, stop;
    };
    // Both kinds of recording go through the same steps below. They write to the same path, one
    // after the other.
    const Side sides[] = {
        {"microphone", [&] { return b.file->StartRecordingMicrophone(file.c_str(), nullptr, -1); },
         [&] { return b.file->StopRecordingMicrophone(); }},
        {"playout", [&] { return b.file->StartRecordingPlayout(link.chB, file.c_str(), nullptr, -1); },
         [&] { return b.file->StopRecordingPlayout(link.chB); }},
    };
    for (const Side &side : sides) {
        SCOPED_TRACE(side.name);
        ASSERT_EQ(side.start(), 0);
        link.Run(150); // 48000 bytes for 32 KiB
        // The run itself reports nothing; the failed write comes out when the recording is
        // stopped.
        EXPECT_EQ(side.stop(), -1);
        EXPECT_EQ(b.base->LastError(), voe::VE_BAD_FILE);
        EXPECT_EQ(b.file->TakeFileError(), ENOSPC);
        // Taking the error clears it, so a second call gives 0 and an old failure can't be
        // mistaken for a new one.
        EXPECT_EQ(b.file->TakeFileError(), 0);
        EXPECT_EQ(side.stop(), 0); // nothing runs any more
        // Frees the small disk, so that the next recording, and the mix after the loop, start with
        // the same room.
        fs::remove(file);
    }

    // The inputs lie in an ordinary folder, so only writing the WAV file can run out of space.
    const TempFolder dir("pl_voice_");
    WriteRaw(dir.File("Mic.pcm"), 32000, 1);
    WriteRaw(dir.File("Speaker.pcm"), 32000, 2);
    const std::string wav = disk.Folder() + "call.wav";
    EXPECT_EQ(b.file->MixPCMToWAV(dir.File("Mic.pcm").c_str(), dir.File("Speaker.pcm").c_str(), wav.c_str()),
              -1);
    EXPECT_EQ(b.base->LastError(), voe::VE_BAD_FILE);
    EXPECT_EQ(b.file->TakeFileError(), ENOSPC);
    EXPECT_FALSE(fs::exists(wav));
    // A mix that fails for a missing input is no file error.
    EXPECT_EQ(b.file->MixPCMToWAV(dir.File("none.pcm").c_str(), dir.File("Speaker.pcm").c_str(), wav.c_str()),
              -1);
    EXPECT_EQ(b.file->TakeFileError(), 0);
}

// The engine works at 8 kHz inside, but both recordings are raw 16 kHz: a second of the sender's 1 kHz
// tone is 16000 samples and still 1 kHz there, with nothing at the image an 8 kHz stream would leave.
TEST(Recording, BothRecordingsAreSixteenKilohertzAndKeepTheTone)
{
    const TempFolder dir("pl_voice_");
    auto clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine a{clock}, b{clock};
    vt::Sine tone{1000, 8000};
    a.mic = std::ref(tone);
    vt::OneWayLink link{a, b};
    ASSERT_TRUE(link.Open());
    link.Run(20);
    // The sender records its microphone and the receiver its playout, so one file holds the tone
    // before coding and the other after its way over the link.
    ASSERT_NO_FATAL_FAILURE(RecordBothFor(a, b, link, dir, 100));
    for (const char *name : {"Mic.pcm", "Speaker.pcm"}) {
        const auto pcm = ReadRaw(dir.File(name));
        ASSERT_EQ(pcm.size(), 16000u) << name;
        const int16_t *last = pcm.data() + 8000; // the last half second
        // The level is checked first, because a share of the tone says little about a recording
        // that is nearly silent.
        EXPECT_GT(vt::Rms(last, 8000), 500.0) << name;
        EXPECT_GT(vt::ToneShare(last, 8000, 1000), 0.8) << name;
        // 500 Hz is where the tone would lie if it were stretched to half its speed. 7000 Hz is
        // the image of 1000 Hz at an 8 kHz rate (8000 - 1000), left when samples are brought to 16
        // kHz without filtering.
        EXPECT_LT(vt::ToneShare(last, 8000, 500), 0.02) << name;
        EXPECT_LT(vt::ToneShare(last, 8000, 7000), 0.02) << name;
    }
}

} // namespace
