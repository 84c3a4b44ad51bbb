// Addresses of the service's web pages that windows open in the browser or a web view. Every value put
// into a query is percent-encoded (an e-mail login name may hold "+" or "&"); the results are UTF-8.
#pragma once

#include <string>

// Logged in: the quick-log-in address that leads to `page`; otherwise the page itself with the client's
// version. Values are percent-encoded.
std::string MakeWebUrl(const std::string &page);
// A server message's address (GBK, as the message carried it) with the account data appended:
// "&account=...&accountType=...&cversion=...&sessionkey=...&rand=...".
std::string AddAccountTail(const std::string &messageUrl);
// The personal-centre page of the logged-in account.
std::string RechargePageUrl();
// The registration page with the inviter code.
std::string RegisterPageUrl();
