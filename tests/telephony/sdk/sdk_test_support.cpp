/*
 * Records SDK events and inspects the threads of the process through /proc. The SDK takes a plain
 * function as callback, so events reach the current Recorder through a file-wide pointer; add runs
 * the hook, stores the event under the mutex and wakes wait_for. The audio choice only sets the
 * engine's configuration, so the tests make it before SP_init.
 */
#include "sdk_test_support.h"

#include <dirent.h>

#include <fstream>
#include <memory>
#include <thread>

#include "phone_sdk.h"
#include "voe/engine_config.h"
#include "voe/file_audio_device.h"

namespace sdk_test {

namespace {
Recorder *g_recorder = nullptr;
}

Recorder::Recorder()
{
    g_recorder = this;
    SP_callback_register(&Recorder::callback);
}

Recorder::~Recorder()
{
    // The callback stays registered; events that come later find null here and are dropped.
    g_recorder = nullptr;
}

void Recorder::callback(int type, int state, const char *text, int code, void *instance)
{
    Event event{type, state, text ? text : "", code, "", instance == nullptr};
    // Only for an incoming call is the pointer read as text; otherwise just whether it was null is
    // kept.
    if (type == SP_EV_INCOMING && instance)
        event.name = static_cast<const char *>(instance);
    if (g_recorder)
        g_recorder->add(event);
}

void Recorder::add(const Event &event)
{
    // Runs before the lock is taken, so a hook may call events() without a deadlock; the list does
    // not hold this event yet.
    if (hook_)
        hook_(event);
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(event);
    changed_.notify_all();
}

bool Recorder::wait_for(size_t index, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(lock_);
    // Returns at once if the event is already there; index 2 needs a size of at least 3.
    return changed_.wait_for(lock, deadline, [&] { return events_.size() > index; });
}

std::vector<Event> Recorder::events() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
}

void use_file_audio_device(int devices)
{
    voe::EngineConfig config;
    // The count is captured by value because the factory outlives this call.
    config.deviceFactory = [devices]() -> std::unique_ptr<voe::AudioDevice> {
        auto device = std::make_unique<voe::FileAudioDevice>("", "", voe::FileAudioDevice::Pacing::kRealTime);
        device->SetDeviceCounts(devices, devices);
        return device;
    };
    voe::SetEngineConfig(config);
}

namespace {

// Calls `each` with the folder under /proc of every thread of this process whose name is `name` (every
// thread when null).
template <class Each> void for_each_thread(const char *name, Each each)
{
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = std::string("/proc/self/task/") + entry->d_name;
            if (name) {
                // The kernel keeps only 15 characters of a thread name, so a longer one never
                // matches. A thread that has just ended gives an empty line.
                std::ifstream comm(task + "/comm");
                std::string line;
                std::getline(comm, line);
                if (line != name)
                    continue;
            }
            each(task);
        }
        closedir(dir);
    }
}

} // namespace

int thread_count(const char *name)
{
    int count = 0;
    for_each_thread(name, [&count](const std::string &) { ++count; });
    return count;
}

int wait_for_thread_count(const char *name, int expected, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int n = thread_count(name);
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = thread_count(name);
    }
    // After the limit this is the last count, so a failed comparison shows the real number.
    return n;
}

char thread_state(const char *name)
{
    char state = 0;
    for_each_thread(name, [&state](const std::string &task) {
        std::ifstream file(task + "/stat");
        std::string stat;
        std::getline(file, stat);
        // In "71 (a b) S 1" the last bracket is at 7, so the state is at 9.
        const size_t end = stat.rfind(')'); // after the name, which may hold blanks
        if (end != std::string::npos && end + 2 < stat.size())
            state = stat[end + 2];
    });
    return state;
}

} // namespace sdk_test
