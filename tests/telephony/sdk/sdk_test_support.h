// What the SDK tests share: the events that reach the callback, waits with deadlines, the voice engine on
// a file device (no sound card needed), and the threads of the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sdk_test {

struct Event
{
    int type;
    int state;
    std::string text;
    int code;
    std::string name; // the display name of an incoming call, empty otherwise
    bool instance_null;
};

// Collects what the SDK callback receives (one recorder at a time).
class Recorder
{
  public:
    Recorder();
    ~Recorder();
    // Waits for the event number `index` (0 = first); false at the deadline.
    bool wait_for(size_t index, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    std::vector<Event> events() const;
    // Extra work done inside the callback (on the event thread) before recording.
    void set_hook(void (*hook)(const Event &)) { hook_ = hook; }

  private:
    static void callback(int type, int state, const char *text, int code, void *instance);
    void add(const Event &event);
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    void (*hook_)(const Event &) = nullptr;
};

// The voice engine runs on a file device: it starts (devices > 0) or fails to start (0), never touching
// a sound card.
void use_file_audio_device(int devices);

// The number of threads of this process, or of those with the given name.
int thread_count(const char *name = nullptr);
// The same once it is `expected` (or as it is after `limit`). A joined thread can still be listed for a
// moment: the join returns when it has let go of its memory, before the kernel drops it.
int wait_for_thread_count(const char *name, int expected,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));
// The scheduler state of the (last listed) thread of this process with the given name: 'S' while it
// sleeps in a wait, 'R' running, 0 when there is none.
char thread_state(const char *name);

} // namespace sdk_test
