// Placeholder bodies of the entry points declared in sipstack_hooks.h, so that the stack starts, listens
// and runs before the records, transaction, dispatch, event, credential and release modules exist. Each
// is weak: a real definition elsewhere in the library replaces it. Remove a placeholder when its module
// lands.
#include "sipstack_hooks.h"

#define SIPSTACK_PLACEHOLDER __attribute__((weak))

SIPSTACK_PLACEHOLDER int register_transaction_callbacks(osip_t *) { return 0; }
SIPSTACK_PLACEHOLDER int sipstack_event_queue_create(void) { return 0; }
SIPSTACK_PLACEHOLDER void sipstack_event_queue_free(void) {}
SIPSTACK_PLACEHOLDER int handle_incoming_message(const char *, size_t, int, const char *, int) { return -5; }
SIPSTACK_PLACEHOLDER int sipstack_registration_refresh_due(void) { return 0; }
SIPSTACK_PLACEHOLDER void sipstack_release_step(void) {}
SIPSTACK_PLACEHOLDER void sipstack_for_each_registrar(SipRegistrarVisitor, void *) {}
SIPSTACK_PLACEHOLDER void sipstack_remember_registrar(osip_transaction_t *, const struct sockaddr *, socklen_t) {}
SIPSTACK_PLACEHOLDER void sipstack_mark_registrations_expired(void) {}
SIPSTACK_PLACEHOLDER void sipstack_free_records(void) {}
SIPSTACK_PLACEHOLDER int sipstack_clear_authentication_info(void) { return 0; }
SIPSTACK_PLACEHOLDER void nonce_table_clear(void) {}
SIPSTACK_PLACEHOLDER void sipstack_transaction_free_owners(osip_transaction_t *) {}
