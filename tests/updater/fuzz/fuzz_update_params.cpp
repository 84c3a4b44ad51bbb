// The updater's parameter text over arbitrary input. The first byte chooses the form: the text as it
// comes, or the client's layout around three values separated by zero bytes (source, target, name).
// An accepted text always names two different absolute files without control characters and the
// target's own file name; the client's layout reads back exactly the values put in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/update_params.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// No byte below a blank, no DEL.
bool Clean(std::string_view path)
{
    return std::all_of(path.begin(), path.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

std::string FileName(const std::string &path)
{
    return std::filesystem::path(path).filename().string();
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 20000)
        return 0;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool layout = (data[0] & 1) != 0;
    std::string src, dst, name, text;
    if (layout) {
        std::string *values[] = {&src, &dst, &name};
        for (std::string *value : values) {
            std::size_t zero = rest.find('\0');
            *value = std::string(rest.substr(0, zero));
            rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
        }
        text = "<info><src>" + src + "</src><dst>" + dst + "</dst><processname>" + name +
               "</processname></info>";
    } else {
        text = std::string(rest);
    }

    UpdateParams p;
    std::string why;
    const bool ok = ParseUpdateParams(text, p, why);
    if (ok) {
        Check(why.empty());
        Check(Clean(p.src) && Clean(p.dst) && Clean(p.processName));
        Check(!p.src.empty() && p.src[0] == '/' && p.src.back() != '/');
        Check(!p.dst.empty() && p.dst[0] == '/' && p.dst.back() != '/');
        Check(p.src != p.dst);
        Check(!p.processName.empty() && p.processName == FileName(p.dst));
    } else {
        Check(!why.empty());
    }
    // Values free of the layout's own separators are read back as they are, whatever else they hold.
    const bool plain =
        !Contains(src + dst + name, "</src><dst>") && !Contains(src + dst + name, "</dst><processname>");
    if (layout && plain) {
        const bool valid = Clean(src) && Clean(dst) && Clean(name) && !src.empty() && src[0] == '/' &&
                           src.back() != '/' && !dst.empty() && dst[0] == '/' && dst.back() != '/' &&
                           src != dst && !name.empty() && name == FileName(dst);
        Check(ok == valid);
        if (ok)
            Check(p.src == src && p.dst == dst && p.processName == name);
    }
    return 0;
}
