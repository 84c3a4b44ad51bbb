// The SIP stack as the fuzz targets run it: started, with both transports' sends and keep-alives
// replaced by a serialisation (nothing goes on any wire), name look-ups refused for anything but
// numeric loopback addresses, and a reset after each input so that every input meets the same state.
#pragma once

#include <string.h>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sip_osip_util.h"
#include "sip_records.h"
#include "sipstack.h"
#include "sipstack_hooks.h"
#include "sipstack_net.h"
#include "sipstack_transport.h"

namespace fuzz {

inline int serialize_only(osip_transaction_t *, osip_message_t *msg, const char *, int, int)
{
    char *text = nullptr;
    size_t len = 0;
    if (!msg || sip_serialize_for_send(msg, &text, &len) != 0)
        return -1;
    osip_free(text);
    return 0;
}

inline int no_keepalive(void)
{
    return 0;
}

// Starts the stack once per process; 0 when it runs.
inline int start_stack()
{
    sipstack_set_loopback_only(1);
    if (sipstack_init() != 0)
        return -1;
    sipstack_set_brand_tag("pl");
    udp_transport.send_message = serialize_only;
    tcp_transport.send_message = serialize_only;
    udp_transport.keepalive = no_keepalive;
    tcp_transport.keepalive = no_keepalive;
    SipStackLockGuard guard;
    g_sipstack.transport = &udp_transport;
    strcpy(g_sipstack.transport_name, "UDP");
    return 0;
}

// One run-loop cycle without the wait, under the stack lock.
inline void step()
{
    SipStackLockGuard guard;
    sipstack_run_transactions(g_sipstack.osip);
    sipstack_release_step();
}

inline void drop_events()
{
    while (SipEvent *ev = sipstack_event_wait(0, 0))
        sipstack_event_free(ev);
}

// After an input: its transactions run and its events are dropped; then everything it made ends as at
// a stop, without stopping: records freed, then every transaction (garbage list first, as the stop does).
inline void settle()
{
    step();
    drop_events();
    SipStackLockGuard guard;
    sipstack_free_records();
    free_transaction_list(&g_sipstack.garbage);
    free_transaction_list(&g_sipstack.osip->osip_ict_transactions);
    free_transaction_list(&g_sipstack.osip->osip_ist_transactions);
    free_transaction_list(&g_sipstack.osip->osip_nict_transactions);
    free_transaction_list(&g_sipstack.osip->osip_nist_transactions);
    drop_events();
}

} // namespace fuzz
