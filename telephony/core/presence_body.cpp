// Writing and reading presence bodies; the process-wide presence style.
#include "presence_body.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "build_settings.h"

namespace {

// Writes a presence status as an XML body in one of three styles, and reads a received body back
// by substring tests, without an XML parser. The builders look up the texts for the status, escape
// the entity and print into the caller's buffer, cutting what does not fit. The only shared state
// is this style value: sal_presence_learn_style sets it from a received body and
// sal_build_presence_body reads it, so replies follow the style the other side used. It is atomic
// because threads may read and set it at the same time.
std::atomic<int> g_style{SalPresenceStylePidf};

// Used both to write the MS document type and to recognise it in received bodies, so the two stay
// in step.
const char kMsSchemaUrl[] = "http://" PL_PRESENCE_SCHEMA_HOST "/2002/09/sip/presence";

// The entity as it may stand in an attribute or element text.
std::string xml_escaped(const char *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    // One pass over the input, so an ampersand produced by an escape is not escaped again: "a<b&c"
    // becomes "a&lt;b&amp;c".
    for (const char *p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // Needed because the entity is written inside attributes delimited by double quotes.
        case '"':
            out += "&quot;";
            break;
        default:
            out += *p;
            break;
        }
    }
    return out;
}

// Turns the result of snprintf, which is the length the full text would have had, into the length
// really stored. With size 1000, n = 1200 gives 999 and n = 300 gives 300; an error gives 0.
size_t finish(int n, size_t size)
{
    if (n < 0 || size == 0)
        return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

struct PidfRow
{
    const char *basic;
    const char *activity; // null: no person part
};

// Several statuses share a row, so a reader cannot tell them apart: do-not-disturb is written as
// busy and moved as away. Statuses without a case, such as offline, are written as closed.
PidfRow pidf_row(SalPresenceStatus status)
{
    switch (status) {
    case SalPresenceOnline:
        return {"open", nullptr};
    case SalPresenceBusy:
    case SalPresenceDonotdisturb:
        return {"open", "rpid:busy"};
    case SalPresenceBerightback:
        return {"open", "rpid:in-transit"};
    case SalPresenceAway:
    case SalPresenceMoved:
        return {"open", "rpid:away"};
    case SalPresenceOnthephone:
        return {"open", "rpid:on-the-phone"};
    case SalPresenceOuttolunch:
        return {"open", "rpid:meal"};
    default:
        return {"closed", nullptr};
    }
}

size_t build_pidf(SalPresenceStatus status, const char *entity, char *buf, size_t size)
{
    const PidfRow row = pidf_row(status);
    const bool lunch = status == SalPresenceOuttolunch;
    const std::string e = xml_escaped(entity);
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
        "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"";
    text += e;
    text += "\">\n<tuple id=\"";
    text += lunch ? "7777" : "sg89ae";
    text += "\">\n<status><basic>";
    text += row.basic;
    text += "</basic></status>\n<contact priority=\"0.8\">";
    text += e;
    text += "</contact>\n</tuple>\n";
    // Online and closed have no activity, so their bodies hold the tuple alone.
    if (row.activity != nullptr) {
        text += "<dm:person id=\"";
        text += lunch ? "78787878" : "sg89aep";
        text += "\">\n<rpid:activities><";
        text += row.activity;
        text += "/></rpid:activities>\n";
        if (lunch)
            text += "<rpid:note>Out to lunch</rpid:note> \n";
        text += "</dm:person>\n";
    }
    text += "</presence>";
    if (std::strcmp(row.basic, "closed") == 0)
        text += "\n";
    // The text goes in as an argument, not as the format, since a SIP URI may hold percent escapes
    // such as "%40".
    return finish(snprintf(buf, size, "%s", text.c_str()), size);
}

struct XpidfRow
{
    const char *status;
    const char *substatus;
};

// The ms flag changes only some rows. Away, for example, is "inactive"/"idle" in the MS document
// and "open"/"away" in XPIDF, while busy is "inuse"/"busy" in both.
XpidfRow xpidf_row(SalPresenceStatus status, bool ms)
{
    switch (status) {
    case SalPresenceOnline:
        return {"open", "online"};
    case SalPresenceBusy:
    case SalPresenceDonotdisturb:
        return {"inuse", "busy"};
    case SalPresenceBerightback:
        return {ms ? "inactive" : "open", "berightback"};
    case SalPresenceAway:
    case SalPresenceMoved:
        return ms ? XpidfRow{"inactive", "idle"} : XpidfRow{"open", "away"};
    case SalPresenceOnthephone:
        return {"inuse", "onthephone"};
    case SalPresenceOuttolunch:
        return {ms ? "inactive" : "open", "outtolunch"};
    default:
        return ms ? XpidfRow{"closed", "offline"} : XpidfRow{"closed", "away"};
    }
}

// Both styles share one layout; they differ in the document type, the priority attribute and the
// row of status texts.
size_t build_xpidf(SalPresenceStatus status, bool ms, const char *entity, char *buf, size_t size)
{
    const XpidfRow row = xpidf_row(status, ms);
    const std::string e = xml_escaped(entity);
    std::string doctype =
        ms ? std::string("<!DOCTYPE presence SYSTEM \"") + kMsSchemaUrl + "\">"
           : std::string("<!DOCTYPE presence PUBLIC \"-" SAL_XPIDF_PUBLIC_ID "\" \"xpidf.dtd\">");
    const int written = snprintf(buf, size,
                                 "<?xml version=\"1.0\"?>\n"
                                 "%s\n"
                                 "<presence>\n"
                                 "<presentity uri=\"%s;method=SUBSCRIBE\" />\n"
                                 "<atom id=\"%i\">\n"
                                 "<address uri=\"%s\"%s>\n"
                                 "<status status=\"%s\" />\n"
                                 "<msnsubstatus substatus=\"%s\" />\n"
                                 "</address>\n"
                                 "</atom>\n"
                                 "</presence>",
                                 doctype.c_str(), e.c_str(), 1000, e.c_str(),
                                 ms ? "" : " priority=\"0.800000\"", row.status, row.substatus);
    return finish(written, size);
}

bool contains(const char *body, size_t len, const char *needle)
{
    // Searches by length because a received body need not end with NUL, which rules out strstr.
    // The comparison is case-sensitive.
    return memmem(body, len, needle, std::strlen(needle)) != nullptr;
}

} // namespace

