// One engine for the fuzz targets of the receive path. Each input gets a fresh receiving, playing G.729
// channel; Close plays two periods out (so that what got in is decoded), drops the speaker samples and
// deletes the channel, so that every input meets the same state and nothing piles up.
#pragma once

#include <cstdlib>
#include <memory>

#include "voice_test_support.h"

namespace vt {

// Sends nothing anywhere.
class DiscardingTransport : public voe::Transport
{
  public:
    int SendPacket(int, const void *, size_t len) override { return static_cast<int>(len); }
    int SendRTCPPacket(int, const void *, size_t len) override { return static_cast<int>(len); }
};

struct VoiceFuzzRig
{
    std::shared_ptr<voe::FakeClock> clock = std::make_shared<voe::FakeClock>();
    TestEngine engine{clock};
    DiscardingTransport transport;

    int Open()
    {
        const int ch = engine.OpenChannel(transport);
        if (ch < 0 || engine.base->StartReceive(ch) != 0 || engine.base->StartPlayout(ch) != 0)
            std::abort();
        return ch;
    }
    void Close(int ch)
    {
        engine.device->Pump(2);
        engine.base->StopPlayout(ch);
        engine.base->StopListen(ch);
        if (engine.base->DeleteChannel(ch) != 0)
            std::abort();
        engine.TakeSpeaker();
    }
};

} // namespace vt
