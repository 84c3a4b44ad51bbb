// Addresses of the service's web pages that windows open in the browser or a web view.
#pragma once

#include <string>

// Logged in: the quick-log-in address that leads to `page`; otherwise the page itself with the client's
// version. Values are percent-encoded.
std::string MakeWebUrl(const std::string &page);
