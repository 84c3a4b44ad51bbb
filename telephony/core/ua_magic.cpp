/*
 * Recognises a call record by the magic number in its first int.
 */
#include "ua_magic.h"

#include <cstring>

extern "C" void *is_a_ua_call(void *pointer)
{
    if (pointer == nullptr)
        return nullptr;
    int magic;
    memcpy(&magic, pointer, sizeof magic);
    return magic == UA_CALL_MAGIC ? pointer : nullptr;
}
