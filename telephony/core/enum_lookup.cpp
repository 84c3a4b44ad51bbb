// ENUM helpers.
#include "enum_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ms_spawn.h"
#include "ua_log.h"

extern "C" {

char *create_enum_domain(const char *number)
{
    const size_t len = strlen(number);
    std::string domain;
    domain.reserve(len * 2 + 10);
    for (size_t i = len; i > 0; --i) {
        domain += number[i - 1];
        domain += '.';
    }
    domain += "e164.arpa";
    ua_message("enum domain for %s is %s", number, domain.c_str());
    return strdup(domain.c_str());
}

bool is_enum(const char *sipaddress, char **enum_domain)
{
    if (sipaddress == nullptr)
        return false;
    const char *p = strstr(sipaddress, "sip:");
    if (p == nullptr)
        return false;
    p += 4;
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9')
        ++digits;
    if (digits == 0)
        return false;
    for (const char *q = p + digits; *q != '\0'; ++q)
        if (*q != ' ')
            return false;
    if (enum_domain != nullptr) {
        const std::string number(p, digits);
        *enum_domain = create_enum_domain(number.c_str());
    }
    return true;
}

namespace {

// A host name: letters, digits, '-' and '.', nothing a command line could read as more than one word.
bool is_plain_domain(const char *domain)
{
    if (domain == nullptr || domain[0] == '\0' || domain[0] == '-')
        return false;
    for (const char *p = domain; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
              c == '.'))
            return false;
    }
    return strlen(domain) < 256;
}

} // namespace

int enum_lookup(const char *enum_domain, EnumLookupResult **res)
{
    if (res != nullptr)
        *res = nullptr;
    // The domain goes into the look-up command: anything but a plain host name is refused.
    if (!is_plain_domain(enum_domain)) {
        ua_warning("Not an ENUM domain: [%s]", enum_domain != nullptr ? enum_domain : "null");
        return -1;
    }
    char command[512];
    snprintf(command, sizeof command, "host -t naptr %s", enum_domain);
    char *output = nullptr;
    int status = -1;
    if (!ms_spawn_command(command, &output, &status)) {
        ua_warning("Could not spawn the 'host' command.");
        return -1;
    }
    // No answer reader exists for the command's output: a look-up that ran still finds nothing.
    free(output);
    ua_warning("No ENUM answer could be read for %s.", enum_domain);
    return -1;
}

void enum_lookup_res_free(EnumLookupResult *res)
{
    if (res == nullptr)
        return;
    for (char *text : res->sip_address)
        free(text);
    free(res);
}

} // extern "C"
