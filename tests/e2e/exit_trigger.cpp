// Preloaded into the client by the exit-path tests: a library that calls exit() while the program runs,
// as a library that gives up does. Once the file named by PL_EXIT_TRIGGER appears it calls exit(7): on a
// thread of its own when the file says "thread", on the user-interface thread when it says "ui". Only in
// the client itself (the web engine's processes inherit the preload and leave it alone).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

namespace {

constexpr int kExitCode = 7;

[[gnu::constructor]] void StartTrigger()
{
    const char *file = std::getenv("PL_EXIT_TRIGGER");
    if (file == nullptr || std::strcmp(program_invocation_short_name, "parlo") != 0)
        return;
    std::thread([path = std::string(file)] {
        for (;;) {
            std::ifstream in(path);
            std::string how;
            if (in && std::getline(in, how)) {
                if (how == "thread")
                    std::exit(kExitCode);
                if (how == "ui" && QCoreApplication::instance() != nullptr) {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [] { std::exit(kExitCode); }, Qt::QueuedConnection);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
}

} // namespace
