/*
 * Creates, searches and frees the rooms that tie a core to one peer address. A room takes over the
 * address it is given, keeps its text form beside it and releases both when destroyed. The user
 * data pointer is only stored, so what it points to stays with whoever set it.
 */
#include "ua_chat_room.h"

#include <cstdlib>
#include <cstring>

extern "C" {

UaChatRoom *ua_chat_room_new(struct UaCore *core, UaAddress *peer)
{
    UaChatRoom *room = static_cast<UaChatRoom *>(calloc(1, sizeof(UaChatRoom)));
    room->core = core;
    room->peer_url = peer;
    room->peer = ua_address_as_string(peer);
    return room;
}

void ua_chat_room_destroy(UaChatRoom *room)
{
    if (room == nullptr)
        return;
    ua_address_destroy(room->peer_url);
    free(room->peer);
    free(room);
}

const char *ua_chat_room_get_peer(const UaChatRoom *room)
{
    return room->peer;
}

const UaAddress *ua_chat_room_get_peer_address(const UaChatRoom *room)
{
    return room->peer_url;
}

void ua_chat_room_set_user_data(UaChatRoom *room, void *user_data)
{
    room->user_data = user_data;
}

void *ua_chat_room_get_user_data(const UaChatRoom *room)
{
    return room->user_data;
}

// Only user names are compared, with case, so the same user name on two domains leads to the same
// room.
UaChatRoom *ua_chat_room_list_find(const MsList *rooms, const UaAddress *sender)
{
    const char *user = ua_address_get_username(sender);
    if (user == nullptr)
        return nullptr;
    for (const MsList *it = rooms; it != nullptr; it = it->next) {
        UaChatRoom *room = static_cast<UaChatRoom *>(it->data);
        const char *peer_user = ua_address_get_username(room->peer_url);
        if (peer_user != nullptr && strcmp(peer_user, user) == 0)
            return room;
    }
    return nullptr;
}

MsList *ua_chat_room_list_free(MsList *rooms)
{
    // The rooms are destroyed first, while the list nodes still lead to them.
    for (MsList *it = rooms; it != nullptr; it = it->next)
        ua_chat_room_destroy(static_cast<UaChatRoom *>(it->data));
    return ms_list_free(rooms);
}

} // extern "C"
