// What a private sound server says of the streams on it (through pactl, which PULSE_SERVER points at
// it), for the tests of the sound server device and of a call's sound.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace pltest {

// What a command writes to its standard output.
inline std::string Output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p) != nullptr)
            out += buffer;
        pclose(p);
    }
    return out;
}

inline bool Pactl(const std::string &what)
{
    return std::system(("pactl " + what + " >/dev/null 2>&1").c_str()) == 0;
}

// A stream as the server lists it: its index and the index of its device.
struct ServerStream
{
    long index = -1;
    long device = -1;
};

// The streams of one kind ("sink-inputs", "source-outputs"); empty when the server does not answer.
inline std::vector<ServerStream> Streams(const std::string &kind)
{
    std::vector<ServerStream> streams;
    std::istringstream lines(Output("pactl list short " + kind));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ServerStream s;
        if (fields >> s.index >> s.device)
            streams.push_back(s);
    }
    return streams;
}

// The index of a sink or source by name, or -1.
inline long DeviceIndex(const std::string &kind, const std::string &name)
{
    std::istringstream lines(Output("pactl list short " + kind));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long index = -1;
        std::string n;
        if (fields >> index >> n && n == name)
            return index;
    }
    return -1;
}

// One playout and one capture stream on the server: those of the one sound device under test.
inline bool OneStreamEachWay()
{
    return Streams("sink-inputs").size() == 1 && Streams("source-outputs").size() == 1;
}

} // namespace pltest
