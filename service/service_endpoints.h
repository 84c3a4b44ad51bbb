// Where the service's mini-server and web host are. They start as the build settings; the environment
// variables PL_MINISVR_HOST, PL_MINISVR_PORT, PL_WEB_HOST and PL_WEB_PORT override them at start-up
// (the run command points the client at the bundled local service this way), and tests set them.
#pragma once

#include <string>

struct ServiceEndpoints
{
    std::string minisvrHost;
    int minisvrPort = 0;
    std::string webHost;
    int webPort = 0;
};

ServiceEndpoints GetServiceEndpoints();
void SetServiceEndpoints(const ServiceEndpoints &endpoints);

// "http://<mini-server host>:<port>"
std::string MiniServerBase();
// "http://<web host>", with ":<port>" unless the port is 80
std::string WebBase();
// The address the XML messages are posted to.
std::string MessageAddress();
// The address of an action page with its query: MiniServerBase() + "/minisvr/service/" + pageAndQuery.
std::string QueryAddress(const std::string &pageAndQuery);
// The address of the updater program the update dialog downloads.
std::string UpdaterAddress();
