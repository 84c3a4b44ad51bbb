// Entry points of the records, transaction, dispatch, event, credential and release modules that the
// start/stop, run loop and transports call; each module defines its own.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>
#include <sys/socket.h>

#include "sipstack_osip.h"

// Start: register the transaction callbacks with the layer (0 or the layer's code).
int register_transaction_callbacks(osip_t *osip);
// Start / stop of the event queue: 0 or -4; free drains and frees every event left.
int sipstack_event_queue_create(void);
void sipstack_event_queue_free(void);

// Every received SIP text (UDP after unscrambling, TCP after framing), on the SIP thread, without the
// stack lock held. 0 when taken, negative when dropped.
int handle_incoming_message(const char *text, size_t len, int sock, const char *host, int port);

// Run loop, under the stack lock: 1 when a registration (id >= 1, with a last transaction and a
// non-zero period) has had its last transaction for longer than period - period/10 seconds.
int sipstack_registration_refresh_due(void);
// Run loop, under the stack lock, after the transaction steps: release_ended_calls,
// release_ended_registrations, release_ended_publications, release_ended_subscriptions,
// release_notification_transactions, in that order.
void sipstack_release_step(void);

// UDP keep-alive, under the stack lock: calls fn for every registration (in list order) that remembers
// its registrar's address.
typedef void (*SipRegistrarVisitor)(void *ctx, const char *aor, const struct sockaddr *addr, socklen_t len);
void sipstack_for_each_registrar(SipRegistrarVisitor fn, void *ctx);
// UDP send of a REGISTER while the keep-alive is on: the registration whose last transaction is tr
// remembers the registrar's address.
void sipstack_remember_registrar(osip_transaction_t *tr, const struct sockaddr *addr, socklen_t len);
// TCP connection lost: every registration becomes due for refresh and the SIP thread is woken.
void sipstack_mark_registrations_expired(void);

// Stop: frees every call, subscription, notification, registration and publication (each unlinked
// first), the credentials, and the stored challenges of the nonce table.
void sipstack_free_records(void);
int sipstack_clear_authentication_info(void);
void nonce_table_clear(void);
// Frees the stack data (TransactionOwners) attached to a transaction, and detaches it.
void sipstack_transaction_free_owners(osip_transaction_t *tr);
