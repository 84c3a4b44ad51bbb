/*
 * Checks that a chat room is found by the user name in a sender's address, on a list of two rooms
 * of which one has a peer without a user name.
 */
#include <gtest/gtest.h>

#include "ua_chat_room.h"

TEST(UaChatRoom, RoomsMatchByThePeersUserName)
{
    MsList *rooms = nullptr;
    UaChatRoom *alice = ua_chat_room_new(nullptr, ua_address_new("\"Alice\" <sip:alice@x>"));
    // This room stands first in the list, so a search that took two absent names as equal would
    // return it for the sender "sip:x".
    UaChatRoom *host_only = ua_chat_room_new(nullptr, ua_address_new("sip:x"));
    rooms = ms_list_append(ms_list_append(rooms, host_only), alice);
    EXPECT_STREQ(ua_chat_room_get_peer(alice), "\"Alice\" <sip:alice@x>");
    // The address gives no port, so the SIP default is reported.
    EXPECT_EQ(ua_address_get_port_int(ua_chat_room_get_peer_address(alice)), 5060);

    const struct
    {
        const char *sender;
        UaChatRoom *room;
    } cases[] = {
        {"sip:alice@x", alice},
        {"<sip:alice@elsewhere:5070>;tag=1", alice}, // only the user name counts
        {"sip:bob@x", nullptr},
        {"sip:x", nullptr}, // a sender without user name never matches a room
    };
    for (const auto &c : cases) {
        UaAddress *sender = ua_address_new(c.sender);
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(ua_chat_room_list_find(rooms, sender), c.room) << c.sender;
        ua_address_destroy(sender);
    }
    int marker = 0;
    ua_chat_room_set_user_data(alice, &marker);
    EXPECT_EQ(ua_chat_room_get_user_data(alice), &marker);
    EXPECT_EQ(ua_chat_room_list_free(rooms), nullptr);
}
