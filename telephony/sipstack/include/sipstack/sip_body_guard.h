// A check of a SIP text before libosip2 parses it. libosip2 (5.3.0) keeps only the last Content-Type of
// a MIME part and loses the earlier ones without freeing them: a multipart body whose part repeats its
// Content-Type header leaks on every parse. Such a text is refused before the parse.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>

// Nonzero when `text` (a SIP message or fragment of `len` bytes, not necessarily ended by a zero) has a
// multipart body, read as libosip2 reads it, in which one part names its Content-Type more than once.
// The message's Content-Type is its "Content-Type" or "c" header (any case); its "boundary" parameter
// separates the parts ("--" and the boundary at the start of a line); a part's headers run up to its
// first empty line, and any name beginning with "Content-Type", or the compact "c", counts. Every other
// text, multipart or not, gives 0.
int sip_body_repeats_part_content_type(const char *text, size_t len);