extern "C" {

SalPresenceStyle sal_presence_get_style(void)
{
    return static_cast<SalPresenceStyle>(g_style.load());
}

void sal_presence_set_style(SalPresenceStyle style)
{
    g_style.store(style);
}

const char *sal_presence_content_type(SalPresenceStyle style)
{
    return style == SalPresenceStylePidf ? "application/pidf+xml" : "application/xpidf+xml";
}

const char *sal_presence_ms_schema_url(void)
{
    return kMsSchemaUrl;
}

size_t sal_build_presence_body_style(SalPresenceStyle style, SalPresenceStatus status, const char *entity,
                                     char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    // Leaves an empty string in the buffer should the formatting fail.
    buf[0] = '\0';
    switch (style) {
    case SalPresenceStyleXpidf:
        return build_xpidf(status, false, entity, buf, size);
    case SalPresenceStyleMs:
        return build_xpidf(status, true, entity, buf, size);
    default:
        return build_pidf(status, entity, buf, size);
    }
}

size_t sal_build_presence_body(SalPresenceStatus status, const char *entity, char *buf, size_t size)
{
    // Reads the style once, so a change from another thread cannot mix two styles in one body. A
    // caller that also needs the matching content type should read the style itself and pass it to
    // both functions, as it may change between two reads.
    return sal_build_presence_body_style(sal_presence_get_style(), status, entity, buf, size);
}

int sal_presence_read_body(const char *body, size_t len, SalPresenceStatus *status)
{
    if (body == nullptr || len == 0 || memchr(body, '\0', len) != nullptr)
        return -1;
    // The tag is left open in the search because attributes may follow the name.
    if (!contains(body, len, "<presence"))
        return -1;
    // Steps back over trailing blanks, so a body ending in "</presence>\r\n" is accepted.
    size_t end = len;
    while (end > 0 &&
           (body[end - 1] == ' ' || body[end - 1] == '\t' || body[end - 1] == '\r' || body[end - 1] == '\n'))
        --end;
    static const char closing[] = "</presence>";
    const size_t closing_len = sizeof closing - 1;
    // The length test comes first: with fewer than 11 bytes left, the subtraction would point
    // before the start of the body.
    if (end < closing_len || std::memcmp(body + end - closing_len, closing, closing_len) != 0)
        return -1;

    struct Test
    {
        const char *text;
        SalPresenceStatus status;
    };
    // The order decides, as a body often holds several of these words. A PIDF body for lunch has
    // both "open" and "rpid:meal", so activities must be tried before "open". Pairs such as
    // "onthephone" and "on-the-phone" cover the XPIDF and PIDF spellings of one status.
    static const Test tests[] = {
        {"pending", SalPresenceOffline},
        {"busy", SalPresenceBusy},
        {"berightback", SalPresenceBerightback},
        {"in-transit", SalPresenceBerightback},
        {"away", SalPresenceAway},
        {"idle", SalPresenceAway},
        {"onthephone", SalPresenceOnthephone},
        {"on-the-phone", SalPresenceOnthephone},
        {"outtolunch", SalPresenceOuttolunch},
        {"meal", SalPresenceOuttolunch},
        {"closed", SalPresenceOffline},
        {"online", SalPresenceOnline},
        {"open", SalPresenceOnline},
    };
    SalPresenceStatus found = SalPresenceOffline;
    for (const Test &t : tests) {
        if (contains(body, len, t.text)) {
            found = t.status;
            break;
        }
    }
    // A null status is allowed; the call then only checks that the body is a presence document.
    if (status != nullptr)
        *status = found;
    return 0;
}

// Looks only for the two markers and does not check the document as sal_presence_read_body does. A
// PIDF body as written here carries neither marker, so it leaves a style learned earlier in place.
SalPresenceStyle sal_presence_style_of_body(const char *body, size_t len)
{
    if (body != nullptr) {
        if (contains(body, len, SAL_XPIDF_PUBLIC_ID))
            return SalPresenceStyleXpidf;
        if (contains(body, len, kMsSchemaUrl))
            return SalPresenceStyleMs;
    }
    return sal_presence_get_style();
}

void sal_presence_learn_style(const char *body, size_t len)
{
    sal_presence_set_style(sal_presence_style_of_body(body, len));
}

} // extern "C"
