// A process that starts the SDK and, once its threads run and wait, leaves through exit(0) from the thread
// its argument names: "main", "thread" (one of its own) or "event" (the SDK's event thread, inside the
// callback). Exits 2 when the SDK does not start, 3 when exit() returned control.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "phone_sdk.h"
#include "sdk_test_support.h"

namespace {

// Until both SDK threads sleep in their waits (at most 5 s).
bool wait_until_threads_wait()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sdk_test::thread_state("sp_event") == 'S' && sdk_test::thread_state("sp_iterate") == 'S')
            return true;
        std::this_thread::yield();
    }
    return false;
}

// The line the watching test times the exit from: what came before (the process's start, the SDK's) is
// not the exit's.
void leave()
{
    fputs("sdk_exit_run: exit\n", stdout);
    fflush(stdout);
    exit(0);
}

void exit_on_ready(const sdk_test::Event &event)
{
    if (event.type == SP_EV_READY)
        leave();
}

} // namespace

int main(int argc, char **argv)
{
    const std::string from = argc > 1 ? argv[1] : "main";
    sdk_test::use_file_audio_device(1);
    // Never destroyed: with "event" this thread still waits on the recorder while exit() runs.
    static sdk_test::Recorder *const recorder = new sdk_test::Recorder;
    if (from == "event")
        recorder->set_hook(exit_on_ready);
    if (SP_init("windows", "pl", "2.0.1.5") != 0 || !recorder->wait_for(0))
        return 2;
    if (!wait_until_threads_wait())
        fprintf(stderr, "the SDK's threads did not settle in their waits\n");
    if (from == "thread") {
        std::thread([] { leave(); }).join();
    } else {
        leave();
    }
    return 3;
}
