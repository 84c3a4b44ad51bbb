/*
 * Allocates, deep-copies and frees credential records; a record owns its four texts, so a clone
 * and its source are deleted independently.
 */
#include "sal_auth_info.h"

#include <cstdlib>
#include <cstring>

namespace {
char *copy_text(const char *text)
{
    return text != nullptr ? strdup(text) : nullptr;
}
} // namespace

extern "C" {

SalAuthInfo *sal_auth_info_new(void)
{
    // calloc leaves the texts null, which lets clone and delete handle a record that was only
    // partly filled.
    return static_cast<SalAuthInfo *>(calloc(1, sizeof(SalAuthInfo)));
}

SalAuthInfo *sal_auth_info_clone(const SalAuthInfo *info)
{
    SalAuthInfo *copy = sal_auth_info_new();
    copy->username = copy_text(info->username);
    copy->userid = copy_text(info->userid);
    copy->password = copy_text(info->password);
    copy->realm = copy_text(info->realm);
    return copy;
}

void sal_auth_info_delete(SalAuthInfo *info)
{
    if (info == nullptr)
        return;
    free(info->username);
    free(info->userid);
    free(info->password);
    free(info->realm);
    free(info);
}

} // extern "C"
