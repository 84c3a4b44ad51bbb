// The core's friends and subscribers: adding and applying friends, our SUBSCRIBEs to them, the NOTIFYs of
// our status to those who subscribed to us, and the SAL's presence events (new and closed incoming
// subscriptions, received presence NOTIFYs).
#include <stdio.h>
#include <stdlib.h>

#include "ua_core_internal.h"
#include "ua_friend.h"
#include "ua_log.h"

// Tracks presence in both directions with two lists: core->friends, and core->subscribers for
// others who subscribed to us. A friend's insub is the operation on which we NOTIFY, its outsub
// the one on which we SUBSCRIBE, and SAL events are matched to an entry by these pointers or by
// address. A new or changed friend passes through ua_friend_apply, which saves the list, answers a
// pending subscription and sends our SUBSCRIBE. Friends added during start-up are only marked, and
// ua_core_send_initial_subscribes applies them later.
static char *friend_text(const UaFriend *fr)
{
    return fr && fr->uri ? ua_address_as_string(fr->uri) : NULL;
}

UaFriend *ua_friend_new_from_config(UaCore *core, int index)
{
    return ua_friend_new_from_config_store(core->config, index);
}

void ua_friend_write_to_config(UaCore *core, const UaFriend *fr, int index)
{
    ua_friend_write_to_config_store(core->config, fr, index);
}

void ua_friend_set_ref_key(UaFriend *fr, const char *key)
{
    ua_friend_set_ref_key_text(fr, key);
    if (fr->lc)
        ua_core_write_friends_config(fr->lc);
}

void ua_core_write_friends_config(UaCore *core)
{
    // A list still being filled during start-up is not written over the stored one.
    if (core->state == UA_GLOBAL_STARTUP)
        return;
    int i = 0;
    for (MsList *it = core->friends; it; it = it->next, i++)
        ua_friend_write_to_config(core, (const UaFriend *)it->data, i);
    // The index after the last friend is passed with null: three friends take 0 to 2 and null goes
    // to 3.
    ua_friend_write_to_config(core, NULL, i);
}

void ua_core_add_friend(UaCore *core, UaFriend *fr)
{
    // A friend is taken only with an address, without a core and not already listed; a refused one
    // stays with the caller.
    if (fr->lc != NULL) {
        ua_error("assert lf->lc==NULLfailed");
        return;
    }
    if (fr->uri == NULL) {
        ua_error("assert lf->uri!=NULLfailed");
        return;
    }
    if (ms_list_find(core->friends, fr)) {
        char *text = friend_text(fr);
        ua_warning("Friend %s already in list, ignored.", text ? text : "unknown");
        free(text);
        return;
    }
    // A subscriber made a friend leaves the subscribers: one list owns it.
    if (ms_list_find(core->subscribers, fr))
        core->subscribers = ms_list_remove(core->subscribers, fr);
    core->friends = ms_list_append(core->friends, fr);
    if (core->state == UA_GLOBAL_STARTUP) {
        // Adding a friend during start-up sends no NOTIFY or SUBSCRIBE; commit marks it for
        // ua_core_send_initial_subscribes.
        fr->commit = true;
    } else {
        ua_friend_apply(fr, core);
    }
}

void ua_friend_done(UaFriend *fr)
{
    if (fr == NULL) {
        ua_error("assert fr!=NULLfailed");
        return;
    }
    if (fr->lc)
        ua_friend_apply(fr, fr->lc);
}

void ua_friend_notify(UaFriend *fr, int status)
{
    char *text = friend_text(fr);
    ua_message("Want to notify %s, insub=%p", text ? text : "", (void *)fr->insub);
    free(text);
    // Without an incoming subscription there is nobody to tell, so the call just logs.
    if (fr->insub)
        sal_notify_presence(fr->insub, ua_online_status_to_presence(status), NULL);
}

// Our SUBSCRIBE to the friend, through the account that serves its address when there is one.
static void friend_subscribe(UaFriend *fr)
{
    UaCore *core = fr->lc;
    const char *from = NULL;
    const char *route = NULL;
    const char *contact = NULL;
    UaProxyConfig *cfg = ua_core_lookup_known_proxy(core, fr->uri);
    // A matching account supplies the route, the identity and, if its operation has one, the
    // contact. Otherwise route and contact stay null and the primary contact is the sender.
    if (cfg) {
        route = cfg->reg_route;
        from = cfg->reg_identity;
        if (cfg->op && sal_op_get_contact(cfg->op)) {
            contact = sal_op_get_contact(cfg->op);
            ua_message("Contact for subscribe has been fixed using proxy to %s", contact);
        }
    } else {
        from = ua_core_get_primary_contact(core);
    }
    // A renewed subscription keeps the last known status, while a first one starts as offline
    // until a NOTIFY arrives.
    if (fr->outsub) {
        sal_op_release(fr->outsub);
        fr->outsub = NULL;
    } else {
        fr->status = UaStatusOffline;
    }
    fr->outsub = sal_op_new(core->sal);
    sal_op_set_route(fr->outsub, route);
    sal_op_set_contact(fr->outsub, contact);
    char *to = friend_text(fr);
    sal_subscribe_presence(fr->outsub, from, to);
    free(to);
    fr->subscribe_active = true;
}

