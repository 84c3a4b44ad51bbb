/*
 * Carries out one HTTP exchange for a worker and turns the answer into a result code and GBK
 * texts. Call fills recvData; ParseRspCode or ParseJsonResult then reads it into xml or json, from
 * which Body, ElementText and JsonString take values. Each parse replaces the tree of the one
 * before, so a worker of several steps takes what it needs before it parses again.
 */
#include "service/request_run.h"

#include <exception>
#include <memory>

#include <json/reader.h>

#include "data/gbk_text.h"
#include "data/logger.h"
#include "service/http_client.h"
#include "service/service_request.h"

bool LeadingNumber(std::string_view text, int &value)
{
    // Blanks around the number are XML layout; anything else beside the digits makes it no number.
    const std::string_view blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return false;
    // For "\n 42 " the first digit is at 2 and the last at 3, so "42" stays. A blank between
    // digits is kept and fails in the loop.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v stays below 10000010 and a text of any length cannot
        // overflow. 1000000 itself still passes.
        if (v > 1000000)
            return false;
    }
    value = static_cast<int>(v);
    return true;
}

std::string ElementText(pugi::xml_node node, const char *name)
{
    return Utf8ToGbk(node.child(name).text().get());
}

bool JsonString(const Json::Value &root, const char *key, std::string &out)
{
    if (!root.isObject() || !root.isMember(key) || !root[key].isString())
        return false;
    out = Utf8ToGbk(root[key].asString());
    return true;
}

int RequestRun::Call(std::string_view logName, bool post, const std::string &address)
{
    // An abandoned run sends nothing more: a multi-step worker stops before its next exchange.
    if (Abandoned())
        return RESULT_NETWORK;
    CHttpClient http;
    int rc = http.Request(post, address, post ? std::string_view(sendData) : std::string_view(), recvData);
    g_logger.WriteRequestLog(logName, rc, address, sendData, recvData);
    return rc == HTTP_OK ? 0 : RESULT_NETWORK;
}

int RequestRun::ParseRspCode()
{
    xml.reset();
    pugi::xml_parse_result ok =
        xml.load_buffer(recvData.data(), recvData.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!ok)
        return RESULT_UNREADABLE;
    pugi::xml_node code = xml.child("minisvr-msg").child("head").child("rsp-code");
    if (!code)
        return RESULT_UNREADABLE;
    int value = 0;
    // A code that is not a number is no outcome: the answer is unreadable, never a success.
    if (!LeadingNumber(code.text().get(), value))
        return RESULT_UNREADABLE;
    return value;
}

// The node points into xml and is good only until the next ParseRspCode. Lookups on an empty node
// give empty nodes, so the chain needs no checks.
pugi::xml_node RequestRun::Body() const
{
    return xml.child("minisvr-msg").child("body");
}

int RequestRun::ParseJsonResult()
{
    json = Json::Value();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 100;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(recvData.data(), recvData.data() + recvData.size(), &json, &errors);
    } catch (const std::exception &) {
        // the reader throws on nesting deeper than its limit
        parsed = false;
    }
    if (!parsed || !json.isObject()) {
        // A failed parse can leave part of a tree behind; emptied, it gives later JsonString calls
        // nothing to find.
        json = Json::Value();
        return RESULT_UNREADABLE;
    }
    if (json.isMember("code") && json["code"].isString()) {
        int n = 0;
        if (!LeadingNumber(json["code"].asString(), n))
            return RESULT_UNREADABLE;
        // "0" gives 0 and "3" gives 203, which keeps the server's codes apart from this layer's
        // own 100 and 101.
        return n == 0 ? 0 : 200 + n;
    }
    // Also reached when "code" is there but is not a string. This integer is returned as it is,
    // without the 200.
    if (json.isMember("result") && json["result"].isInt())
        return json["result"].asInt();
    return RESULT_UNREADABLE;
}
