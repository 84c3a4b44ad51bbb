// The client program started from a desktop test against a service (the bundled local service, or none),
// on a test display, and its main window found there.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "xvfb_session.h"

// The title of the client's main window (and of its other windows).
inline constexpr const char *kClientTitle = "帕洛网络电话";

// The built client program.
inline std::string ParloPath()
{
    const char *bin = std::getenv("PL_BINARY_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/parlo/parlo";
}

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The environment that puts the client on `display` and points its account service and its web pages at
// host:port; `extra` is added to it.
inline EnvList ClientEnv(const std::string &display, const std::string &host, const std::string &port,
                         const EnvList &extra = {})
{
    EnvList env = {{"DISPLAY", display},      {"QT_QPA_PLATFORM", "xcb"}, {"PL_MINISVR_HOST", host},
                   {"PL_MINISVR_PORT", port}, {"PL_WEB_HOST", host},      {"PL_WEB_PORT", port}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The web engine's sandbox off, as the tests run as root.
inline const EnvList kNoWebSandbox = {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}};

// Starts `program` (the built client by default) with that environment, its output in `output`.
inline std::unique_ptr<ChildProcess> StartClient(const EnvList &env, const std::string &output,
                                                 const std::string &program = ParloPath())
{
    return std::make_unique<ChildProcess>(std::vector<std::string>{program}, env, output);
}

// The client's main window once it shows on the display (empty when it did not within `limit`).
inline std::string WaitMainWindow(const XvfbSession &x, std::chrono::milliseconds limit)
{
    std::string main;
    XvfbSession::WaitUntil([&] { return !(main = x.FindWindow(kClientTitle)).empty(); }, limit);
    return main;
}
