// Fuzzes the incoming dispatch and the transaction callbacks. Each input is one received SIP text; the
// tokens $BRANCH_REG, $CALLID_REG, $TAG_REG (a REGISTER the stack has just sent) and $BRANCH_INV,
// $CALLID_INV, $TAG_INV (an INVITE) are replaced first, so that answers reach the client transactions
// and their callbacks. Nothing goes on any wire: both transports' sends only serialise the message, and
// no name is looked up (fuzz_support.h). Each input meets the same state: what it made is freed after it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_builder.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sip_osip_util.h"
#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_transport.h"
#include "telephony/sipstack/fuzz_support.h"

namespace {

void replace_all(std::string &s, const std::string &token, const char *value)
{
    if (!value)
        value = "";
    for (size_t pos = s.find(token); pos != std::string::npos; pos = s.find(token, pos + strlen(value)))
        s.replace(pos, token.size(), value);
}

struct Sent
{
    std::string branch, call_id, tag;
};

Sent remember(osip_message_t *msg)
{
    Sent s;
    s.branch = sip_via_branch(msg) ? sip_via_branch(msg) : "";
    s.call_id = sip_call_id_number(msg) ? sip_call_id_number(msg) : "";
    s.tag = sip_from_tag(msg) ? sip_from_tag(msg) : "";
    return s;
}

Sent send_register()
{
    osip_message_t *msg = nullptr;
    int rid = sipstack_register_build_initial_register("sip:10086@127.0.0.1", "sip:127.0.0.1:5090", nullptr,
                                                       3600, &msg);
    if (rid <= 0)
        return Sent();
    Sent s = remember(msg);
    sipstack_register_send_register(rid, msg);
    return s;
}

Sent send_invite()
{
    osip_message_t *raw = nullptr;
    if (build_out_of_dialog_request(&raw, "INVITE", "sip:100@127.0.0.1:5090", "UDP", "sip:10086@127.0.0.1",
                                    nullptr) != 0)
        return Sent();
    add_dialog_contact(raw, nullptr);
    Sent s = remember(raw);
    osip_transaction_t *tr = nullptr;
    if (sipstack_transaction_init(&tr, ICT, g_sipstack.osip, raw) != 0) {
        osip_message_free(raw);
        return Sent();
    }
    SipCall *call = call_new();
    call->out_invite = tr;
    sip_owners_attach(tr, call, nullptr, nullptr, nullptr);
    sip_list_push(g_sipstack.calls, call);
    sipstack_update();
    sip_transaction_hand(tr, SipMessagePtr(raw));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz::start_stack() != 0)
        return 0;
    // A UDP socket on loopback gives the stack its Via and Contact address; nothing is sent through it.
    strcpy(udp_transport.interface, "127.0.0.1");
    udp_transport.port = 0;
    udp_transport.open();
    sipstack_add_authentication_info("10086", "10086", "secret", nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_sipstack.osip || size > 8000)
        return 0;
    Sent reg, inv;
    {
        SipStackLockGuard guard;
        reg = send_register();
        inv = send_invite();
    }
    fuzz::step();

    std::string text(reinterpret_cast<const char *>(data), size);
    replace_all(text, "$BRANCH_REG", reg.branch.c_str());
    replace_all(text, "$CALLID_REG", reg.call_id.c_str());
    replace_all(text, "$TAG_REG", reg.tag.c_str());
    replace_all(text, "$BRANCH_INV", inv.branch.c_str());
    replace_all(text, "$CALLID_INV", inv.call_id.c_str());
    replace_all(text, "$TAG_INV", inv.tag.c_str());
    // The same text twice: a retransmission, or a second message of a dialog made by the first.
    handle_incoming_message(text.data(), text.size(), udp_transport_socket(), "127.0.0.1", 5090);
    handle_incoming_message(text.data(), text.size(), udp_transport_socket(), "127.0.0.1", 5090);

    fuzz::step();
    {
        // What the application would do with the events: the default action, then free them.
        SipStackLockGuard guard;
        while (SipEvent *ev = sipstack_event_wait(0, 0)) {
            if (ev->response && (ev->response->status_code == 401 || ev->response->status_code == 407))
                sipstack_default_action(ev);
            if (ev->type == SIP_EVENT_MESSAGE_NEW && ev->tid > 0)
                sipstack_options_send_answer(ev->tid, 200, nullptr);
            sipstack_event_free(ev);
        }
        sipstack_automatic_action();
    }
    fuzz::settle();
    return 0;
}
