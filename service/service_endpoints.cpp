/*
 * Holds one process-wide record of host names and ports behind a mutex and builds the request
 * addresses from it. The record is filled from the environment, or the build settings, on the
 * first get or set. The address builders work on a locked copy, so a later change affects only
 * addresses built after it.
 */
#include "service/service_endpoints.h"

#include <cstdlib>
#include <mutex>

#include "build_settings.h"

namespace {
// The whole text must be a number from 1 to 65535: "8080" gives 8080, while "80a", "0", "70000",
// empty and null give the fallback.
int PortFrom(const char *text, int fallback)
{
    if (text == nullptr || *text == '\0')
        return fallback;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    return (*end == '\0' && v > 0 && v <= 65535) ? static_cast<int>(v) : fallback;
}

ServiceEndpoints Initial()
{
    ServiceEndpoints e;
    const char *h = std::getenv("PL_MINISVR_HOST");
    e.minisvrHost = (h && *h) ? h : PL_MINISVR_HOST;
    e.minisvrPort = PortFrom(std::getenv("PL_MINISVR_PORT"), PL_MINISVR_PORT);
    h = std::getenv("PL_WEB_HOST");
    e.webHost = (h && *h) ? h : PL_WEB_HOST;
    e.webPort = PortFrom(std::getenv("PL_WEB_PORT"), PL_WEB_PORT);
    return e;
}

std::mutex &Lock()
{
    static std::mutex m;
    return m;
}

// Call with Lock() held: the reference is to the shared record itself, not to a copy.
ServiceEndpoints &Current()
{
    static ServiceEndpoints e = Initial();
    return e;
}
} // namespace

ServiceEndpoints GetServiceEndpoints()
{
    std::lock_guard<std::mutex> lk(Lock());
    return Current();
}

void SetServiceEndpoints(const ServiceEndpoints &endpoints)
{
    std::lock_guard<std::mutex> lk(Lock());
    Current() = endpoints;
}

std::string MiniServerBase()
{
    ServiceEndpoints e = GetServiceEndpoints();
    return "http://" + e.minisvrHost + ":" + std::to_string(e.minisvrPort);
}

std::string WebBase()
{
    ServiceEndpoints e = GetServiceEndpoints();
    std::string base = "http://" + e.webHost;
    if (e.webPort != 80)
        base += ":" + std::to_string(e.webPort);
    return base;
}

std::string MessageAddress()
{
    return MiniServerBase() + "/minisvr/service/miniclt.action";
}

std::string QueryAddress(const std::string &pageAndQuery)
{
    return MiniServerBase() + "/minisvr/service/" + pageAndQuery;
}

std::string UpdaterAddress()
{
    return MiniServerBase() + "/minisvr/upload/QVTelUpdate.exe";
}
