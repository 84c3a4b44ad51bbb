// Media description helpers of the SDP module: comparison and direction tests.
#include "sal_media.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Two payloads match on type, clock rate, channel count and MIME name; other fields play no part
// in the result.
static int payload_equals(const PayloadType *a, const PayloadType *b)
{
    if (a->type != b->type || a->clock_rate != b->clock_rate || a->channels != b->channels)
        return 0;
    // With a name missing, the pointers themselves are compared: two missing names match, one
    // missing name does not. This also keeps null away from strcmp.
    if (!a->mime_type || !b->mime_type)
        return a->mime_type == b->mime_type;
    return strcmp(a->mime_type, b->mime_type) == 0;
}

// Compares position by position, so the same payloads in another order count as different.
static int payload_list_equals(const MsList *a, const MsList *b)
{
    for (; a && b; a = a->next, b = b->next) {
        if (!payload_equals((const PayloadType *)a->data, (const PayloadType *)b->data))
            return 0;
    }
    // The loop stops at the end of the shorter list. Both must have ended, otherwise a list would
    // equal a longer one that begins with it.
    return a == NULL && b == NULL;
}

// Addresses are compared as text, so two spellings of one address make the streams differ.
static int stream_equals(const SalStreamDescription *a, const SalStreamDescription *b)
{
    return a->proto == b->proto && a->type == b->type && strcmp(a->addr, b->addr) == 0 &&
           a->port == b->port && payload_list_equals(a->payloads, b->payloads) &&
           a->bandwidth == b->bandwidth && a->ptime == b->ptime && a->dir == b->dir;
}

bool sal_media_description_equals(const SalMediaDescription *a, const SalMediaDescription *b)
{
    if (strcmp(a->addr, b->addr) != 0 || a->nstreams != b->nstreams || a->bandwidth != b->bandwidth)
        return 0;
    // The counts are already known to be equal, so a's count serves both. The cap keeps the index
    // inside the array if the count exceeds it.
    for (int i = 0; i < a->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        if (!stream_equals(&a->streams[i], &b->streams[i]))
            return 0;
    }
    return 1;
}

// A stream counts as present only with a non-zero port, so a description without streams is empty
// too.
bool sal_media_description_empty(const SalMediaDescription *md)
{
    for (int i = 0; i < md->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        if (md->streams[i].port != 0)
            return 0;
    }
    return 1;
}

// Gives the first match as a pointer into md, not a copy: changes through it alter the
// description, and it must not be freed.
SalStreamDescription *sal_media_description_find_stream(SalMediaDescription *md, SalMediaProto proto,
                                                        SalStreamType type)
{
    for (int i = 0; i < md->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        SalStreamDescription *ss = &md->streams[i];
        if (ss->proto == proto && ss->type == type)
            return ss;
    }
    return NULL;
}

void sal_media_description_set_dir(SalMediaDescription *md, SalStreamDir dir)
{
    for (int i = 0; i < md->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++)
        md->streams[i].dir = dir;
}

static int is_null_address(const char *addr)
{
    return strcmp(addr, "0.0.0.0") == 0 || strcmp(addr, "::0") == 0;
}

// Whether one stream has a direction; a send-and-receive stream on a null address (old-style hold) also
// counts as send-only.
static int stream_has_dir(const SalMediaDescription *md, const SalStreamDescription *ss, SalStreamDir dir)
{
    if (ss->dir == dir)
        return 1;
    // A null address on the description covers each of its send-and-receive streams, whatever the
    // stream's own address.
    return dir == SAL_STREAM_SENDONLY && ss->dir == SAL_STREAM_SENDRECV &&
           (is_null_address(md->addr) || is_null_address(ss->addr));
}

static int some_stream_has(const SalMediaDescription *md, SalStreamDir dir)
{
    for (int i = 0; i < md->nstreams && i < SAL_MEDIA_DESCRIPTION_MAX_STREAMS; i++) {
        if (stream_has_dir(md, &md->streams[i], dir))
            return 1;
    }
    return 0;
}

// Answers for the description as a whole. Send-and-receive needs one such stream; the other
// directions are decided by which streams are absent. One send-only and one inactive stream give
// true for SAL_STREAM_SENDONLY and false for SAL_STREAM_RECVONLY and SAL_STREAM_INACTIVE.
bool sal_media_description_has_dir(const SalMediaDescription *md, SalStreamDir dir)
{
    switch (dir) {
    case SAL_STREAM_SENDRECV:
        return some_stream_has(md, SAL_STREAM_SENDRECV);
    case SAL_STREAM_SENDONLY:
        return !some_stream_has(md, SAL_STREAM_RECVONLY) && !some_stream_has(md, SAL_STREAM_SENDRECV);
    case SAL_STREAM_RECVONLY:
        return !some_stream_has(md, SAL_STREAM_SENDONLY) && !some_stream_has(md, SAL_STREAM_SENDRECV);
    case SAL_STREAM_INACTIVE:
        if (some_stream_has(md, SAL_STREAM_SENDONLY))
            return 0;
        return !some_stream_has(md, SAL_STREAM_SENDRECV) && !some_stream_has(md, SAL_STREAM_RECVONLY);
    default:
        return 0;
    }
}
