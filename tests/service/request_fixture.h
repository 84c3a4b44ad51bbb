// A request test: its own documents folder and sink, the local service on a free port with the client
// pointed at it, and helpers to run a request to its end.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include "data/gbk_text.h"
#include "data/session_info.h"
#include "fake_sink.h"
#include "local_service_peer.h"
#include "service/http_client.h"
#include "service/server_detector.h"
#include "service/service_endpoints.h"
#include "service/service_request.h"

inline Json::Value ParseJson(const std::string &text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    r->parse(text.data(), text.data() + text.size(), &v, &err);
    return v;
}

class RequestFixture : public ::testing::Test
{
  protected:
    explicit RequestFixture(std::vector<std::string> peerArgs = {}) : peer(std::move(peerArgs)) {}

    void SetUp() override
    {
        ASSERT_GT(peer.Port(), 0);
        ServiceEndpoints e;
        e.minisvrHost = "127.0.0.1";
        e.minisvrPort = peer.Port();
        e.webHost = "127.0.0.1";
        e.webPort = peer.Port();
        SetServiceEndpoints(e);
        g_session.ReadVersionInfo();
        g_session.ResetSession();
        g_detector.Clear();
    }

    void TearDown() override
    {
        EXPECT_TRUE(WaitUntil([] { return RequestWorkersAlive() == 0; }, 20000));
        SetDefaultHttpLimits(HttpLimits{});
    }

    // Sets the account the login pane would set.
    void Account(const std::string &type, const std::string &account, const std::string &password)
    {
        auto lk = g_session.Lock();
        g_session.ResetSession();
        g_session.accountType = type;
        if (type == "uid")
            g_session.uid = account;
        else if (type == "mobile")
            g_session.mobile = account;
        else
            g_session.email = account;
        g_session.password = password;
    }

    // Starts the request and waits for its WM_REQUEST_DONE; the result (or -9999 when none came).
    int Run(RequestName name, CServiceRequest *object = nullptr)
    {
        CServiceRequest local;
        CServiceRequest &req = object ? *object : local;
        std::size_t before = env.sink->Entries().size();
        req.Start(42, name);
        if (!env.sink->WaitCount(before + 1, 20000))
            return -9999;
        Notice n = env.sink->Entries()[before].notice;
        EXPECT_EQ(n.msg, WM_REQUEST_DONE);
        EXPECT_EQ(n.name, name);
        EXPECT_TRUE(req.IsCurrent(n.run));
        return static_cast<int>(n.lParam);
    }

    // What the local service received, oldest first.
    Json::Value Received() { return ParseJson(peer.Control("requests")); }
    Json::Value State() { return ParseJson(peer.Control("state")); }
    // The targets (path and query) of the requests received.
    std::vector<std::string> Targets()
    {
        std::vector<std::string> out;
        Json::Value r = Received();
        for (const auto &x : r)
            out.push_back(x["target"].asString());
        return out;
    }
    Json::Value AccountState(const std::string &uid)
    {
        Json::Value state = State();
        for (const auto &a : state["accounts"])
            if (a["uid"].asString() == uid)
                return a;
        return {};
    }

    ServiceTestEnv env;
    LocalServicePeer peer;
};
