// The repeated-Content-Type check of a multipart body (sipstack/sip_body_guard.h). It follows libosip2's
// own reading of the text and errs towards refusing: whatever libosip2 could take as a second
// Content-Type of one part counts, even where libosip2 would stop at a fault first.
#include "sipstack/sip_body_guard.h"

#include <osipparser2/osip_parser.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

namespace {

size_t break_length(const char *p, const char *end)
{
    if (p >= end)
        return 0;
    if (*p == '\r')
        return p + 1 < end && p[1] == '\n' ? 2 : 1;
    return *p == '\n' ? 1 : 0;
}

const char *line_end(const char *p, const char *end)
{
    while (p < end && *p != '\r' && *p != '\n')
        p++;
    return p;
}

// The header name of a line (before its first colon), without blanks around it; false without a colon.
bool header_name(const char *line, const char *eol, const char **name, size_t *name_len)
{
    const char *colon = static_cast<const char *>(memchr(line, ':', static_cast<size_t>(eol - line)));
    if (!colon)
        return false;
    const char *b = line, *e = colon;
    while (b < e && (*b == ' ' || *b == '\t'))
        b++;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
        e--;
    *name = b;
    *name_len = static_cast<size_t>(e - b);
    return true;
}

bool name_is(const char *name, size_t len, const char *want)
{
    return len == strlen(want) && strncasecmp(name, want, len) == 0;
}

bool names_content_type(const char *name, size_t len, bool prefix)
{
    static const char ct[] = "content-type";
    const size_t ct_len = sizeof ct - 1;
    if (name_is(name, len, "c"))
        return true;
    if (prefix)
        return len >= ct_len && strncasecmp(name, ct, ct_len) == 0;
    return name_is(name, len, ct);
}

// The boundaries of a multipart Content-Type value, as libosip2 takes them (quotes around one dropped).
void add_boundaries(const std::string &value, std::vector<std::string> &out)
{
    osip_content_type_t *ct = nullptr;
    if (osip_content_type_init(&ct) != 0)
        return;
    if (osip_content_type_parse(ct, value.c_str()) == 0 && ct->type &&
        strcasecmp(ct->type, "multipart") == 0) {
        for (int pos = 0; !osip_list_eol(&ct->gen_params, pos); pos++) {
            auto *p = static_cast<osip_generic_param_t *>(osip_list_get(&ct->gen_params, pos));
            if (!p || !p->gname || !p->gvalue || strcasecmp(p->gname, "boundary") != 0)
                continue;
            std::string b(p->gvalue);
            if (!b.empty() && b.front() == '"' && b.back() == '"')
                b = b.size() >= 2 ? b.substr(1, b.size() - 2) : std::string();
            out.push_back(b);
        }
    }
    osip_content_type_free(ct);
}

// Reads the message's headers (after the start line, folded lines joined) for every multipart
// Content-Type's boundary; returns where the body begins (its empty line), or null without one.
const char *read_headers(const char *text, const char *end, std::vector<std::string> &boundaries)
{
    const char *p = text;
    while (p < end && (*p == '\r' || *p == '\n'))
        p++;
    p = line_end(p, end);
    p += break_length(p, end);
    std::string value;
    bool in_content_type = false;
    while (p < end) {
        if (break_length(p, end) != 0) {
            if (in_content_type)
                add_boundaries(value, boundaries);
            return p;
        }
        const char *eol = line_end(p, end);
        if (*p == ' ' || *p == '\t') {
            if (in_content_type)
                value.append(" ").append(p, eol);
        } else {
            if (in_content_type)
                add_boundaries(value, boundaries);
            in_content_type = false;
            const char *name = nullptr;
            size_t name_len = 0;
            if (header_name(p, eol, &name, &name_len) && names_content_type(name, name_len, false)) {
                in_content_type = true;
                const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(eol - p)));
                value.assign(colon + 1, eol);
            }
        }
        p = eol + break_length(eol, end);
    }
    return nullptr;
}

// A part's headers, from its first byte to its first empty line: two that name the content type?
bool part_repeats(const char *p, const char *end)
{
    int seen = 0;
    while (p < end && break_length(p, end) == 0) {
        const char *eol = line_end(p, end);
        const char *name = nullptr;
        size_t name_len = 0;
        if (header_name(p, eol, &name, &name_len) && names_content_type(name, name_len, true) && ++seen > 1)
            return true;
        p = eol + break_length(eol, end);
    }
    return false;
}

const char *find(const char *from, const char *end, const std::string &what)
{
    if (from >= end || static_cast<size_t>(end - from) < what.size())
        return nullptr;
    return static_cast<const char *>(memmem(from, static_cast<size_t>(end - from), what.data(), what.size()));
}

// libosip2's walk over the parts: each begins one byte after "\n--" and the boundary (and one line-break
// byte more), and ends at the next separator. A last part without a separator after it is read too.
bool body_repeats(const char *body, const char *end, const std::string &boundary)
{
    const std::string sep = "\n--" + boundary;
    for (const char *at = find(body, end, sep); at;) {
        const char *next = find(at + sep.size(), end, sep);
        const char *part_end = next ? next : end;
        const char *start = at + sep.size() + 1;
        if (start < part_end && (*start == '\n' || *start == '\r'))
            start++;
        if (start < part_end && part_repeats(start, part_end))
            return true;
        at = next;
    }
    return false;
}

} // namespace

int sip_body_repeats_part_content_type(const char *text, size_t len)
{
    if (!text || len == 0)
        return 0;
    const char *end = text + len;
    std::vector<std::string> boundaries;
    const char *body = read_headers(text, end, boundaries);
    if (!body)
        return 0;
    for (const std::string &boundary : boundaries) {
        if (body_repeats(body, end, boundary))
            return 1;
    }
    return 0;
}
