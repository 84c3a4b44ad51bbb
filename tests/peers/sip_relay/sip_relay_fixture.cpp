#include "sip_relay_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

extern char **environ;

namespace pltest {

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &out_path)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends a child we started: SIGTERM, then SIGKILL when it does not go within 2 s.
void end_child(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A tiny reader for the relay's flat JSON lines: the value of a key as text (strings unescaped).
std::string json_field(const std::string &line, const std::string &key)
{
    std::string pat = "\"" + key + "\": ";
    size_t p = line.find(pat);
    if (p == std::string::npos)
        return "";
    p += pat.size();
    if (line[p] != '"') {
        size_t e = line.find_first_of(",}", p);
        return line.substr(p, e - p);
    }
    std::string out;
    for (size_t i = p + 1; i < line.size() && line[i] != '"'; i++) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        char c = line[++i];
        switch (c) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            out += char(strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

bool wait_lines(const std::string &path, size_t n, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (lines_of(path).size() < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

sockaddr_in loopback(int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// Whether nothing is bound to the UDP port of 127.0.0.1.
bool udp_port_free(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return free;
}

// Whether a UDP socket is bound to the port on 127.0.0.1 or on every address, as the kernel lists them.
// Only reads: a trial bind could make the peer's own bind fail at that very moment.
bool udp_port_listed(int port)
{
    std::istringstream table(read_file("/proc/net/udp"));
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        size_t colon = local.find(':');
        if (colon == std::string::npos || strtol(local.c_str() + colon + 1, nullptr, 16) != port)
            continue;
        std::string address = local.substr(0, colon);
        if (address == "0100007F" || address == "00000000")
            return true;
    }
    return false;
}

// Where the ports of free_udp_port() come from.
constexpr int kPortsBegin = 20000;
constexpr int kPortsEnd = 32000;

// The kernel's range for ports it chooses itself.
std::pair<int, int> ephemeral_range()
{
    std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768, high = 60999;
    f >> low >> high;
    return {low, high};
}

// Claims the four ports from first among the test processes on this machine: an abstract socket name can
// be bound by one process only, and it goes when that process ends (nothing is left on the disk).
bool claim_block(int first)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    std::string name = "parlo-test-udp-" + std::to_string(first);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, name.data(), name.size());
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0) {
        close(fd);
        return false;
    }
    return true; // the descriptor stays open: the claim lasts as long as the process
}

} // namespace

int free_udp_port()
{
    // A port the kernel chose for bind(0) can be handed to any other socket between this choice and the
    // peer's own bind (SIPp then cannot bind it, ends, and hears nothing). The ports here lie below the
    // kernel's ephemeral range, which is where every bind(0) and connect() takes its port from, so no
    // socket gets one without asking for it by number; only another test process may choose the same one,
    // and the claim keeps them apart. The choice starts at a place of the process's own.
    static std::mutex lock;
    static int next = -1;
    std::lock_guard<std::mutex> guard(lock);
    const int blocks = (kPortsEnd - kPortsBegin) / 4;
    const auto [ephemeral_low, ephemeral_high] = ephemeral_range();
    if (next < 0)
        next = int(getpid()) % blocks;
    for (int i = 0; i < blocks; i++) {
        int first = kPortsBegin + 4 * ((next + i) % blocks);
        if (first + 3 >= ephemeral_low && first <= ephemeral_high)
            continue;
        if (!claim_block(first))
            continue;
        bool free = true;
        for (int port = first; port < first + 4; port++)
            free = free && udp_port_free(port);
        if (free) {
            next = (next + i + 1) % blocks;
            return first;
        }
    }
    // Every block taken: a port the kernel gives, to be used at once.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string sipp_scenario(const std::string &name)
{
    return std::string(PL_SIP_RELAY_DIR) + "/scenarios/" + name;
}

SipRelay::SipRelay() = default;

SipRelay::~SipRelay()
{
    stop();
}

bool SipRelay::start(const SipRelayOptions &o, std::string *error)
{
    stop();
    std::string ready = dir_ + "/ready.json";
    unlink(ready.c_str());
    std::vector<std::string> argv = {"python3",         std::string(PL_SIP_RELAY_DIR) + "/sip_relay.py",
                                     "--settings",      PL_BUILD_SETTINGS_JSON,
                                     "--client-port",   std::to_string(o.client_port),
                                     "--sip-port",      std::to_string(o.sip_port),
                                     "--server",        "127.0.0.1:" + std::to_string(o.server_port),
                                     "--keepalive-log", dir_ + "/keepalives.jsonl",
                                     "--wire-log",      dir_ + "/wire.jsonl",
                                     "--ready-file",    ready};
    if (o.client_hint_port > 0) {
        argv.push_back("--client");
        argv.push_back("127.0.0.1:" + std::to_string(o.client_hint_port));
    }
    pid_ = spawn(argv, dir_ + "/relay.out");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && access(ready.c_str(), R_OK) != 0) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > end) {
            if (error)
                *error = "relay did not start: " + read_file(dir_ + "/relay.out");
            end_child(pid_);
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ <= 0) {
        if (error)
            *error = "cannot run python3";
        return false;
    }
    std::string r = read_file(ready);
    client_port_ = atoi(json_field(r, "client_port").c_str());
    sip_port_ = atoi(json_field(r, "sip_port").c_str());
    return true;
}

