// The core's credentials (finding them for a challenge, adding them and feeding the operations that wait
// for them) and its chat rooms.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ua_core_internal.h"
#include "ua_log.h"

static void write_all_auth_info(UaCore *core)
{
    if (core->state == UA_GLOBAL_STARTUP || !core->config)
        return;
    ua_auth_info_write_all(core->config, core->auth_info);
}

const UaAuthInfo *ua_core_find_auth_info(UaCore *core, const char *realm, const char *username)
{
    return ua_auth_info_list_find(core->auth_info, realm, username);
}

void ua_auth_info_count_use(UaAuthInfo *info, SalOp *op, int64_t now)
{
    info->usecount++;
    info->last_use_time = now;
    op->auth_uses++;
    op->auth_last_use = now;
}

void ua_core_add_auth_info(UaCore *core, const UaAuthInfo *info)
{
    core->auth_info = ua_auth_info_list_add(core->auth_info, info);
    if (!core->sal)
        return;
    // Operations that wait for credentials get them now when these match their challenge.
    MsList *pending = sal_get_pending_auths(core->sal);
    for (MsList *it = pending; it; it = it->next) {
        SalOp *op = (SalOp *)it->data;
        const char *realm = NULL, *username = NULL;
        if (sal_op_get_auth_requested(op, &realm, &username) != 0)
            continue;
        UaAuthInfo *ai = ua_auth_info_list_find(core->auth_info, realm, username);
        if (!ai)
            continue;
        SalAuthInfo *sai = ua_auth_info_to_sal(ai);
        sal_op_authenticate(op, sai);
        sal_auth_info_delete(sai);
        ua_auth_info_count_use(ai, op, ua_core_now());
    }
    ms_list_free(pending);
    write_all_auth_info(core);
}

void ua_core_clear_all_auth_info(UaCore *core)
{
    core->auth_info = ua_auth_info_list_free(core->auth_info);
    write_all_auth_info(core);
}

UaChatRoom *ua_core_create_chat_room(UaCore *core, const char *to)
{
    UaAddress *peer = ua_core_interpret_url(core, to);
    if (!peer)
        return NULL;
    UaChatRoom *room = ua_chat_room_new(core, peer);
    core->chatrooms = ms_list_append(core->chatrooms, room);
    return room;
}

void ua_core_message_received(UaCore *core, const char *from, const char *text)
{
    // Without a text listener a room would serve nothing, and a sender without user name would add a new
    // one with each message: the message is dropped.
    if (!core->vtable.text_received)
        return;
    UaAddress *sender = ua_address_new(from);
    if (!sender)
        return;
    ua_address_clean(sender);
    UaChatRoom *room = ua_chat_room_list_find(core->chatrooms, sender);
    if (!room) {
        room = ua_chat_room_new(core, ua_address_clone(sender));
        core->chatrooms = ms_list_append(core->chatrooms, room);
    }
    core->vtable.text_received(core, room, sender, text);
    ua_address_destroy(sender);
}
