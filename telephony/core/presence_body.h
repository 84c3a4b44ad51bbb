// Presence bodies: the documents written in NOTIFY and PUBLISH (PIDF, XPIDF or the MS presence document)
// and the reading of a received NOTIFY body into a presence status. The style of the written bodies is
// one process-wide value, learned from the NOTIFY bodies we receive.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>

#include "sal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SalPresenceStyle : int
{
    SalPresenceStylePidf = 0,
    SalPresenceStyleXpidf = 1,
    SalPresenceStyleMs = 2
} SalPresenceStyle;

// Buffer sizes of the bodies: longer texts are cut.
enum
{
    SAL_PRESENCE_NOTIFY_BODY_SIZE = 1000,
    SAL_PRESENCE_PUBLISH_BODY_SIZE = 1024
};

// The public identifier of the XPIDF document type.
#define SAL_XPIDF_PUBLIC_ID "//IETF//DTD RFCxxxx XPIDF 1.0//EN"

// The process-wide style, PIDF at start. Safe from any thread.
SalPresenceStyle sal_presence_get_style(void);
void sal_presence_set_style(SalPresenceStyle style);

// "application/pidf+xml" for PIDF, "application/xpidf+xml" for the two others.
const char *sal_presence_content_type(SalPresenceStyle style);

// The MS presence schema URL ("http://" host "/2002/09/sip/presence").
const char *sal_presence_ms_schema_url(void);

// Writes the body of a status in a style into buf (size bytes, cut when longer, always ended by NUL);
// the entity is the From URI text. Characters with a meaning in XML in the entity are escaped. Gives the
// length written.
size_t sal_build_presence_body_style(SalPresenceStyle style, SalPresenceStatus status, const char *entity,
                                     char *buf, size_t size);
// The same in the current process-wide style.
size_t sal_build_presence_body(SalPresenceStatus status, const char *entity, char *buf, size_t size);

// Reads the status of a received NOTIFY body (len bytes, need not end with NUL): the first of the
// ordered substring tests that matches, 0 when none. Gives 0 and the status, or -1 (status untouched)
// when the body is no presence document: absent or empty, holding a NUL, without a "<presence" start
// tag, or not ending (before trailing blanks) with "</presence>". Such a body is a bad request.
int sal_presence_read_body(const char *body, size_t len, SalPresenceStatus *status);

// The style a received body asks for: XPIDF when it holds the XPIDF public identifier, MS when it holds
// the MS schema URL, else the current style.
SalPresenceStyle sal_presence_style_of_body(const char *body, size_t len);

// Learns the process-wide style from a received body (sal_presence_style_of_body).
void sal_presence_learn_style(const char *body, size_t len);

#ifdef __cplusplus
}
#endif
