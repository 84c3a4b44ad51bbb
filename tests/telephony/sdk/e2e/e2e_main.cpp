// The phone SDK runs once per process. CTest runs every case of these tests in a process of its own;
// run by hand with several cases selected, this main starts one child process per case and sums up.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Unless PL_E2E_CHILD is set, main runs its own executable once more to list the selected cases,
// then once for each case with a filter naming that case alone. The variable marks those inner
// runs, which go straight to gtest instead of listing and spawning again. A listing run, or a
// filter that selects at most one case, is also handled in the calling process.
extern char **environ;

namespace {

// "Suite.Case" for every case the gtest flags select (parsed from --gtest_list_tests).
std::vector<std::string> selected_cases(const char *self, const std::vector<std::string> &flags)
{
    // The single quotes keep the shell from expanding the * and ? of a filter.
    std::string cmd = std::string("'") + self + "' --gtest_list_tests";
    for (const std::string &f : flags)
        cmd += " '" + f + "'";
    std::vector<std::string> cases;
    FILE *p = popen((std::string("PL_E2E_CHILD=1 ") + cmd).c_str(), "r");
    if (!p)
        return cases;
    char line[1024];
    std::string suite;
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        if (l.empty())
            continue;
        // Suites start at the margin and end in a dot, cases are indented by two spaces: "Suite."
        // followed by "  Case/0  # GetParam() = 5" gives "Suite.Case/0".
        if (l[0] != ' ') {
            suite = l.substr(0, l.find(' '));
        } else {
            std::string name = l.substr(2);
            cases.push_back(suite + name.substr(0, name.find(' ')));
        }
    }
    pclose(p);
    return cases;
}

int run_child(const char *self, const std::string &test_case)
{
    std::string filter = "--gtest_filter=" + test_case;
    char *argv[] = {const_cast<char *>(self), const_cast<char *>(filter.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A case killed by a signal has no exit status; -1 makes main count it as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    bool listing = false, filtered = false;
    std::vector<std::string> flags;
    for (int i = 1; i < argc; i++) {
        listing = listing || strcmp(argv[i], "--gtest_list_tests") == 0;
        if (strncmp(argv[i], "--gtest_", 8) == 0)
            flags.push_back(argv[i]);
        filtered = filtered || strncmp(argv[i], "--gtest_filter=", 15) == 0;
    }
    if (!listing && getenv("PL_E2E_CHILD") == nullptr) {
        char self[4096] = {};
        // readlink adds no terminator, so the last byte of the zeroed buffer is kept back for it.
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return 2;
        std::vector<std::string> cases = selected_cases(self, flags);
        if (cases.size() > 1 || !filtered) {
            // Must precede the spawning, since run_child hands on the current environ.
            setenv("PL_E2E_CHILD", "1", 1);
            int failed = 0;
            for (const std::string &c : cases) {
                int rc = run_child(self, c);
                if (rc != 0) {
                    failed++;
                    fprintf(stderr, "FAILED (own process): %s\n", c.c_str());
                }
            }
            fprintf(stderr, "%zu cases in their own processes, %d failed\n", cases.size(), failed);
            return failed == 0 ? 0 : 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
