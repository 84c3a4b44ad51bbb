// The listener table of the voice interface: ten entries, a null listener refused, an eleventh ignored.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "voice.h"

namespace {

std::array<int, 11> g_calls{};

template <int N> void Listener(int kind, int, const char *)
{
    g_calls[N] += kind == 2 ? 1 : 0;
}

template <int... N> void RegisterAll(std::integer_sequence<int, N...>)
{
    const int results[] = {voice_callback_register(&Listener<N>)...};
    for (int r : results)
        EXPECT_EQ(r, 0);
}

TEST(VoiceListeners, TenEntriesInOrderAndTheEleventhIgnored)
{
    EXPECT_EQ(voice_callback_register(nullptr), -1);
    RegisterAll(std::make_integer_sequence<int, 11>{});
    voice_event_dispatch(2, 4, "Channel[0]RTP recevied!!!\n");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(g_calls[i], 1) << i;
    EXPECT_EQ(g_calls[10], 0);
}

} // namespace
