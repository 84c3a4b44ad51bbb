// What the fuzz targets that talk to a loopback server share: a documents folder and sink of their own,
// a scripted server on 127.0.0.1 whose answer each input sets, and short limits for every exchange.
#pragma once

#include "../fake_sink.h"
#include "../scripted_server.h"
#include "service/http_client.h"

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
