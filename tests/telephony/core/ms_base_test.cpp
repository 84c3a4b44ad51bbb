/*
 * Checks the base layer of the media library: sleeping and the clock, the CPU count and payload
 * size settings, the command spawn and the loading of plugins. The sleep hook and the settings
 * outlive a single test, so a test that changes them puts them back at its end. The plugin tests
 * load real shared objects from PL_TEST_PLUGIN_DIR and ask the dynamic loader what is resident
 * before and after ms_exit().
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ms_base.h"
#include "ms_spawn.h"
#include "ms_time.h"
#include "telephony/core/log_capture.h"
#include "temp_folder.h"

namespace {

// The hook is handed nothing but the milliseconds, so its record has to be a global; the test
// empties it first.
std::vector<unsigned int> g_sleeps;
void record_sleep(unsigned int ms)
{
    g_sleeps.push_back(ms);
}

} // namespace

TEST(MsTime, SleepsInWholeMilliseconds)
{
    g_sleeps.clear();
    ms_set_sleep_hook(record_sleep);
    // ms_sleep takes seconds, so 2 is recorded as 2000. ms_usleep drops the part below a
    // millisecond: 999 gives 0 and 2500 gives 2. A sleep of 0 still reaches the hook.
    ms_sleep(2);
    ms_usleep(999);
    ms_usleep(1000);
    ms_usleep(2500);
    ms_usleep(0);
    // Must be taken out again: the next test measures a real sleep.
    ms_set_sleep_hook(nullptr);
    EXPECT_EQ(g_sleeps, (std::vector<unsigned int>{2000, 0, 1, 2, 0}));
}

TEST(MsTime, RealSleepAndClockAgree)
{
    MsTimeSpec before, after;
    ms_get_cur_time(&before);
    ms_usleep(20000);
    ms_get_cur_time(&after);
    EXPECT_GE(before.tv_nsec, 0);
    EXPECT_LT(before.tv_nsec, 1000000000);
    // the nanoseconds are whole milliseconds
    EXPECT_EQ(before.tv_nsec % 1000000, 0);
    // The nanosecond part may be negative when a second passes in between: from 5.990 s to 6.010 s
    // it is 1000 - 980 = 20 ms.
    const int64_t elapsed_ms =
        (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_GE(elapsed_ms, 20);
}

TEST(MsBase, SettingsAndTheirDefaults)
{
    LogCapture log;
    ms_init();
    EXPECT_TRUE(log.contains("ms_init() done"));

    EXPECT_EQ(ms_get_cpu_count(), 1);
    ms_set_cpu_count(4);
    EXPECT_EQ(ms_get_cpu_count(), 4);
    EXPECT_TRUE(log.contains("CPU count set to 4"));
    ms_set_cpu_count(1);

    EXPECT_EQ(ms_get_payload_max_size(), 1440);
    // Zero and negative sizes select the default of 1440, while 1 is accepted as it is. The setter
    // returns the size it stored, not the one it was given.
    const struct
    {
        int set;
        int stored;
    } cases[] = {{1200, 1200}, {-5, 1440}, {0, 1440}, {1, 1}, {65535, 65535}};
    for (const auto &c : cases) {
        EXPECT_EQ(ms_set_payload_max_size(c.set), c.stored) << c.set;
        EXPECT_EQ(ms_get_payload_max_size(), c.stored) << c.set;
    }
    ms_set_payload_max_size(1440);
}

TEST(MsBase, SpawnNeverRunsACommand)
{
    LogCapture log;
    const TempFolder folder("pl_spawn.");
    const std::string marker = folder.File("should-not-exist");
    // Both results start with values the call must overwrite, so the null and the -1 below can't
    // be leftovers. The return value is 0 even though nothing ran; only `status` tells.
    char *output = reinterpret_cast<char *>(1);
    int status = 0;
    EXPECT_EQ(ms_spawn_command(("touch " + marker).c_str(), &output, &status), 0);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(MsPlugins, EmptyFolderLoadsNothing)
{
    LogCapture log;
    const std::string folder = std::string(PL_TEST_PLUGIN_DIR) + "/none";
    EXPECT_EQ(ms_load_plugins(folder.c_str()), 0);
    EXPECT_TRUE(log.contains("no plugin (*.so) found in " + folder + "."));
}

TEST(MsPlugins, InitRoutineIsNamedAfterTheFileName)
{
    LogCapture log;
    // good-1.2.so has good_init, plain.so has plain_init, noinit.so has none
    EXPECT_EQ(ms_load_plugins(PL_TEST_PLUGIN_DIR), 2);
    const std::string dir = PL_TEST_PLUGIN_DIR;
    EXPECT_TRUE(log.contains("Plugin loaded (" + dir + "/good-1.2.so)"));
    EXPECT_TRUE(log.contains("Plugin loaded (" + dir + "/plain.so)"));
    EXPECT_TRUE(log.contains("Could not locate init routine of plugin noinit.so. Should be noinit_init"));

    // RTLD_NOLOAD gives a handle only if the library is already resident. It also adds a
    // reference, which the dlclose below must drop, or ms_exit() could not unload the plugin.
    void *good = dlopen((dir + "/good-1.2.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(good, nullptr);
    auto calls = reinterpret_cast<int (*)(void)>(dlsym(good, "test_plugin_init_calls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 1);
    dlclose(good);

    // Both must be gone afterwards, including noinit.so, which was opened but not counted as
    // loaded.
    ms_exit();
    EXPECT_EQ(dlopen((dir + "/good-1.2.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(dlopen((dir + "/noinit.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
