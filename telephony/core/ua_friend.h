// UaFriend: a user whose presence we watch (our SUBSCRIBE) and who may watch ours (their SUBSCRIBE), with
// the subscribe policy we apply to them; friend N is kept in the configuration section "friend_N".
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "config_store.h"
#include "ms_list.h"
#include "sal.h"
#include "ua_address.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UaCore UaCore;

typedef enum UaSubscribePolicy : int
{
    UaSPWait = 0,
    UaSPDeny = 1,
    UaSPAccept = 2
} UaSubscribePolicy;

// The core's own status: the presence status numbers and 10 for pending.
typedef enum UaOnlineStatus : int
{
    UaStatusOffline = 0,
    UaStatusOnline = 1,
    UaStatusBusy = 2,
    UaStatusBeRightBack = 3,
    UaStatusAway = 4,
    UaStatusOnThePhone = 5,
    UaStatusOutToLunch = 6,
    UaStatusDoNotDisturb = 7,
    UaStatusMoved = 8,
    UaStatusAltService = 9,
    UaStatusPending = 10
} UaOnlineStatus;

// At most this many unknown users are kept as subscribers; further ones are declined. Each holds an
// incoming subscription of the SIP stack, and a softphone is watched by a handful of users, so 100 leaves
// room for any real use while outside SUBSCRIBEs from ever new addresses cannot grow the list without end.
enum
{
    UA_MAX_SUBSCRIBERS = 100
};

typedef struct UaFriend
{
    UaAddress *uri;
    SalOp *insub;
    SalOp *outsub;
    UaSubscribePolicy pol;
    UaOnlineStatus status;
    UaCore *lc;
    void *info; // extra information, freed with the friend (free())
    char *refkey;
    bool subscribe;
    bool subscribe_active;
    bool inc_subscribe_pending;
    bool commit;
} UaFriend;

// Policy 2 (accept), status 0, subscribe on.
UaFriend *ua_friend_new(void);
// Null (with "Cannot create friend for address [%s]") when the text is no address.
UaFriend *ua_friend_new_with_address(const char *addr);
// Copies the address without its parameters in place of the old one. 0, or -1 for a null address.
int ua_friend_set_addr(UaFriend *fr, const UaAddress *addr);
// Replaces the reference key (a null key clears it).
void ua_friend_set_ref_key_text(UaFriend *fr, const char *key);
// Releases both subscriptions and frees the friend.
void ua_friend_destroy(UaFriend *fr);

// "wait", "deny", "accept"; any other value logs "Invalid policy enum value." and gives "wait".
const char *ua_subscribe_policy_to_string(UaSubscribePolicy pol);
// The reverse; anything else is wait with "Unrecognized subscribe policy: %s".
UaSubscribePolicy ua_subscribe_policy_from_string(const char *text);

// The core's status as a presence status: 1 to 9 kept, anything else 0.
SalPresenceStatus ua_online_status_to_presence(int status);
// A received presence status as the friend's status: 1 to 7 kept, 8 for 8 and 9, anything else 0.
UaOnlineStatus ua_presence_to_online_status(int status);

// Friend N of the configuration, or null when there is no section "friend_N" or it has no "url".
UaFriend *ua_friend_new_from_config_store(const ConfigStore *config, int index);
// Writes friend N ("url", "pol", "subscribe" and "refkey" when set); a null friend removes the section.
void ua_friend_write_to_config_store(ConfigStore *config, const UaFriend *fr, int index);

// Lookups in a list of friends: by address (weak equality), by our subscription op, by theirs, and by
// address text (equal domains without case, user names both absent or equal without case).
UaFriend *ua_friend_list_find_by_address(const MsList *list, const UaAddress *addr);
UaFriend *ua_friend_list_find_by_outsub(const MsList *list, const SalOp *op);
UaFriend *ua_friend_list_find_by_insub(const MsList *list, const SalOp *op);
UaFriend *ua_friend_list_find_by_text(const MsList *list, const char *addr);

// ---- friends of a core ----
// Friend N of the core's configuration, or null; writing friend N of the core's configuration.
UaFriend *ua_friend_new_from_config(UaCore *core, int index);
void ua_friend_write_to_config(UaCore *core, const UaFriend *fr, int index);
// Replaces the reference key and rewrites the friends' configuration when the friend belongs to a core.
void ua_friend_set_ref_key(UaFriend *fr, const char *key);
// Writes friends 0 to n-1 and removes section n; nothing while the core starts up.
void ua_core_write_friends_config(UaCore *core);
// Appends a friend (the core owns it from then on); applied at once, or when the initial subscriptions go
// out for a friend added while the core starts up.
void ua_core_add_friend(UaCore *core, UaFriend *fr);
void ua_friend_done(UaFriend *fr);
void ua_friend_apply(UaFriend *fr, UaCore *core);
// Sends the status (UaOnlineStatus) to the friend when it subscribed to us.
void ua_friend_notify(UaFriend *fr, int status);
void ua_friend_close_subscriptions(UaFriend *fr);
UaFriend *ua_find_friend(UaCore *core, const char *addr);
// Applies the friends added while the core started up (their initial SUBSCRIBEs).
void ua_core_send_initial_subscribes(UaCore *core);
// Releases every friend and subscriber (their subscriptions are closed first by the caller).
void ua_core_free_friends(UaCore *core);

// ---- the SAL's presence events ----
// A new incoming SUBSCRIBE from `from`: always answered (202, or 401 for a refused subscriber).
void ua_subscription_new(UaCore *core, SalOp *op, const char *from);
void ua_subscription_closed(UaCore *core, SalOp *op);
void ua_notify_recv(UaCore *core, SalOp *op, SalSubscribeState state, SalPresenceStatus status);
// A user who is no friend subscribed to us (op accepted): kept in the subscribers list.
void ua_core_add_subscriber(UaCore *core, const char *subscriber, SalOp *op);

#ifdef __cplusplus
}
#endif
