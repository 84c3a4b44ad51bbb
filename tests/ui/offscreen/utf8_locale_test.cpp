// The locale the client takes at start: a process without a UTF-8 locale takes C.UTF-8 for its character
// type (and says so), one with a UTF-8 locale keeps it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "ui/utf8_locale.h"

namespace {

struct Case
{
    const char *lcAll; // nullptr: unset
    const char *lang;
    const char *taken; // what EnsureUtf8Locale returns ("" for nothing)
};

void SetOrUnset(const char *name, const char *value)
{
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
}

TEST(Utf8Locale, WithoutAUtf8LocaleTheProcessTakesOne)
{
    const Case cases[] = {
        {nullptr, nullptr, "C.UTF-8"},                           // a bare environment
        {"C", "C.UTF-8", "C.UTF-8"},                             // LC_ALL wins over LANG
        {nullptr, "POSIX", "C.UTF-8"}, {nullptr, "C.UTF-8", ""}, // already UTF-8: kept
        {"C.UTF-8", nullptr, ""},
    };
    unsetenv("LC_CTYPE");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") +
                     " LANG=" + (c.lang ? c.lang : "(unset)"));
        SetOrUnset("LC_ALL", c.lcAll);
        SetOrUnset("LANG", c.lang);
        unsetenv("LC_CTYPE");
        EXPECT_EQ(EnsureUtf8Locale(), c.taken);
        // What the process and the programs it starts see afterwards is UTF-8.
        std::setlocale(LC_ALL, "");
        const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
        EXPECT_NE(ctype.find("UTF-8"), std::string::npos) << ctype;
    }
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    std::setlocale(LC_ALL, "C");
}

} // namespace
