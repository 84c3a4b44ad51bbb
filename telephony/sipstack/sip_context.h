// What every interface of the stack shares: numbering of new records, finding transactions, the branch
// renewal, retries with credentials, and the stack's own recovery work (default and automatic actions,
// refreshes, the resend of unacknowledged 200 OK answers).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "sip_event.h"

// Gives every new call, dialog, subscription and notification its id.
void sipstack_update(void);
// Tests: the value the id counter has now / gets.
int sipstack_id_counter(void);
void sipstack_set_id_counter(int value);
// The transaction of that id on the stack's transaction list, or -6.
int sipstack_transaction_find(int tid, osip_transaction_t **out);
int sipstack_renew_branch(osip_message_t *request);
// Retries a transaction's request with credentials; counter may be NULL. The new transaction replaces
// *trp for a PUBLISH (the old one goes to the transaction list). For publications (publication != 0)
// a 412 drops SIP-If-Match and a 423 takes Min-Expires.
int sipstack_retry_with_auth(osip_transaction_t **trp, int *counter, int publication);

void sipstack_retransmit_lost200ok(void);

// Sends a message straight to the transport of its top Via (no transaction); the caller keeps it.
int sipstack_send_direct(osip_message_t *msg);

// The send callback of the transaction layer.
int cb_snd_message(osip_transaction_t *tr, osip_message_t *msg, char *host, int port, int out_socket);
// The registration period from the Contacts of a 2xx that carry the registration's line.
int registration_expires_from_contacts(SipRegistration *reg, osip_transaction_t *tr, osip_message_t *answer);

// The registration rules, also used by the run loop.
int sipstack_registration_refresh_due(void);
