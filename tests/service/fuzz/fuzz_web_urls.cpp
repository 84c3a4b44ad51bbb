// The web addresses built from what the service sent (the account's names, session key, a system
// message's address): MakeWebUrl and AddAccountTail over arbitrary values. The input is the values,
// separated by zero bytes: uid, account type, mobile, e-mail, session key, a message's address; the first
// byte chooses the page and whether the session is logged in. Whatever the values, every parameter of
// the address is the one the client meant, and its value reads back as the session's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "data/gbk_text.h"
#include "data/session_info.h"
#include "fuzz_state.h"
#include "service/service_endpoints.h"
#include "service/web_url.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const char *const kPages[] = {"recharge.act", "userInfo.act", "callRecord.act"};

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A query value as the client writes it (unreserved bytes and %XX with capitals), decoded; aborts on
// any other byte, which would let the value change the address.
std::string Decoded(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%') {
            Check(i + 2 < value.size() && Hex(value[i + 1]) >= 0 && Hex(value[i + 2]) >= 0);
            out.push_back(static_cast<char>(Hex(value[i + 1]) * 16 + Hex(value[i + 2])));
            i += 2;
            continue;
        }
        Check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-._~@:").find(c) != std::string_view::npos);
        out.push_back(c);
    }
    return out;
}

// The parameters of a query, in order.
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        std::size_t eq = part.find('=');
        Check(eq != std::string_view::npos);
        out.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// Checks that the parameters are exactly `keys` (in order), with the values given (nullptr: any value
// of unreserved bytes and escapes; a text: that one, after decoding).
void CheckParameters(std::string_view query,
                     const std::vector<std::pair<const char *, const std::string *>> &keys)
{
    auto got = Parameters(query);
    Check(got.size() == keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Check(got[i].first == keys[i].first);
        if (keys[i].second != nullptr)
            Check(Decoded(got[i].second) == GbkToUtf8(*keys[i].second));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 20000)
        return 0;
    std::vector<std::string> v;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    for (int i = 0; i < 6; ++i) {
        std::size_t zero = rest.find('\0');
        v.emplace_back(rest.substr(0, zero));
        rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    }
    const bool loggedIn = (data[0] & 1) != 0;
    const std::string page = kPages[(data[0] >> 1) % std::size(kPages)];

    ResetSharedRecords();
    std::string cltver, account;
    {
        auto lk = g_session.Lock();
        g_session.loginState = loggedIn ? 2 : 0;
        g_session.uid = v[0];
        g_session.accountType = v[1];
        g_session.mobile = v[2];
        g_session.email = v[3];
        g_session.sessionKey = v[4];
        cltver = g_session.cltver;
        account = g_session.GetLoginName();
    }
    const std::string &uid = v[0], &type = v[1], &key = v[4], &message = v[5];

    const std::string base = WebBase();
    const std::string url = MakeWebUrl(page);
    Check(url.compare(0, base.size(), base) == 0);
    std::string_view tail = std::string_view(url).substr(base.size());
    if (loggedIn) {
        const std::string_view start = "/quickLogin.act?";
        Check(tail.substr(0, start.size()) == start);
        tail.remove_prefix(start.size());
        // The page rides in the quick-log-in address as it is: it is one of the client's own names.
        CheckParameters(tail, {{"uid", &uid},
                               {"account", &account},
                               {"accountType", &type},
                               {"sessionKey", &key},
                               {"quickLink", &page},
                               {"brandid", nullptr},
                               {"pform", nullptr},
                               {"cversion", &cltver},
                               {"rand", nullptr},
                               {"psystem", nullptr}});
    } else {
        const std::string start = "/" + page + "?";
        Check(tail.substr(0, start.size()) == start);
        tail.remove_prefix(start.size());
        CheckParameters(tail,
                        {{"pform", nullptr}, {"cversion", &cltver}, {"rand", nullptr}, {"psystem", nullptr}});
    }

    // A message's address is the service's: kept as it came, the account's values appended after it.
    const std::string withTail = AddAccountTail(message);
    const std::string head = GbkToUtf8(message);
    Check(withTail.compare(0, head.size(), head) == 0);
    std::string_view added = std::string_view(withTail).substr(head.size());
    Check(!added.empty() && added[0] == '&');
    CheckParameters(added.substr(1), {{"account", &account},
                                      {"accountType", &type},
                                      {"cversion", &cltver},
                                      {"sessionkey", &key},
                                      {"rand", nullptr}});
    return 0;
}
