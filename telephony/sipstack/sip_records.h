// The stack's records: calls, dialogs, registrations, outgoing and incoming subscriptions, publications,
// and the owners attached to every transaction the stack handles. Each list is doubly linked and held
// by g_sipstack, newest first. All operations run under the stack lock.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>
#include <sys/socket.h>

#include "sipstack.h"
#include "sipstack/sip_operations.h"

// Dialog states.
enum
{
    SIP_DIALOG_TRYING = 2,
    SIP_DIALOG_PROGRESS = 3, // 183
    SIP_DIALOG_RINGING = 4,  // 180
    SIP_DIALOG_ESTABLISHED = 5,
    SIP_DIALOG_REDIRECTED = 6,
    SIP_DIALOG_AUTH_REQUIRED = 7,
    SIP_DIALOG_CLIENT_ERROR = 8,
    SIP_DIALOG_SERVER_ERROR = 9,
    SIP_DIALOG_GLOBAL_FAILURE = 10,
    SIP_DIALOG_ENDED = 11
};

struct SipDialog
{
    int id;    // -1 until numbered
    int state; // SIP_DIALOG_*; 0 when made
    osip_dialog_t *dialog;
    // session timer
    int64_t session_start;
    int session_length;
    int refresher; // 1 this side refreshes, 0 the far side, -1 no timer
    // 200 OK resending
    int64_t resend_time;
    int resend_count;
    osip_message_t *stored_200ok; // owned
    osip_message_t *ack;          // owned: the ACK sent for the 2xx
    osip_list_t in_transactions;  // newest first
    osip_list_t out_transactions; // newest first
    int retry_count;
    int pending_cseq_offset;
    SipDialog *prev, *next;
};

struct SipCall
{
    int id; // -1 until numbered
    SipDialog *dialogs;
    osip_transaction_t *in_invite;  // the INVITE that the far end began the call with
    osip_transaction_t *out_invite; // our INVITE
    int retry_count;
    void *external_reference;
    int64_t expiry; // seconds; now + 180 s on each provisional answer
    SipCall *prev, *next;
};

struct SipRegistration
{
    int id;
    int period;
    char *aor; // owned texts
    char *registrar;
    char *contact;
    char line[16];
    char q[16];
    osip_transaction_t *last;
    int retry_count;
    struct sockaddr_storage registrar_addr; // remembered for the keep-alive
    socklen_t registrar_addr_len;
    SipRegistration *prev, *next;
};

struct SipSubscription
{
    int id; // 0 until numbered
    int state;
    int reason;
    int period;
    SipDialog *dialogs;
    int retry_count;
    osip_transaction_t *incoming; // searched with the other transactions
    osip_transaction_t *initial;  // our first SUBSCRIBE, later its retry
    SipSubscription *prev, *next;
};

struct SipNotification
{
    int id; // 0 until numbered
    int state;
    int reason;
    int64_t expiry; // seconds
    SipDialog *dialogs;
    osip_transaction_t *initial; // the first SUBSCRIBE
    osip_transaction_t *last;
    SipNotification *prev, *next;
};

struct SipPublication
{
    int id;
    int period;
    char aor[256];
    char etag[64];
    osip_transaction_t *last;
    int retry_count;
    SipPublication *prev, *next;
};

// What a transaction belongs to; each may be none.
struct TransactionOwners
{
    SipCall *call;
    SipDialog *dialog;
    SipSubscription *subscription;
    SipNotification *notification;
};

// ---- list helpers (newest first) ----
template <typename T> void sip_list_push(T *&head, T *item)
{
    item->prev = nullptr;
    item->next = head;
    if (head)
        head->prev = item;
    head = item;
}

template <typename T> void sip_list_unlink(T *&head, T *item)
{
    if (item->prev)
        item->prev->next = item->next;
    else if (head == item)
        head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    item->prev = item->next = nullptr;
}

// ---- owners ----
// Attaches a copy of the owners (replacing any earlier); 0 or -4.
int sip_owners_attach(osip_transaction_t *tr, SipCall *call, SipDialog *dialog, SipSubscription *subscription,
                      SipNotification *notification);
TransactionOwners *sip_owners(osip_transaction_t *tr);
// Puts the transaction at the head of the garbage list and drops its owners.
void sip_move_to_garbage(osip_transaction_t *tr);
// Removes tr from a transaction list; true when it was there.
bool sip_tr_list_remove(osip_list_t *list, osip_transaction_t *tr);

// ---- calls ----
SipCall *call_new(void);
int call_find(int id, SipCall **out); // 0, -2 or -6
void call_set_expiry(SipCall *call);
void detach_dialog_from_call(SipCall *call, SipDialog *dialog);
void call_free(SipCall *call);

// ---- dialogs ----
int dialog_new_server(SipDialog **out, osip_message_t *request, osip_message_t *answer);
int dialog_new_client(SipDialog **out, osip_message_t *answer_or_notify);
void dialog_free(SipDialog *dialog);
void set_dialog_state(SipDialog *dialog, int state);
int dialog_store_200ok(SipDialog *dialog, osip_message_t *answer);
int find_call_dialog(int did, SipCall **call, SipDialog **dialog);
int find_notification_dialog(int did, SipNotification **n, SipDialog **dialog);
int find_subscription_dialog(int did, SipSubscription **s, SipDialog **dialog);
// Frees every dialog of a list (each unlinked first).
void dialog_list_free(SipDialog *&head);

// ---- registrations ----
SipRegistration *registration_new(const char *aor, const char *registrar, const char *contact);
int registration_find(int rid, SipRegistration **out);
int registration_find_by_transaction(osip_transaction_t *tr, SipRegistration **out);
void registration_free(SipRegistration *reg);
// Tests: the next registration id is counter + 1.
void registration_set_id_counter(int value);

// ---- publications ----
SipPublication *publication_new(const char *aor, const char *expires);
int publication_find_by_tid(int tid, SipPublication **out);
int publication_find_by_aor(const char *aor, SipPublication **out);
int publication_find_by_transaction(osip_transaction_t *tr, osip_message_t *answer, SipPublication **out);
void publication_free(SipPublication *pub);

// ---- outgoing subscriptions ----
void subscription_free(SipSubscription *sub);

// ---- incoming subscriptions ----
int notification_new(SipNotification **out, osip_message_t *subscribe); // 0, -1 or -4
void notification_set_expiry(SipNotification *n, osip_message_t *request);
int notification_add_expires(SipNotification *n, osip_message_t *answer);
osip_transaction_t *notification_last_notify(SipNotification *n, SipDialog *dialog);
osip_transaction_t *notification_last_subscribe(SipNotification *n, SipDialog *dialog);
void notification_free(SipNotification *n);

// Makes everything of the stack seconds older at once: the birth and completion times of every
// transaction and the expiry, resend and session times of the records. Tests use it in place of waiting.
void sipstack_age_by(int64_t seconds);

// The transaction of that id among every record's transactions and the garbage list, or NULL.
osip_transaction_t *sipstack_find_transaction_any(int tid);
