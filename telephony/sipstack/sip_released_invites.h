// The INVITEs of calls this phone placed and has released, kept for as long as a 2xx can still come for
// them (64 x T1 after the release), so that a late answer is acknowledged and its dialog ended with BYE.
// Called under the stack lock.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

#include "sipstack_osip.h"

// At most this many are kept; a new one pushes out the oldest.
constexpr int kReleasedInviteCapacity = 16;

// Keeps a copy of the INVITE (without its body): its Call-ID, tags, CSeq, Route and credentials.
void released_invite_remember(const osip_message_t *invite);
// The kept INVITE that this 2xx answers (same Call-ID, From tag and CSeq number), or NULL.
const osip_message_t *released_invite_find(const osip_message_t *response);
// How many are kept now (expired ones are dropped first).
int released_invites_count(void);
// Tests: moves every release time back by that many seconds.
void released_invites_age_by(int64_t seconds);
void released_invites_clear(void);
