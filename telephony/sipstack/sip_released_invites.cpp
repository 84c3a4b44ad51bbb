// The INVITEs of released outgoing calls, for the 2xx answers that come after the release.
#include "sip_released_invites.h"

#include <string.h>

#include "sip_osip_util.h"

namespace {

struct ReleasedInvite
{
    SipMessagePtr invite;
    int64_t released_at = 0;
};

ReleasedInvite g_released[kReleasedInviteCapacity];

// Whole seconds, rounded up: a 2xx can come until the INVITE's own transaction would have timed out.
int64_t lifetime_s()
{
    return (64 * int64_t(sipstack_t1_ms()) + 999) / 1000;
}

void forget_expired()
{
    int64_t now = sipstack_time_s();
    for (ReleasedInvite &r : g_released)
        if (r.invite && now - r.released_at > lifetime_s())
            r.invite.reset();
}

bool same_text(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

} // namespace

void released_invite_remember(const osip_message_t *invite)
{
    if (!invite || !invite->call_id || !sip_from_tag(invite) || sip_cseq_number(invite) < 0)
        return;
    forget_expired();
    ReleasedInvite *slot = &g_released[0];
    for (ReleasedInvite &r : g_released) {
        if (!r.invite) {
            slot = &r;
            break;
        }
        if (r.released_at < slot->released_at)
            slot = &r;
    }
    SipMessagePtr copy = sip_message_clone(invite);
    if (!copy)
        return;
    // The ACK and the BYE carry no body: the offer is not kept.
    osip_list_special_free(&copy->bodies, reinterpret_cast<void (*)(void *)>(osip_body_free));
    slot->invite = std::move(copy);
    slot->released_at = sipstack_time_s();
}

const osip_message_t *released_invite_find(const osip_message_t *response)
{
    forget_expired();
    int cseq = sip_cseq_number(response);
    for (ReleasedInvite &r : g_released)
        if (r.invite && sip_call_id_equal(r.invite.get(), response) &&
            same_text(sip_from_tag(r.invite.get()), sip_from_tag(response)) &&
            sip_cseq_number(r.invite.get()) == cseq)
            return r.invite.get();
    return nullptr;
}

int released_invites_count(void)
{
    forget_expired();
    int n = 0;
    for (ReleasedInvite &r : g_released)
        n += r.invite ? 1 : 0;
    return n;
}

void released_invites_age_by(int64_t seconds)
{
    for (ReleasedInvite &r : g_released)
        r.released_at -= seconds;
}

void released_invites_clear(void)
{
    for (ReleasedInvite &r : g_released)
        r.invite.reset();
}
