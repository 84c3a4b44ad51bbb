/*
 * Turns the updater's parameter text into three strings and accepts them only if they fit together
 * as one replacement. Two readers are tried in turn and fill the same struct, so the checks after
 * them apply whichever one succeeded. The first failed check ends the parse with its reason;
 * params may already be filled by then, so they count only when the result is true.
 */
#include "updater/update_params.h"

#include <pugixml.hpp>

namespace {
// The fixed layout the client writes.
bool ReadLiteral(std::string_view text, UpdateParams &params)
{
    static constexpr std::string_view kOpen = "<info><src>";
    static constexpr std::string_view kMid1 = "</src><dst>";
    static constexpr std::string_view kMid2 = "</dst><processname>";
    static constexpr std::string_view kClose = "</processname></info>";
    // The length test must precede the subtraction, which would wrap on a short text.
    if (text.substr(0, kOpen.size()) != kOpen || text.size() < kOpen.size() + kClose.size() ||
        text.substr(text.size() - kClose.size()) != kClose)
        return false;
    std::string_view body = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
    std::size_t a = body.find(kMid1);
    // A second separator would make the split ambiguous, so this reader gives up before touching
    // params.
    if (a == std::string_view::npos || body.find(kMid1, a + 1) != std::string_view::npos)
        return false;
    std::size_t b = body.find(kMid2, a + kMid1.size());
    if (b == std::string_view::npos || body.find(kMid2, b + 1) != std::string_view::npos)
        return false;
    params.src = std::string(body.substr(0, a));
    // With "/a</src><dst>/b</dst><processname>b", a is 2 and b is 15, so dst takes 15 - 2 - 11 = 2
    // characters from 13: "/b".
    params.dst = std::string(body.substr(a + kMid1.size(), b - a - kMid1.size()));
    params.processName = std::string(body.substr(b + kMid2.size()));
    return true;
}

bool ReadXml(std::string_view text, UpdateParams &params)
{
    pugi::xml_document doc;
    // Any other well-formed form of the same document (pugixml reads no DOCTYPE and fetches nothing).
    if (!doc.load_buffer(text.data(), text.size()))
        return false;
    pugi::xml_node info = doc.child("info");
    // An element that is present but empty passes here and is refused by the caller's checks.
    if (!info || info.next_sibling() || !info.child("src") || !info.child("dst") ||
        !info.child("processname"))
        return false;
    params.src = info.child("src").text().as_string();
    params.dst = info.child("dst").text().as_string();
    params.processName = info.child("processname").text().as_string();
    return true;
}

bool Clean(const std::string &path)
{
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative as signed char and count as
    // control characters.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

std::string FileName(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

bool ParseUpdateParams(std::string_view text, UpdateParams &params, std::string &why)
{
    params = {};
    // The client's own layout first: its values are never escaped, so "&amp;" in it is a path's text.
    if (!ReadLiteral(text, params) && !ReadXml(text, params)) {
        why = "parameter text not understood";
        return false;
    }
    if (!Clean(params.src) || !Clean(params.dst) || !Clean(params.processName)) {
        why = "control character in a parameter";
        return false;
    }
    if (params.src.empty() || params.src[0] != '/' || params.dst.empty() || params.dst[0] != '/') {
        why = "paths must be absolute";
        return false;
    }
    // back() needs non-empty strings, which the check above ensures.
    if (params.src.back() == '/' || params.dst.back() == '/' || params.src == params.dst) {
        why = "paths must name two different files";
        return false;
    }
    if (params.processName.empty() || params.processName != FileName(params.dst)) {
        why = "process name is not the program's file name";
        return false;
    }
    return true;
}
