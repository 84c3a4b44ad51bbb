// Serialising an outgoing message for the wire.
#include "sipstack_transport.h"

int sip_serialize_for_send(osip_message_t *msg, char **text, size_t *len)
{
    *text = nullptr;
    *len = 0;
    if (!msg)
        return -1;
    // A request that opens a dialog (no To tag yet) goes to its first Route's host, and that Route is
    // not written into the text.
    bool no_tag = sip_header_tag(msg->to) == nullptr;
    osip_route_t *route = nullptr;
    bool hide_route = no_tag && osip_message_get_route(msg, 0, &route) >= 0 && route && route->url;
    if (hide_route)
        osip_list_remove(&msg->routes, 0);
    // The message may have changed since it was last written (Contact rewrite, hidden Route).
    osip_message_force_update(msg);
    int rc = osip_message_to_str(msg, text, len);
    if (hide_route) {
        osip_list_add(&msg->routes, route, 0);
        osip_message_force_update(msg);
    }
    if (rc != 0 || !*text || *len == 0) {
        if (*text)
            osip_free(*text);
        *text = nullptr;
        return -1;
    }
    return 0;
}
