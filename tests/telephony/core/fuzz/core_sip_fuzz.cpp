// Fuzz target: SIP messages through the stack, the SAL and the core's handlers of calls, registrations
// and presence. For each input a core starts as the SDK starts it (no voice engine, so no media socket),
// sets up a registering account, places a call and subscribes to a friend's presence; the tokens
// $BRANCH_REG, $CALLID_REG, $TAG_REG (its REGISTER), $BRANCH_INV, $CALLID_INV, $TAG_INV (its INVITE) and
// $BRANCH_SUB, $CALLID_SUB, $TAG_SUB (its SUBSCRIBE) in the input are replaced by what it sent, so that
// answers reach its transactions. The input is received twice (a retransmission, or a second message of
// a dialog the first made), the core runs a few cycles, then it stops: every input meets the same state.
// Nothing goes on any wire: both transports' sends only record the message, and no name is looked up
// (numeric loopback addresses only).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "sip_osip_util.h"
#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_net.h"
#include "sipstack_transport.h"
#include "ua_call.h"
#include "ua_core.h"
#include "ua_core_internal.h"
#include "ua_friend.h"
#include "ua_log.h"
#include "ua_proxy_config.h"

namespace {

struct Sent
{
    std::string branch, call_id, tag;
};
Sent g_register, g_invite, g_subscribe;
int64_t g_now = 1700000000;

int64_t fake_now()
{
    return g_now;
}

std::string text_or_empty(const char *s)
{
    return s ? s : "";
}

// The send of both transports: remembers the first REGISTER, INVITE and SUBSCRIBE of the core.
int record_only(osip_transaction_t *, osip_message_t *msg, const char *, int, int)
{
    if (!msg || !MSG_IS_REQUEST(msg) || !msg->sip_method)
        return 0;
    Sent *slot = strcmp(msg->sip_method, "REGISTER") == 0    ? &g_register
                 : strcmp(msg->sip_method, "INVITE") == 0    ? &g_invite
                 : strcmp(msg->sip_method, "SUBSCRIBE") == 0 ? &g_subscribe
                                                             : nullptr;
    if (!slot || !slot->branch.empty())
        return 0;
    osip_via_t *via = nullptr;
    osip_generic_param_t *branch = nullptr;
    if (osip_message_get_via(msg, 0, &via) >= 0 && via)
        osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch);
    osip_generic_param_t *tag = nullptr;
    if (msg->from)
        osip_generic_param_get_byname(&msg->from->gen_params, const_cast<char *>("tag"), &tag);
    slot->branch = branch ? text_or_empty(branch->gvalue) : "";
    slot->call_id = msg->call_id ? text_or_empty(msg->call_id->number) : "";
    if (msg->call_id && msg->call_id->host)
        slot->call_id += "@" + std::string(msg->call_id->host);
    slot->tag = tag ? text_or_empty(tag->gvalue) : "";
    return 0;
}

int no_keepalive(void)
{
    return 0;
}

// The shut-down's cycles run without pausing: nothing answers them here.
void no_pause(uint64_t) {}

void replace_all(std::string &s, const std::string &token, const std::string &value)
{
    for (size_t pos = s.find(token); pos != std::string::npos; pos = s.find(token, pos + value.size()))
        s.replace(pos, token.size(), value);
}

// One core cycle, then the transaction steps, so that what the core asked for is sent at once (the SIP
// thread would do it a moment later).
void cycle(UaCore *core)
{
    ua_core_iterate(core);
    SipStackLockGuard guard;
    sipstack_run_transactions(g_sipstack.osip);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sipstack_set_loopback_only(1);
    ua_log_init();
    ua_core_set_clock(&fake_now);
    ua_core_set_pause(&no_pause);
    ua_core_set_user_agent_parts("windows", "q_v1.2.0", "pl", "1.2.2.0", "pl", "pl");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8000)
        return 0;
    g_register = g_invite = g_subscribe = Sent();
    g_now = 1700000000;
    UaCoreCallbacks vtable{};
    UaCore core{};
    if (ua_core_init(&core, &vtable, "", nullptr, nullptr) != 0)
        return 0;
    // The core's transports exist now: their sends and keep-alives stay on this machine.
    {
        SipStackLockGuard guard;
        udp_transport.send_message = record_only;
        tcp_transport.send_message = record_only;
        udp_transport.keepalive = no_keepalive;
        tcp_transport.keepalive = no_keepalive;
    }
    ua_core_setup_account(&core, "sip:127.0.0.1:5090", "\"\"<sip:1001@127.0.0.1:5090>", "1001", "secret",
                          "127.0.0.1", 0, 1);
    UaFriend *buddy = ua_friend_new_with_address("sip:3003@127.0.0.1:5090");
    if (buddy)
        ua_core_add_friend(&core, buddy);
    cycle(&core);
    ua_core_invite(&core, "2002");
    // The friend is subscribed once the network has been up for a few seconds.
    for (int i = 0; i < 4; i++) {
        g_now += 1;
        cycle(&core);
    }

    std::string text(reinterpret_cast<const char *>(data), size);
    replace_all(text, "$BRANCH_REG", g_register.branch);
    replace_all(text, "$CALLID_REG", g_register.call_id);
    replace_all(text, "$TAG_REG", g_register.tag);
    replace_all(text, "$BRANCH_INV", g_invite.branch);
    replace_all(text, "$CALLID_INV", g_invite.call_id);
    replace_all(text, "$TAG_INV", g_invite.tag);
    replace_all(text, "$BRANCH_SUB", g_subscribe.branch);
    replace_all(text, "$CALLID_SUB", g_subscribe.call_id);
    replace_all(text, "$TAG_SUB", g_subscribe.tag);
    const int sock = udp_transport_socket();
    for (int i = 0; i < 2; i++) {
        sipstack_deliver_incoming(text.data(), text.size(), sock, "127.0.0.1", 5090);
        {
            SipStackLockGuard guard;
            sipstack_run_transactions(g_sipstack.osip);
        }
        cycle(&core);
    }
    g_now += 1;
    cycle(&core);
    ua_core_uninit(&core);
    return 0;
}
