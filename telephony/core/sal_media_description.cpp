// Reference counting of media descriptions.
#include <ortp/payloadtype.h>

#include <cstdlib>
#include <cstring>

#include "sal_media.h"

extern "C" {

// Counts the holders of a description in a plain int, so calls for the same description must not
// overlap. Whoever calls new or ref owes one unref.
SalMediaDescription *sal_media_description_new(void)
{
    SalMediaDescription *md = static_cast<SalMediaDescription *>(calloc(1, sizeof(SalMediaDescription)));
    if (md != nullptr)
        md->refcount = 1;
    return md;
}

SalMediaDescription *sal_media_description_ref(SalMediaDescription *md)
{
    if (md != nullptr)
        md->refcount++;
    return md;
}

static void free_payload(void *pt)
{
    payload_type_destroy(static_cast<PayloadType *>(pt));
}

void sal_media_description_unref(SalMediaDescription *md)
{
    if (md == nullptr)
        return;
    // After new and one ref the count is 2: the first unref stops here at 1, the second goes on to
    // free.
    if (--md->refcount > 0)
        return;
    for (auto &stream : md->streams) {
        ms_list_for_each(stream.payloads, free_payload);
        ms_list_free(stream.payloads);
        stream.payloads = nullptr;
    }
    free(md);
}

} // extern "C"
