// The XML messages of the service's mini-server and the readers of their answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

struct RequestRun;
struct ServerEntry;

// The message document: the declaration, then minisvr-msg with head (ver, msg-name, clt-id, brandid) and,
// when `fillBody` is given, body filled by it. GBK text as the writer produced it.
std::string BuildMessage(const char *msgName, const std::string &cltid,
                         const std::function<void(pugi::xml_node body)> &fillBody);
// The form body posted for a document: "xml=" and the document with "%", "&" and "+" escaped.
std::string MessageBody(const std::string &document);

// The reported-server document for a copy of the server list, the chosen entry and the detection's time.
std::string BuildReportedServer(const std::string &cltid, const std::string &account,
                                const std::string &accountType, const std::vector<ServerEntry> &list,
                                int best, std::uint32_t elapsed);

// The yuan text of a decimal number of fen: "" 0.00, "5" 0.05, "45" 0.45, "12345" 123.45.
std::string FenToYuan(const std::string &digits);

// The message steps of the workers; each returns its result (0, 100, 101 or the server's code).
int SignOnStep(RequestRun &run);
int ValidatePasswordStep(RequestRun &run);
int HeartBeatStep(RequestRun &run);
int SignOutStep(RequestRun &run);
int ActLogStep(RequestRun &run);
int ReportedServerStep(RequestRun &run);

// The answer readers (after ParseRspCode gave 0); they write into the shared records unless the run was
// abandoned. 0, or 101 for an answer whose values cannot be taken.
int ApplySignOnAnswer(RequestRun &run);
int ApplyValidateAnswer(RequestRun &run, const std::string &workKey);
