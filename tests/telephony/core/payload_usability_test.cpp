/*
 * Builds payload types by hand and checks the bandwidth they need against download and upload
 * limits, then the enabled flag of codecs in a list. Needs are in bit/s, limits in kbit/s. For the
 * usability check a limit of 0 means no limit, while for the call check -1 means that and 0 leaves
 * no room.
 */
#include <gtest/gtest.h>

#include <ortp/payloadtype.h>

#include "telephony/core/log_capture.h"
#include "ua_payload_usability.h"

namespace {

// The remaining fields start at zero. The name is pointed to, not copied, so it must outlive the
// result, as string literals do.
PayloadType audio(const char *mime, int rate, int bitrate)
{
    PayloadType pt{};
    pt.type = PAYLOAD_AUDIO_PACKETIZED;
    pt.clock_rate = rate;
    pt.normal_bitrate = bitrate;
    pt.mime_type = const_cast<char *>(mime);
    return pt;
}

} // namespace

TEST(PayloadBandwidth, NeedOfAudioCodecs)
{
    // The usual need is the bitrate plus 16000: 64000 becomes 80000 for PCMU. Speex at 8000 Hz
    // needs 30800 when the upload is -1 or 33, but 24000 at 32 or 0.
    const struct
    {
        const char *mime;
        int rate, bitrate, upload;
        int need;
    } cases[] = {
        {"G729", 8000, 8000, 0, 24000},   {"ISAC", 16000, 16000, 0, 32000},  {"PCMU", 8000, 64000, 0, 80000},
        {"speex", 8000, 8000, -1, 30800}, {"speex", 8000, 8000, 33, 30800},  {"speex", 8000, 8000, 32, 24000},
        {"speex", 8000, 8000, 0, 24000},  {"speex", 16000, 8000, -1, 24000},
    };
    for (const auto &c : cases) {
        PayloadType pt = audio(c.mime, c.rate, c.bitrate);
        EXPECT_EQ(ua_payload_bandwidth(&pt, c.upload), c.need) << c.mime << " upload " << c.upload;
    }
    EXPECT_EQ(payload_type_g729.normal_bitrate, 8000);
    EXPECT_EQ(ua_payload_bandwidth(&payload_type_g729, 0), 24000);
}

TEST(PayloadBandwidth, LimitsAndUsability)
{
    // The smaller positive limit wins, a limit of zero or less is ignored, and -1 results when
    // neither is positive.
    const struct
    {
        int down, up, effective;
    } limits[] = {{0, 0, -1},   {0, 20, 20},  {30, 0, 30}, {30, 20, 20},
                  {20, 30, 20}, {-1, 40, 40}, {-3, -2, -1}};
    for (const auto &l : limits)
        EXPECT_EQ(ua_bandwidth_effective_limit(l.down, l.up), l.effective) << l.down << "/" << l.up;

    PayloadType g729 = audio("G729", 8000, 8000);
    PayloadType isac = audio("ISAC", 16000, 16000);
    PayloadType pcmu = audio("PCMU", 8000, 64000);
    // no limits: every audio codec
    for (PayloadType *pt : {&g729, &isac, &pcmu})
        EXPECT_TRUE(payload_usable_for_bandwidth(pt, 0, 0, 0)) << pt->mime_type;
    // 20 kbit/s upload: not even G729
    EXPECT_FALSE(payload_usable_for_bandwidth(&g729, 0, 20, 0));
    // The need of 24000 bit/s equals the limit exactly, and that is enough.
    EXPECT_TRUE(payload_usable_for_bandwidth(&g729, 0, 24, 0));
    EXPECT_FALSE(payload_usable_for_bandwidth(&isac, 100, 24, 0));

    EXPECT_TRUE(payload_fits_call_bandwidth(&g729, -1, 0));
    EXPECT_TRUE(payload_fits_call_bandwidth(&g729, 24, 0));
    EXPECT_FALSE(payload_fits_call_bandwidth(&g729, 23, 0));
    EXPECT_FALSE(payload_fits_call_bandwidth(&g729, 0, 0));

    PayloadType video{};
    video.type = PAYLOAD_VIDEO;
    EXPECT_TRUE(payload_usable_for_bandwidth(&video, 0, 0, 24));
    // The check writes the bitrate into the payload type: 1500 less 24 and 10 is 1466 kbit/s,
    // stored as 1466000.
    EXPECT_EQ(video.normal_bitrate, (1500 - 24 - 10) * 1000);
    // Taking 24 and 10 from 30 goes below zero, so video has no room.
    EXPECT_FALSE(payload_usable_for_bandwidth(&video, 30, 0, 24));
    EXPECT_FALSE(payload_fits_call_bandwidth(&video, 0, 0));
    EXPECT_TRUE(payload_fits_call_bandwidth(&video, 100, 0));
    PayloadType text{};
    text.type = PAYLOAD_TEXT;
    EXPECT_FALSE(payload_usable_for_bandwidth(&text, 0, 0, 0));

    LogCapture log;
    EXPECT_EQ(ua_call_audio_bandwidth(&g729, 0), 24);
    EXPECT_TRUE(log.contains("Audio bandwidth for this call is 24"));
}

TEST(CodecList, EnabledFlag)
{
    PayloadType g729 = audio("G729", 8000, 8000);
    PayloadType isac = audio("ISAC", 16000, 16000);
    PayloadType stray = audio("PCMA", 8000, 64000);
    MsList *codecs = ms_list_append(ms_list_append(nullptr, &isac), &g729);
    ua_payload_type_set_enabled(&g729, 1);
    EXPECT_TRUE(ua_codec_list_is_enabled(codecs, &g729));
    EXPECT_FALSE(ua_codec_list_is_enabled(codecs, &isac));
    ua_payload_type_set_enabled(&g729, 0);
    EXPECT_FALSE(ua_codec_list_is_enabled(codecs, &g729));
    LogCapture log;
    ua_payload_type_set_enabled(&stray, 1);
    // The flag is set, but a codec outside the list still counts as not enabled.
    EXPECT_FALSE(ua_codec_list_is_enabled(codecs, &stray));
    EXPECT_TRUE(
        log.contains("Getting enablement status of codec not in audio or video list of PayloadType !"));
    ms_list_free(codecs);
}
