// Presence bodies: every status of every style written byte for byte, the reading of received bodies,
// and the style learnt from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "build_settings.h"
#include "presence_body.h"

namespace {

// The expected documents below spell this address out, so the two must change together.
const std::string kEntity = "sip:10086@h";

const std::string kPidfHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
    "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"sip:10086@h\">\n";

// The activity is passed with its prefix, so "rpid:busy" becomes the element <rpid:busy/>. The
// tuple stays open whatever the activity is, and no line end follows the closing tag.
std::string pidf_person(const std::string &activity)
{
    return kPidfHead +
           "<tuple id=\"sg89ae\">\n<status><basic>open</basic></status>\n"
           "<contact priority=\"0.8\">sip:10086@h</contact>\n</tuple>\n"
           "<dm:person id=\"sg89aep\">\n<rpid:activities><" +
           activity + "/></rpid:activities>\n</dm:person>\n</presence>";
}

// The buffer is filled with x first, so a terminator found at the returned length was put there by
// the writer, and the count excludes it. A size above 2048 would exceed the buffer. The text is
// copied into the returned string before the buffer goes away.
std::string write(SalPresenceStyle style, int status, const std::string &entity = kEntity,
                  size_t size = SAL_PRESENCE_NOTIFY_BODY_SIZE)
{
    char buf[2048];
    memset(buf, 'x', sizeof buf);
    size_t n = sal_build_presence_body_style(style, static_cast<SalPresenceStatus>(status), entity.c_str(),
                                             buf, size);
    EXPECT_EQ(n, strlen(buf));
    return buf;
}

TEST(PresenceBodyWriter, PidfEveryStatus)
{
    const std::string open_only = kPidfHead +
                                  "<tuple id=\"sg89ae\">\n<status><basic>open</basic></status>\n"
                                  "<contact priority=\"0.8\">sip:10086@h</contact>\n</tuple>\n</presence>";
    // This document ends with a line end after the closing tag, unlike the others; the comparison
    // is byte for byte, so the difference counts.
    const std::string closed = kPidfHead +
                               "<tuple id=\"sg89ae\">\n<status><basic>closed</basic></status>\n"
                               "<contact priority=\"0.8\">sip:10086@h</contact>\n</tuple>\n</presence>\n";
    // Lunch has ids of its own for tuple and person, and a space follows its note element.
    const std::string lunch = kPidfHead +
                              "<tuple id=\"7777\">\n<status><basic>open</basic></status>\n"
                              "<contact priority=\"0.8\">sip:10086@h</contact>\n</tuple>\n"
                              "<dm:person id=\"78787878\">\n<rpid:activities><rpid:meal/></rpid:activities>\n"
                              "<rpid:note>Out to lunch</rpid:note> \n</dm:person>\n</presence>";
    // Several numbers share a document: 2 and 7 are busy, 4 and 8 away. Numbers outside the known
    // range, such as -1, give the closed document.
    struct Row
    {
        int status;
        std::string body;
    } rows[] = {
        {0, closed},
        {1, open_only},
        {2, pidf_person("rpid:busy")},
        {3, pidf_person("rpid:in-transit")},
        {4, pidf_person("rpid:away")},
        {5, pidf_person("rpid:on-the-phone")},
        {6, lunch},
        {7, pidf_person("rpid:busy")},
        {8, pidf_person("rpid:away")},
        {9, closed},
        {10, closed},
        {-1, closed},
    };
    for (const Row &row : rows)
        EXPECT_EQ(write(SalPresenceStylePidf, row.status), row.body) << row.status;
}

// The two variants differ in the document type line and in the priority attribute, which the ms
// one lacks; status and substatus go in unchanged.
std::string xpidf(bool ms, const std::string &status, const std::string &substatus)
{
    std::string doctype =
        ms ? "<!DOCTYPE presence SYSTEM \"http://" PL_PRESENCE_SCHEMA_HOST "/2002/09/sip/presence\">"
           : "<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">";
    std::string address =
        ms ? "<address uri=\"sip:10086@h\">" : "<address uri=\"sip:10086@h\" priority=\"0.800000\">";
    return "<?xml version=\"1.0\"?>\n" + doctype +
           "\n<presence>\n<presentity uri=\"sip:10086@h;method=SUBSCRIBE\" />\n<atom id=\"1000\">\n" +
           address + "\n<status status=\"" + status + "\" />\n<msnsubstatus substatus=\"" + substatus +
           "\" />\n</address>\n</atom>\n</presence>";
}

TEST(PresenceBodyWriter, XpidfAndMsEveryStatus)
{
    // Both styles agree for 1, 2, 5 and 7. Elsewhere they part: status 4 is open with away in the
    // first style but inactive with idle in the second, and 0 is closed with away against closed
    // with offline.
    struct Row
    {
        int status;
        const char *x_status, *x_sub, *ms_status, *ms_sub;
    } rows[] = {
        {1, "open", "online", "open", "online"},
        {2, "inuse", "busy", "inuse", "busy"},
        {7, "inuse", "busy", "inuse", "busy"},
        {3, "open", "berightback", "inactive", "berightback"},
        {4, "open", "away", "inactive", "idle"},
        {8, "open", "away", "inactive", "idle"},
        {5, "inuse", "onthephone", "inuse", "onthephone"},
        {6, "open", "outtolunch", "inactive", "outtolunch"},
        {0, "closed", "away", "closed", "offline"},
        {9, "closed", "away", "closed", "offline"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(write(SalPresenceStyleXpidf, row.status), xpidf(false, row.x_status, row.x_sub))
            << row.status;
        EXPECT_EQ(write(SalPresenceStyleMs, row.status), xpidf(true, row.ms_status, row.ms_sub))
            << row.status;
    }
}

TEST(PresenceBodyWriter, ContentTypes)
{
    // The last two styles share one content type, so the type alone cannot tell them apart.
    EXPECT_STREQ(sal_presence_content_type(SalPresenceStylePidf), "application/pidf+xml");
    EXPECT_STREQ(sal_presence_content_type(SalPresenceStyleXpidf), "application/xpidf+xml");
    EXPECT_STREQ(sal_presence_content_type(SalPresenceStyleMs), "application/xpidf+xml");
}

TEST(PresenceBodyWriter, LongTextsAreCutAndEntityEscaped)
{
    // The entity has 1206 characters, more than either buffer holds. The result is cut one short
    // of the size to leave room for the terminator, giving 999 and 1023 characters, and a size of
    // 1 leaves an empty string.
    const std::string long_entity = "sip:" + std::string(1200, 'a') + "@h";
    const std::string cut = write(SalPresenceStylePidf, 1, long_entity);
    EXPECT_EQ(cut.size(), 999u);
    EXPECT_EQ(write(SalPresenceStylePidf, 1, long_entity, SAL_PRESENCE_PUBLISH_BODY_SIZE).size(), 1023u);
    EXPECT_EQ(write(SalPresenceStylePidf, 1, long_entity, 1), "");

    // The quote and angle brackets would end the attribute and open a new element if they were
    // written as they are.
    const std::string body = write(SalPresenceStyleXpidf, 1, "sip:a\"><x>&@h");
    EXPECT_NE(body.find("<presentity uri=\"sip:a&quot;&gt;&lt;x&gt;&amp;@h;method=SUBSCRIBE\" />"),
              std::string::npos);
    EXPECT_EQ(body.find("<x>"), std::string::npos);
}

// The output starts at 77, which is no status used here, so a reader that reports success without
// setting it is noticed. A failed read becomes -1.
int read(const std::string &body)
{
    SalPresenceStatus status = static_cast<SalPresenceStatus>(77);
    if (sal_presence_read_body(body.data(), body.size(), &status) != 0)
        return -1;
    return status;
}

std::string doc(const std::string &inner)
{
    return "<presence>" + inner + "</presence>";
}

// The reader looks for words in a fixed order and the first hit decides, whatever their order in
// the text: "busy away" is busy (2), "outtolunch closed" is lunch (6), "closed open" is closed
// (0). A document without a known word reads as 0, and white space after the document is allowed.
TEST(PresenceBodyReader, OrderedSubstringTests)
{
    struct Row
    {
        std::string body;
        int status;
    } rows[] = {
        {xpidf(false, "closed", "away"), 4}, // "away" is tested before "closed"
        {xpidf(false, "open", "online"), 1},
        {xpidf(true, "inactive", "idle"), 4},
        {xpidf(false, "inuse", "onthephone"), 5},
        {doc("pending busy"), 0},
        {doc("busy away"), 2},
        {doc("berightback"), 3},
        {doc("in-transit"), 3},
        {doc("idle"), 4},
        {doc("on-the-phone"), 5},
        {doc("meal"), 6},
        {doc("outtolunch closed"), 6},
        {doc("closed open"), 0},
        {doc("online"), 1},
        {doc("open"), 1},
        {doc("nothing known"), 0},
        {doc("open") + " \r\n\t", 1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(read(row.body), row.status) << row.body;

    // Every body we write reads back as its own status family.
    for (int style = 0; style < 3; ++style) {
        // These four numbers survive the round trip in the three styles. Not each status does: 0
        // in the Xpidf style is written with the substatus away and reads back as 4.
        EXPECT_EQ(read(write(static_cast<SalPresenceStyle>(style), 1)), 1) << style;
        EXPECT_EQ(read(write(static_cast<SalPresenceStyle>(style), 2)), 2) << style;
        EXPECT_EQ(read(write(static_cast<SalPresenceStyle>(style), 5)), 5) << style;
        EXPECT_EQ(read(write(static_cast<SalPresenceStyle>(style), 6)), 6) << style;
    }
}

TEST(PresenceBodyReader, BodiesThatDoNotParse)
{
    // The body with a zero byte needs an explicit length, because a plain literal would end there:
    // 10 for the start tag, 5 for the text and 11 for the end tag make 26.
    const std::string cases[] = {
        "",
        "open",
        "<presence>open",                    // never closed
        "<presence>open</presence>trailing", // text after the document
        std::string("<presence>op\0en</presence>", 26),
        "</presence>",                                 // no start tag
        write(SalPresenceStylePidf, 1).substr(0, 100), // cut short
    };
    for (const std::string &body : cases) {
        // Preset to a real status to show that a failed read leaves the caller's value untouched.
        SalPresenceStatus status = SalPresenceBusy;
        EXPECT_EQ(sal_presence_read_body(body.data(), body.size(), &status), -1) << body;
        EXPECT_EQ(status, SalPresenceBusy);
    }
    // A null body is refused even though its length is 5, and the null output pointer does no harm
    // on this path.
    EXPECT_EQ(sal_presence_read_body(nullptr, 5, nullptr), -1);
}

// The style is global state, so it is set to Pidf at the start and again at the end. A document
// that shows neither XPIDF form leaves the current style alone, while an XPIDF or ms body switches
// it, and later documents are written in the learnt style.
TEST(PresenceBodyStyle, LearntFromReceivedBodies)
{
    sal_presence_set_style(SalPresenceStylePidf);
    const std::string x = xpidf(false, "open", "online");
    const std::string ms = xpidf(true, "open", "online");
    // Pointer and length come from two equal temporaries, which both live until the call has
    // returned.
    sal_presence_learn_style(doc("open").data(), doc("open").size());
    EXPECT_EQ(sal_presence_get_style(), SalPresenceStylePidf);
    sal_presence_learn_style(x.data(), x.size());
    EXPECT_EQ(sal_presence_get_style(), SalPresenceStyleXpidf);
    char buf[SAL_PRESENCE_NOTIFY_BODY_SIZE];
    // No style is passed here, so the output shows which one was learnt.
    sal_build_presence_body(SalPresenceBusy, kEntity.c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), xpidf(false, "inuse", "busy"));
    sal_presence_learn_style(doc("open").data(), doc("open").size()); // stays
    EXPECT_EQ(sal_presence_get_style(), SalPresenceStyleXpidf);
    sal_presence_learn_style(ms.data(), ms.size());
    EXPECT_EQ(sal_presence_get_style(), SalPresenceStyleMs);
    EXPECT_STREQ(sal_presence_ms_schema_url(), "http://" PL_PRESENCE_SCHEMA_HOST "/2002/09/sip/presence");
    sal_presence_set_style(SalPresenceStylePidf);
}

} // namespace
