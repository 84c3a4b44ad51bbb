/*
 * Checks how the engine is kept alive by references, and the labels that the trace code formats.
 * Obtaining an interface takes a reference on the engine and Release gives it back, with one count
 * shared by all ten. Delete is refused until that count is zero, so the order of releases and
 * deletes matters here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "voe/voice_engine.h"

namespace {

TEST(VoiceEngineInterfaces, AllTenAreObtainedAndReleased)
{
    voe::VoiceEngine *engine = voe::VoiceEngine::Create();
    ASSERT_NE(engine, nullptr);
    // A null engine gives a null interface and adds nothing to the count, which is ten after the
    // calls below.
    EXPECT_EQ(voe::VoEBase::GetInterface(nullptr), nullptr);
    auto *base = voe::VoEBase::GetInterface(engine);
    auto *codec = voe::VoECodec::GetInterface(engine);
    auto *apm = voe::VoEAudioProcessing::GetInterface(engine);
    auto *hw = voe::VoEHardware::GetInterface(engine);
    auto *dtmf = voe::VoEDtmf::GetInterface(engine);
    auto *vol = voe::VoEVolumeControl::GetInterface(engine);
    auto *rtp = voe::VoERTP_RTCP::GetInterface(engine);
    auto *ext = voe::VoEExternalMedia::GetInterface(engine);
    auto *file = voe::VoEFile::GetInterface(engine);
    auto *net = voe::VoENetwork::GetInterface(engine);
    for (void *p : {static_cast<void *>(base), static_cast<void *>(codec), static_cast<void *>(apm),
                    static_cast<void *>(hw), static_cast<void *>(dtmf), static_cast<void *>(vol),
                    static_cast<void *>(rtp), static_cast<void *>(ext), static_cast<void *>(file),
                    static_cast<void *>(net)})
        EXPECT_NE(p, nullptr);
    EXPECT_FALSE(voe::VoiceEngine::Delete(engine)); // still held
    // Ten references less this one leaves 9, counted over the whole engine and not per interface.
    EXPECT_EQ(base->Release(), 9);
    codec->Release();
    apm->Release();
    hw->Release();
    dtmf->Release();
    vol->Release();
    rtp->Release();
    ext->Release();
    file->Release();
    EXPECT_EQ(net->Release(), 0);
    // Delete also clears the caller's pointer, so the null check below needs no access to the
    // deleted engine.
    EXPECT_TRUE(voe::VoiceEngine::Delete(engine));
    EXPECT_EQ(engine, nullptr);
}

TEST(VoiceEngineTrace, ModuleLabels)
{
    char buf[64];
    // The id holds two numbers: the upper 16 bits (3) are printed first, the lower 16 bits (7)
    // second. A plain 12 therefore gives 0 and 12.
    EXPECT_GT(voe::Trace::ModuleLabel(buf, sizeof buf, voe::kTraceSip, (3 << 16) | 7), 0);
    EXPECT_STREQ(buf, "SIP:    3     7;");
    voe::Trace::ModuleLabel(buf, sizeof buf, voe::kTraceUa, 12);
    EXPECT_STREQ(buf, "  UA:    0    12;");
    // The buffer still holds the label before, so the empty string shows that it is overwritten
    // even when 0 is returned.
    EXPECT_EQ(voe::Trace::ModuleLabel(buf, sizeof buf, voe::kTraceUa, -1), 0);
    EXPECT_STREQ(buf, "");
}

} // namespace
