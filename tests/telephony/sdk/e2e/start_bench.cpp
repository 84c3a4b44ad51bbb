// Measured run (CTest label "bench", not in the default run): how soon a program that starts the SDK
// first thing is registered, and what it costs while registered and idle. The service (SIPp behind the
// framing relay) runs here; the client is sdk_start_client, which links the SDK alone, started afresh
// for each run and timed from just before its exec. Prints each run and the medians, with the load
// average, since a loaded machine delays every wake-up.
//
// Environment: PL_BENCH_RUNS (5), PL_BENCH_IDLE_SECONDS (30; 0 measures the start only), PL_BENCH_CLIENT
// (the client program to start; this build's sdk_start_client by default, another build's to compare).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2e_fixture.h"

extern char **environ;

namespace {

struct ClientRun
{
    double main_ms = 0, init_ms = 0, registered_ms = 0, idle_cpu = 0, idle_wakeups = 0, idle_rss_kb = 0;
    // The spans between those times: SP_init itself, and from SP_register to the registration event.
    double sp_init_ms = 0, register_ms = 0;
    std::string threads; // each SDK thread's CPU and context switches over the idle time
};

// Starts the client with its stdout on a pipe; its one line of figures, or nothing when it failed.
bool run_client(const char *client, const std::string &server, int idle_s, ClientRun *run,
                std::string *output)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_texts;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "PL_BENCH_EXEC_NS=", 17) != 0)
            env_texts.emplace_back(*e);
    const std::string idle_text = std::to_string(idle_s);
    const char *argv[] = {client, server.c_str(), idle_text.c_str(), nullptr};
    env_texts.push_back("PL_BENCH_EXEC_NS=" + std::to_string(now_ns()));
    std::vector<char *> envp;
    for (std::string &t : env_texts)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int rc = posix_spawn(&child, client, &actions, nullptr, const_cast<char **>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return false;
    }
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        output->append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        sscanf(output->c_str(), "main=%lf init=%lf registered=%lf idle_cpu=%lf idle_wakeups=%lf idle_rss=%lf",
               &run->main_ms, &run->init_ms, &run->registered_ms, &run->idle_cpu, &run->idle_wakeups,
               &run->idle_rss_kb) != 6)
        return false;
    const size_t threads = output->find("threads=");
    if (threads != std::string::npos)
        run->threads = output->substr(threads + 8, output->find_first_of("\r\n", threads) - threads - 8);
    run->sp_init_ms = run->init_ms - run->main_ms;
    run->register_ms = run->registered_ms - run->init_ms;
    return true;
}

double median(std::vector<ClientRun> runs, double ClientRun::*field)
{
    std::sort(runs.begin(), runs.end(),
              [&](const ClientRun &a, const ClientRun &b) { return a.*field < b.*field; });
    const size_t n = runs.size();
    return n % 2 ? runs[n / 2].*field : (runs[n / 2 - 1].*field + runs[n / 2].*field) / 2;
}

std::string load_average()
{
    std::string one, five;
    std::ifstream("/proc/loadavg") >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

TEST(StartBench, ExecToRegisteredAndIdle)
{
    const int runs = std::max(1, env_int("PL_BENCH_RUNS", 5));
    const int idle_s = env_int("PL_BENCH_IDLE_SECONDS", 30);
    const char *client_env = getenv("PL_BENCH_CLIENT");
    const char *client = client_env && *client_env ? client_env : PL_START_CLIENT;
    e2e::Service service;
    std::string error;
    // One REGISTER dialog per run: registered at start, unregistered by SP_destroy.
    ASSERT_TRUE(service.start(
        {.dialogs = runs, .sipp_args = {"-timeout", std::to_string(runs * (idle_s + 30)) + "s"}}, &error))
        << error;
    printf("load average at the start: %s on %ld CPUs\n", load_average().c_str(),
           sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<ClientRun> results;
    for (int i = 0; i < runs; i++) {
        ClientRun run;
        std::string output;
        ASSERT_TRUE(run_client(client, service.server_text(), idle_s, &run, &output))
            << "run " << i << ": " << output;
        printf("run %d: exec -> main %.1f ms, -> SP_init done %.1f ms, -> registered %.1f ms", i + 1,
               run.main_ms, run.init_ms, run.registered_ms);
        if (idle_s > 0)
            printf("; idle %.4f %% of a core, %.2f wake-ups/s, RSS %.1f MB; per thread %s", run.idle_cpu,
                   run.idle_wakeups, run.idle_rss_kb / 1024, run.threads.c_str());
        printf("\n");
        results.push_back(run);
    }
    printf("\n== start-up and idle of a client that links the SDK alone (median of %d)\n", runs);
    printf("exec -> registered:   %8.1f ms     (target < 30)\n", median(results, &ClientRun::registered_ms));
    printf("  exec -> main:       %8.1f ms\n", median(results, &ClientRun::main_ms));
    printf("  SP_init:            %8.1f ms\n", median(results, &ClientRun::sp_init_ms));
    printf("  SP_register -> registered: %.1f ms\n", median(results, &ClientRun::register_ms));
    if (idle_s > 0) {
        printf("idle CPU:             %8.4f %%      (target < 0.005) over %d s\n",
               median(results, &ClientRun::idle_cpu), idle_s);
        printf("idle wake-ups:        %8.2f /s     (target < 1)\n",
               median(results, &ClientRun::idle_wakeups));
        printf("idle RSS:             %8.1f MB     (target < 15)\n",
               median(results, &ClientRun::idle_rss_kb) / 1024);
    }
    printf("load average at the end: %s\n", load_average().c_str());
    fflush(stdout);
    EXPECT_EQ(0, service.wait_exit(std::chrono::seconds(20))) << service.log();
}

} // namespace
