// UaChatRoom: a conversation of text messages with one peer. The SIP core keeps its rooms in a list
// (never removed before shut-down) and matches an incoming message to a room by the peer's user name:
//   parse and clean the sender; when the core has no text listener, drop the message (a room would serve
//   nothing and every sender without user name would add one); else find the room with
//   ua_chat_room_list_find, create one for the sender when there is none, and call the listener with the
//   room, the sender and the text.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "ms_list.h"
#include "ua_address.h"

#ifdef __cplusplus
extern "C" {
#endif

struct UaCore; // the SIP core

typedef struct UaChatRoom
{
    struct UaCore *core;
    char *peer;          // the peer's address text
    UaAddress *peer_url; // the peer's address
    void *user_data;
} UaChatRoom;

// A room for the peer; takes the address and keeps its text.
UaChatRoom *ua_chat_room_new(struct UaCore *core, UaAddress *peer);
void ua_chat_room_destroy(UaChatRoom *room);
const char *ua_chat_room_get_peer(const UaChatRoom *room);
const UaAddress *ua_chat_room_get_peer_address(const UaChatRoom *room);
void ua_chat_room_set_user_data(UaChatRoom *room, void *user_data);
void *ua_chat_room_get_user_data(const UaChatRoom *room);

// The first room of the list whose peer has the sender's user name; both must have one.
UaChatRoom *ua_chat_room_list_find(const MsList *rooms, const UaAddress *sender);
// Destroys every room and the list; gives null.
MsList *ua_chat_room_list_free(MsList *rooms);

#ifdef __cplusplus
}
#endif
