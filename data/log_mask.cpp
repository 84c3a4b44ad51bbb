/*
 * Two independent passes return a masked copy of their input and leave the input as it was. The
 * query pass splits the part after '?' at each '&' and rebuilds it piece by piece; the XML pass
 * edits its copy in place, once for each listed element. The lists at the top decide what counts
 * as secret.
 */
#include "data/log_mask.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr std::array<std::string_view, 5> kSecretKeys = {"password", "newpassword", "oldpassword", "pwd",
                                                         "verifyCode"};
constexpr std::array<std::string_view, 3> kSecretElements = {"password", "work-key", "session-key"};
constexpr std::string_view kMask = "***";

bool SameKey(std::string_view a, std::string_view b)
{
    // tolower is undefined for negative values, so bytes above 0x7F must be cast to unsigned char
    // first.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsSecretKey(std::string_view key)
{
    return std::any_of(kSecretKeys.begin(), kSecretKeys.end(),
                       [&](std::string_view k) { return SameKey(k, key); });
}

// Masks the element `name` everywhere in `text`.
void MaskElement(std::string &text, std::string_view name)
{
    std::string open = "<" + std::string(name);
    std::size_t pos = 0;
    while ((pos = text.find(open, pos)) != std::string::npos) {
        std::size_t after = pos + open.size();
        if (after >= text.size())
            break;
        char c = text[after];
        if (c != '>' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/') {
            pos = after; // a longer element name, such as <passwords>
            continue;
        }
        std::size_t gt = text.find('>', after);
        if (gt == std::string::npos)
            break;
        if (text[gt - 1] == '/') { // <password/>: no contents
            pos = gt + 1;
            continue;
        }
        // For "<password>ab</password>", start is 10 and end is 12; the mask replaces "ab" and the
        // search resumes at 13, behind the mask. Empty contents also become the mask.
        std::size_t start = gt + 1;
        // The contents run to the closing tag; without one, to the next tag or the end of the text.
        std::string close = "</" + std::string(name) + ">";
        std::size_t end = text.find(close, start);
        // find gives npos, the largest size_t, when no '<' follows, so min then picks the end of
        // the text.
        if (end == std::string::npos)
            end = std::min(text.find('<', start), text.size());
        text.replace(start, end - start, kMask);
        pos = start + kMask.size();
    }
}

} // namespace

std::string MaskQuerySecrets(std::string_view url)
{
    std::size_t q = url.find('?');
    if (q == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, q + 1));
    std::string_view query = url.substr(q + 1);
    std::string_view fragment;
    // The fragment is cut off first; otherwise masking the last parameter would swallow it.
    if (std::size_t hash = query.find('#'); hash != std::string_view::npos) {
        fragment = query.substr(hash);
        query = query.substr(0, hash);
    }
    bool first = true;
    // "?a=1&PWD=x=y#top" becomes "?a=1&PWD=***#top": the first '=' ends the key, and everything up
    // to the next '&' is the value. Empty parameters and a trailing '&' are kept.
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view param = query.substr(0, amp);
        if (!first)
            out.push_back('&');
        first = false;
        std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && IsSecretKey(param.substr(0, eq))) {
            out.append(param.substr(0, eq + 1));
            out.append(kMask);
        } else {
            out.append(param);
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    out.append(fragment);
    return out;
}

std::string MaskXmlSecrets(std::string_view text)
{
    std::string out(text);
    for (std::string_view name : kSecretElements)
        MaskElement(out, name);
    return out;
}
