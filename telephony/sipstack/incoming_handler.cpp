// Where the transports hand received SIP texts.
#include <atomic>

#include "sipstack_hooks.h"
#include "sipstack_transport.h"

namespace {
// Keeps one replaceable handler for received SIP texts: delivery loads it once per text and falls
// back to handle_incoming_message while none is set or null was stored.
std::atomic<SipIncomingHandler> g_handler{nullptr};
}

void sipstack_set_incoming_handler(SipIncomingHandler handler)
{
    g_handler.store(handler);
}

int sipstack_deliver_incoming(const char *text, size_t len, int sock, const char *host, int port)
{
    SipIncomingHandler handler = g_handler.load();
    return handler ? handler(text, len, sock, host, port)
                   : handle_incoming_message(text, len, sock, host, port);
}
