// A started SIP core for tests: the built-in configuration, a replaceable whole-second clock, the display
// status texts it reports, and its SIP UDP port moved to a free one on 127.0.0.1's wildcard.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sipstack_transport.h"
#include "ua_core.h"
#include "ua_core_internal.h"
#include "ua_friend.h"

class CoreHarness
{
  public:
    CoreHarness()
    {
        now_ = 1000000;
        ua_core_set_clock(&CoreHarness::clock);
        ua_core_set_user_agent_parts("windows", "q_v1.2.0", "pl", "1.2.2.0", "pl", "pl");
        UaCoreCallbacks vtable{};
        vtable.display_status = &CoreHarness::on_status;
        vtable.display_warning = &CoreHarness::on_warning;
        vtable.notify_presence_recv = &CoreHarness::on_presence;
        vtable.new_unknown_subscriber = &CoreHarness::on_new_subscriber;
        ua_core_init(&core, &vtable, nullptr, nullptr, this);
        // The start-up port is random: move to one that is surely free.
        UaSipTransports tr{};
        ua_core_get_sip_transports(&core, &tr);
        tr.udp_port = 0;
        ua_core_set_sip_transports(&core, &tr);
        core.transports.udp_port = udp_transport.port;
        statuses.clear();
    }
    ~CoreHarness() { shutdown(); }
    // Shuts the core down (once).
    void shutdown()
    {
        if (down_)
            return;
        down_ = true;
        ua_core_uninit(&core);
        ua_core_set_clock(nullptr);
    }
    CoreHarness(const CoreHarness &) = delete;
    CoreHarness &operator=(const CoreHarness &) = delete;

    static void advance(int64_t seconds) { now_ += seconds; }
    int sip_port() const { return udp_transport.port; }

    UaCore core{};
    std::vector<std::pair<std::string, int>> statuses;
    std::vector<std::string> warnings;
    std::vector<int> presence_notices; // the friend's status at each presence notice
    std::vector<std::pair<void *, std::string>> new_subscribers;

  private:
    static CoreHarness *self(UaCore *core) { return static_cast<CoreHarness *>(core->user_data); }
    static int64_t clock() { return now_; }
    static void on_status(UaCore *core, const char *text, int code)
    {
        self(core)->statuses.emplace_back(text, code);
    }
    static void on_warning(UaCore *core, const char *text) { self(core)->warnings.emplace_back(text); }
    static void on_presence(UaCore *core, void *fr)
    {
        self(core)->presence_notices.push_back(static_cast<UaFriend *>(fr)->status);
    }
    static void on_new_subscriber(UaCore *core, void *fr, const char *url)
    {
        self(core)->new_subscribers.emplace_back(fr, url ? url : "");
    }

    bool down_ = false;
    static inline int64_t now_ = 0;
};