void SipRelay::stop()
{
    end_child(pid_);
}

std::vector<KeepAliveRecord> SipRelay::keepalives() const
{
    std::vector<KeepAliveRecord> out;
    for (const std::string &l : lines_of(dir_ + "/keepalives.jsonl"))
        out.push_back({strtoll(json_field(l, "account").c_str(), nullptr, 10), json_field(l, "from"),
                       json_field(l, "hex")});
    return out;
}

std::vector<WireRecord> SipRelay::wire() const
{
    std::vector<WireRecord> out;
    for (const std::string &l : lines_of(dir_ + "/wire.jsonl")) {
        WireRecord w;
        w.dir = json_field(l, "dir");
        w.framed = json_field(l, "framed") == "true";
        w.size = size_t(atol(json_field(l, "size").c_str()));
        w.problem = json_field(l, "problem");
        w.text = json_field(l, "text");
        out.push_back(w);
    }
    return out;
}

bool SipRelay::wait_for_keepalives(size_t n, std::chrono::milliseconds timeout) const
{
    return wait_lines(dir_ + "/keepalives.jsonl", n, timeout);
}

bool SipRelay::wait_for_wire(size_t n, std::chrono::milliseconds timeout) const
{
    return wait_lines(dir_ + "/wire.jsonl", n, timeout);
}

SippPeer::SippPeer() = default;

SippPeer::~SippPeer()
{
    stop();
}

bool SippPeer::start(const std::string &scenario, const std::vector<std::string> &args, int port)
{
    stop();
    port_ = port > 0 ? port : free_udp_port();
    std::vector<std::string> argv = {"sipp",
                                     "-sf",
                                     scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port_),
                                     "-trace_msg",
                                     "-message_file",
                                     dir_ + "/messages.log",
                                     "-nostdin"};
    bool own_timeout = false;
    for (const std::string &a : args)
        own_timeout = own_timeout || a == "-timeout";
    if (!own_timeout)
        argv.insert(argv.end(), {"-timeout", "30s", "-timeout_error"});
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, dir_ + "/sipp.out");
    if (pid_ <= 0)
        return false;
    // Something sent before SIPp listens would be lost and come again only after the sender's T1.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!udp_port_listed(port_)) {
        bool ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (ended || std::chrono::steady_clock::now() > end) {
            if (ended)
                pid_ = -1;
            end_child(pid_);
            fprintf(stderr, "sipp did not listen on 127.0.0.1:%d:\n%s\n", port_,
                    read_file(dir_ + "/sipp.out").c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int SippPeer::wait_exit(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > end) {
            end_child(pid_);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SippPeer::stop()
{
    end_child(pid_);
}

std::string SippPeer::message_log() const
{
    return read_file(dir_ + "/messages.log");
}

} // namespace pltest
