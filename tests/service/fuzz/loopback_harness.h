// What the fuzz targets that talk to a loopback server share: a documents folder and sink of their own,
// a scripted server on 127.0.0.1 whose answer each input sets, and short limits for every exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fake_sink.h"
#include "../scripted_server.h"
#include "data/session_info.h"
#include "service/http_client.h"
#include "service/service_endpoints.h"

struct LoopbackHarness
{
    ServiceTestEnv env;
    ScriptedServer server{""};
    LoopbackHarness()
    {
        HttpLimits fast;
        fast.connectMs = 1000;
        fast.ioMs = 300;
        fast.totalMs = 2000;
        SetDefaultHttpLimits(fast);
    }
};

// The service itself on the loopback server, for targets that run request steps: the first input byte
// chooses the step, the rest is the body of a "200 OK" answer.
struct ServiceHarness : LoopbackHarness
{
    ServiceHarness()
    {
        SetServiceEndpoints({"127.0.0.1", server.Port(), "127.0.0.1", server.Port()});
        g_session.ReadVersionInfo();
    }
    // Serves the input's body; false for an input too short or too long to try.
    bool Serve(const std::uint8_t *data, std::size_t size)
    {
        if (size < 1 || size > 300000)
            return false;
        server.SetAnswer("HTTP/1.0 200 OK\r\n\r\n" +
                         std::string(reinterpret_cast<const char *>(data + 1), size - 1));
        return true;
    }
};
