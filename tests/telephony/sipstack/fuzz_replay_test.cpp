// Replays a fuzz target's corpus (PL_FUZZ_CORPUS) through its entry points in a normal build, twice, and
// checks after every input that the stack is back where it started: no transaction on any list of the
// transaction layer or on the garbage list, no record, no event left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "telephony/sipstack/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> corpus_files()
{
    std::vector<std::string> files;
    if (DIR *dir = opendir(PL_FUZZ_CORPUS)) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.')
                files.push_back(std::string(PL_FUZZ_CORPUS) + "/" + e->d_name);
        closedir(dir);
    }
    return files;
}

std::string contents(const std::string &path)
{
    std::string data;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        fclose(f);
    }
    return data;
}

int transactions_left()
{
    SipStackLockGuard guard;
    if (!g_sipstack.osip)
        return -1;
    return osip_list_size(&g_sipstack.osip->osip_ict_transactions) +
           osip_list_size(&g_sipstack.osip->osip_ist_transactions) +
           osip_list_size(&g_sipstack.osip->osip_nict_transactions) +
           osip_list_size(&g_sipstack.osip->osip_nist_transactions) + osip_list_size(&g_sipstack.garbage);
}

bool records_left()
{
    SipStackLockGuard guard;
    return g_sipstack.calls || g_sipstack.registrations || g_sipstack.subscriptions ||
           g_sipstack.notifications || g_sipstack.publications;
}

TEST(FuzzReplay, EveryInputLeavesTheStackAsItFoundIt)
{
    int argc = 0;
    char **argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);
    ASSERT_NE(nullptr, g_sipstack.osip);
    const std::vector<std::string> files = corpus_files();
    ASSERT_FALSE(files.empty()) << PL_FUZZ_CORPUS;
    for (int round = 0; round < 2; round++) {
        for (const std::string &file : files) {
            const std::string data = contents(file);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
            EXPECT_EQ(0, transactions_left()) << file;
            EXPECT_FALSE(records_left()) << file;
            EXPECT_EQ(0, sipstack_event_queue_size()) << file;
        }
    }
    sipstack_quit();
}

} // namespace
