/*
 * Tracks descriptors in an fd_set with a count of distinct members, rejecting out-of-range ones
 * and additions beyond the limit, while re-adding a member succeeds even when full.
 */
#include "sipstack_transport.h"

void sip_fdset_zero(SipFdSet *s)
{
    FD_ZERO(&s->set);
    s->count = 0;
}

int sip_fdset_add(SipFdSet *s, int fd, int *highest)
{
    if (!s || fd < 0 || fd >= FD_SETSIZE)
        return -1;
    if (FD_ISSET(fd, &s->set))
        return 0;
    if (s->count >= SIPSTACK_FDSET_MAX)
        return -1;
    FD_SET(fd, &s->set);
    s->count++;
    if (highest && fd > *highest)
        *highest = fd;
    return 0;
}

int sip_fdset_has(const SipFdSet *s, int fd)
{
    if (!s || fd < 0 || fd >= FD_SETSIZE)
        return 0;
    return FD_ISSET(fd, &s->set) ? 1 : 0;
}
