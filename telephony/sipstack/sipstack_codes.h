// Return codes shared by every function of the SIP stack: 0 (or a new id) on success, negative otherwise.
#pragma once

enum SipStackCode
{
    SIPSTACK_OK = 0,
    SIPSTACK_FAILED = -1,       // failure, or a retry limit reached
    SIPSTACK_BADARG = -2,       // bad argument
    SIPSTACK_WRONGSTATE = -3,   // a previous transaction still runs, an answer was already sent, ...
    SIPSTACK_NOMEM = -4,        // out of storage
    SIPSTACK_MISSING = -5,      // a needed header or value is missing
    SIPSTACK_NOTFOUND = -6,     // not found
    SIPSTACK_NOTRANSPORT = -10, // no transport or no local address
    SIPSTACK_UNRESOLVED = -12,  // a host cannot be resolved
    SIPSTACK_WAITFAILED = -2000 // run loop only: the wait failed
};

// Address families and protocols as the stack's callers pass them (socket-level values differ on POSIX).
enum
{
    SIPSTACK_FAMILY_IPV4 = 2,
    SIPSTACK_FAMILY_IPV6 = 23,
    SIPSTACK_PROTO_TCP = 6,
    SIPSTACK_PROTO_UDP = 17
};