void ua_friend_apply(UaFriend *fr, UaCore *core)
{
    if (fr->uri == NULL) {
        ua_warning("No sip url defined.");
        return;
    }
    // Set before the rest because friend_subscribe takes the core from fr->lc.
    fr->lc = core;
    ua_core_write_friends_config(core);
    // The flag makes this a single answer: a later apply finds it false and sends no NOTIFY from
    // here. Under the wait and deny policies the subscriber is told pending or offline instead of
    // our real status.
    if (fr->inc_subscribe_pending) {
        switch (fr->pol) {
        case UaSPWait:
            ua_friend_notify(fr, UaStatusPending);
            break;
        case UaSPAccept:
            ua_friend_notify(fr, core->presence_status);
            break;
        case UaSPDeny:
            ua_friend_notify(fr, UaStatusOffline);
            break;
        }
        fr->inc_subscribe_pending = false;
    }
    // subscribe_active prevents a second SUBSCRIBE when the friend is applied again;
    // ua_notify_recv clears it once the subscription is terminated.
    if (fr->subscribe && !fr->subscribe_active) {
        ua_message("Sending a new SUBSCRIBE");
        friend_subscribe(fr);
    }
    ua_message("ua_friend_apply() done.");
    core->bl_refresh = 1;
    fr->commit = false;
}

void ua_friend_close_subscriptions(UaFriend *fr)
{
    if (fr->outsub) {
        // The operations stay attached here: ua_notify_recv releases outsub on a terminated
        // NOTIFY, and ua_subscription_closed releases insub when the SAL reports it closed.
        sal_unsubscribe(fr->outsub);
        fr->subscribe_active = false;
    }
    if (fr->insub)
        sal_notify_close(fr->insub);
}

UaFriend *ua_find_friend(UaCore *core, const char *addr)
{
    return ua_friend_list_find_by_text(core->friends, addr);
}

void ua_core_notify_all_friends(UaCore *core, int status)
{
    ua_message("Notifying all friends that we are in status %i", status);
    for (MsList *it = core->friends; it; it = it->next) {
        UaFriend *fr = (UaFriend *)it->data;
        if (fr->insub)
            ua_friend_notify(fr, status);
    }
    // Accepted subscribers watch our status too.
    for (MsList *it = core->subscribers; it; it = it->next) {
        UaFriend *fr = (UaFriend *)it->data;
        // A subscriber that is waiting or denied does not learn our status.
        if (fr->insub && fr->pol == UaSPAccept)
            ua_friend_notify(fr, status);
    }
}

void ua_core_send_initial_subscribes(UaCore *core)
{
    for (MsList *it = core->friends; it; it = it->next) {
        UaFriend *fr = (UaFriend *)it->data;
        if (fr->commit)
            ua_friend_apply(fr, core);
    }
}

static void destroy_friend(void *fr)
{
    ua_friend_destroy((UaFriend *)fr);
}

void ua_core_free_friends(UaCore *core)
{
    // Entries are destroyed before the nodes that lead to them. Since ua_core_add_friend takes a
    // subscriber out of its old list, the second pass does not meet it again.
    ms_list_for_each(core->friends, destroy_friend);
    core->friends = ms_list_free(core->friends);
    ms_list_for_each(core->subscribers, destroy_friend);
    core->subscribers = ms_list_free(core->subscribers);
}

// ---- incoming subscriptions ----
static void decline_and_release(SalOp *op)
{
    sal_subscribe_decline(op);
    sal_op_release(op);
}

// The op becomes the friend's incoming subscription; a previous one is let go.
static void take_insub(UaFriend *fr, SalOp *op)
{
    // If the same operation comes again it is not released, because it is the one stored below.
    if (fr->insub && fr->insub != op)
        sal_op_release(fr->insub);
    fr->insub = op;
}

void ua_core_add_subscriber(UaCore *core, const char *subscriber, SalOp *op)
{
    UaFriend *fr = ua_friend_new_with_address(subscriber);
    if (fr == NULL)
        return;
    fr->insub = op;
    fr->pol = UaSPAccept;
    fr->inc_subscribe_pending = true;
    // Listed before the listener is called, so that the listener may pass it to
    // ua_core_add_friend, which takes it out of the subscribers. The policy is accept unless the
    // listener changes it.
    core->subscribers = ms_list_append(core->subscribers, fr);
    if (core->vtable.new_unknown_subscriber)
        core->vtable.new_unknown_subscriber(core, fr, subscriber);
    // A subscription that was accepted gets its first NOTIFY at once, unless the listener made the
    // subscriber a friend (applying the friend sent it).
    if (ms_list_find(core->subscribers, fr) && fr->inc_subscribe_pending) {
        ua_friend_notify(fr, core->presence_status);
        fr->inc_subscribe_pending = false;
    }
}

