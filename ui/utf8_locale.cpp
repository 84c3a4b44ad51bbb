#include "ui/utf8_locale.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <strings.h>

std::string EnsureUtf8Locale()
{
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::setlocale(LC_ALL, "C");
    const char *codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0))
        return {};
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, name) == nullptr)
            continue;
        // Qt reads the locale from the environment again when it starts, and so do the processes the
        // client starts (the web engine's, the updater): the environment says the same.
        setenv("LC_CTYPE", name, 1);
        if (const char *all = std::getenv("LC_ALL"); all != nullptr && *all != '\0')
            setenv("LC_ALL", name, 1);
        return name;
    }
    return {};
}
