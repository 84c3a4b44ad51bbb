// One run of a service request: what its worker owns (its send and answer texts, the parsed answer)
// and the flag that tells it the run was abandoned. The object and the worker share it; the worker
// tests the flag immediately before each write into a shared record and before it posts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <json/value.h>
#include <pugixml.hpp>

#include "service/notify_target.h"
#include "service/request_names.h"

struct RequestShared;

struct RequestRun
{
    std::uint64_t number = 0;
    RequestName name = RequestName::None;
    NotifyTarget notify = 0;
    std::atomic<bool> abandoned{false};
    std::weak_ptr<RequestShared> owner;

    std::string sendData;   // "xml=" and the document for messages, empty for queries
    std::string recvData;   // the answer's body as received (UTF-8)
    pugi::xml_document xml; // the answer after ParseRspCode
    Json::Value json;       // the answer's root after ParseJsonResult

    bool Abandoned() const { return abandoned.load(); }

    // One exchange: POST of sendData when `post`, else GET; the answer into recvData; the per-request
    // log written. 100 when the HTTP exchange failed, else 0. A run abandoned by then sends nothing and
    // gets 100, so that a worker of several steps ends before its next exchange.
    int Call(std::string_view logName, bool post, const std::string &address);
    // The result of an XML answer: minisvr-msg/head/rsp-code; 101 when unreadable.
    int ParseRspCode();
    // The result of a JSON answer: "code" (a string: 0, or 200 + its value) or "result" (an integer);
    // 101 when unreadable.
    int ParseJsonResult();

    // minisvr-msg/body after ParseRspCode (empty node when absent).
    pugi::xml_node Body() const;
};

// The decimal value of a code text that is a whole number (blanks around it allowed); false for any
// other text ("0x10", "0junk", "-1", empty) and for a value above 1000000.
bool LeadingNumber(std::string_view text, int &value);
// An element's text as GBK (the answer is UTF-8).
std::string ElementText(pugi::xml_node node, const char *name);
// A JSON member's string as GBK; false when absent or not a string.
bool JsonString(const Json::Value &root, const char *key, std::string &out);

// Runs the worker of the run's request name (the worker table of request_workers.cpp); the result it
// posts, 101 for None. Tests and the fuzz targets call it directly.
int RunRequestWorker(RequestRun &run);
