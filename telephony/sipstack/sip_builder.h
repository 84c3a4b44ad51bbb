// The request builder: every request the stack originates, with the system's header choices (the
// "brand" parameter on From and To outside dialogs, Via with rport and a random branch, CSeq 1 for
// REGISTER and 20 otherwise, Max-Forwards 70, Contact from the local or masquerade address,
// User-Agent), and the look-ups of a call's or dialog's transactions.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>

#include "sip_records.h"

// Each builder returns 0 and a new message in *out, or a negative code and no message.
int build_out_of_dialog_request(osip_message_t **out, const char *method, const char *to,
                                const char *transport, const char *from, const char *proxy);
int build_register_request(osip_message_t **out, SipRegistration *reg, const char *transport, const char *aor,
                           const char *registrar, const char *contact, int expires);
int build_publish_request(osip_message_t **out, const char *to, const char *from, const char *route);
int build_in_dialog_request(osip_message_t **out, const char *method, osip_dialog_t *dialog);
int build_bye_request(osip_message_t **out, osip_dialog_t *dialog);
int build_cancel_request(osip_message_t **out, osip_message_t *invite);

int add_via_header(osip_message_t *msg, const char *host);
int add_dialog_contact(osip_message_t *msg, osip_message_t *answer);
int fill_dialog_route_set(osip_dialog_t *dialog, osip_message_t *msg);
char *copy_brand_tag(const char *text);

unsigned new_random_branch_number(void);
void random_number_to_text(char *buf, size_t size);
char *new_random_call_id(void);
char *new_random_from_tag(void);
char *new_random_to_tag(void);

// The local address of the selected transport's family (at most 48 characters); "" when none.
void sip_local_address(char *buf, size_t size);
// Masquerade address and contact port of the selected transport ("" when unset).
void sip_masquerade(char *address, size_t address_size, char *port, size_t port_size);
bool sip_transport_is_ipv6(void);

// ---- transaction look-ups ----
const char *top_via_transport(const osip_message_t *msg);
osip_transaction_t *last_outgoing_invite(SipCall *call, SipDialog *dialog);
osip_transaction_t *last_incoming_invite(SipCall *call, SipDialog *dialog);
osip_transaction_t *last_invite(SipCall *call, SipDialog *dialog);
osip_transaction_t *last_outgoing_request(SipCall *call, SipDialog *dialog, const char *method);
osip_transaction_t *last_incoming_request(SipCall *call, SipDialog *dialog, const char *method);
osip_transaction_t *last_request(SipCall *call, SipDialog *dialog, const char *method);
int detach_transaction(osip_transaction_t *tr, SipCall *call);
// The first transaction of a list whose method is that name (case-insensitive), or NULL.
osip_transaction_t *first_with_method(osip_list_t *list, const char *method);
