// The web engine's sandbox choice: off only for root, and only when the user has not chosen already.
#include <gtest/gtest.h>

#include "ui/skin/web_sandbox.h"

namespace {

TEST(WebSandbox, OffOnlyForRootWhenNothingWasChosen)
{
    struct Case
    {
        unsigned euid;
        const char *disableEnv;
        const char *flags;
        bool turnOff;
    };
    const Case cases[] = {
        {0, "", "", true},
        {0, "", "--disable-gpu", true},
        {1000, "", "", false},                        // a normal user keeps the sandbox
        {0, "1", "", false},                          // turned off already
        {0, "", "--disable-gpu --no-sandbox", false}, // turned off already by a switch
        {1000, "", "--no-sandbox", false},
    };
    for (const Case &c : cases) {
        const WebSandboxChoice choice = ChooseWebSandbox(c.euid, c.disableEnv, c.flags);
        EXPECT_EQ(choice.turnOff, c.turnOff) << c.euid << " '" << c.disableEnv << "' '" << c.flags << "'";
        EXPECT_EQ(choice.why.isEmpty(), !c.turnOff) << "a log line exactly when the sandbox is turned off";
        if (c.turnOff) {
            EXPECT_TRUE(choice.why.contains("root")) << choice.why.toStdString();
        }
    }
}

} // namespace