void ua_subscription_new(UaCore *core, SalOp *op, const char *from)
{
    UaAddress *uri = from ? ua_address_new(from) : NULL;
    if (uri == NULL) {
        ua_warning("Subscription from an unreadable address [%s] declined.", from ? from : "null");
        decline_and_release(op);
        return;
    }
    ua_address_clean(uri);
    char *text = ua_address_as_string(uri);
    ua_message("Receiving new subscription from %s.", from);
    UaProxyConfig *cfg = ua_core_lookup_known_proxy(core, uri);
    if (cfg && cfg->op && sal_op_get_contact(cfg->op)) {
        sal_op_set_contact(op, sal_op_get_contact(cfg->op));
        ua_message("Contact for next subscribe answer has been fixed using proxy to %s",
                   sal_op_get_contact(op));
    }
    UaFriend *fr = ua_friend_list_find_by_address(core->friends, uri);
    if (fr) {
        // The order matters: the operation is attached, flagged and accepted before
        // ua_friend_done, whose apply sends the NOTIFY that fits the friend's policy over insub.
        take_insub(fr, op);
        fr->inc_subscribe_pending = true;
        sal_subscribe_accept(op);
        ua_friend_done(fr);
    } else if ((fr = ua_friend_list_find_by_address(core->subscribers, uri)) == NULL) {
        // With UA_MAX_SUBSCRIBERS entries the next unknown address is refused; with one fewer it
        // is still let in.
        if (ms_list_size(core->subscribers) >= UA_MAX_SUBSCRIBERS) {
            ua_warning("Already %i subscribers: subscription from %s declined.", UA_MAX_SUBSCRIBERS, text);
            decline_and_release(op);
        } else {
            sal_subscribe_accept(op);
            ua_core_add_subscriber(core, text, op);
        }
    } else if (fr->pol == UaSPDeny) {
        // ua_subscription_closed leaves a denied subscriber in the list, which is how the earlier
        // refusal is known here.
        ua_message("Rejecting %s because we already rejected it once.", from);
        decline_and_release(op);
    } else {
        ua_message("New subscriber found in friend list, in %s state.",
                   ua_subscribe_policy_to_string(fr->pol));
        // The new subscription replaces the old one and is answered like the first.
        take_insub(fr, op);
        sal_subscribe_accept(op);
        ua_friend_notify(fr, fr->pol == UaSPAccept ? core->presence_status : UaStatusPending);
        fr->inc_subscribe_pending = false;
    }
    // The listener called in ua_core_add_subscriber received this text as its argument, so it may
    // use it only during that call.
    free(text);
    ua_address_destroy(uri);
}

void ua_subscription_closed(UaCore *core, SalOp *op)
{
    UaFriend *fr = ua_friend_list_find_by_insub(core->friends, op);
    bool subscriber = false;
    if (fr == NULL && (fr = ua_friend_list_find_by_insub(core->subscribers, op)) != NULL)
        subscriber = true;
    // The sender is read from the operation for the log, hence before the release.
    if (fr == NULL)
        ua_warning("Receiving unsuscribe for unknown in-subscribtion from %s", sal_op_get_from(op));
    sal_op_release(op);
    if (fr == NULL)
        return;
    fr->insub = NULL;
    // An accepted subscriber that left frees its place; a refusal chosen by the application is kept.
    if (subscriber && fr->pol == UaSPAccept) {
        core->subscribers = ms_list_remove(core->subscribers, fr);
        ua_friend_destroy(fr);
    }
}

void ua_notify_recv(UaCore *core, SalOp *op, SalSubscribeState state, SalPresenceStatus status)
{
    UaFriend *fr = ua_friend_list_find_by_outsub(core->friends, op);
    if (fr) {
        fr->status = ua_presence_to_online_status(status);
        fr->subscribe_active = true;
        if (core->vtable.notify_presence_recv)
            core->vtable.notify_presence_recv(core, fr);
    } else {
        ua_message("But this person is not part of our friend list, so we don't care.");
    }
    if (state == SalSubscribeTerminated) {
        // A terminated subscription is released even if no friend matched. Clearing outsub and
        // subscribe_active lets the next ua_friend_apply subscribe afresh.
        sal_op_release(op);
        if (fr) {
            fr->outsub = NULL;
            fr->subscribe_active = false;
        }
    }
}
