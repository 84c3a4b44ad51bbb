// Requests that meet the contact store and the usage log.
#include <fstream>
#include <gtest/gtest.h>

#include "build_settings.h"
#include "data/action_log.h"
#include "data/local_store.h"
#include "request_fixture.h"
#include "temp_folder.h"

namespace {
// The accounts table the local service starts with, in a folder of the fixture's own.
struct AccountsTable
{
    // The folder member is initialised before this body runs, although it is declared below it.
    // The unnamed stream closes at the end of its statement, so the whole table is on disk before
    // the next base is constructed.
    AccountsTable()
    {
        // PL_SERVICE_PHONE has to be a string literal, because it is joined to the raw strings on
        // both sides at compile time.
        std::ofstream(folder.File("accounts.json"))
            << R"({"accounts": [{"uid": "20001", "password": "pw", "mobile": "", "email": "",
            "contacts": [
              {"nickname": "张 三,Li", "mobileGeneral": ["13900000001"], "phoneGeneral": ["075512345678"],
               "qqGeneral": ["12345"], "emailGeneral": ["zs@example.com"], "company": "帕洛", "remark": "朋友"},
              {"nickname": "same mobile", "mobileGeneral": ["13900000001"]},
              {"nickname": "no number", "qqGeneral": ["1"]},
              {"nickname": "service", "phoneGeneral": [")" PL_SERVICE_PHONE R"("]},
              {"nickname": "phone only", "phoneGeneral": ["02012345678"], "mobileGeneral": [7]},
              3,
              {"nickname": "after the number", "mobileGeneral": ["13900000009"]}]}]})";
    }
    TempFolder folder{"pl_store_table_"};
};

// The table is a base made before the fixture's local service, which reads it, and removed after it.
class StoreRequests : protected AccountsTable, public RequestFixture
{
  protected:
    StoreRequests() : RequestFixture({"--accounts", folder.File("accounts.json")}) {}
};

// The caller passes sizeof the array, since here the field is only a pointer. The result is a
// std::string, so the checks compare contents, still in the field's own encoding.
std::string Text(const char *field, std::size_t size)
{
    return std::string(FieldText(field, size));
}
} // namespace

TEST_F(StoreRequests, DownloadedContactsAreMergedOnce)
{
    ASSERT_EQ(g_localStore.LoadContacts(env.Documents() + "contact.dat"), 0);
    Account("uid", "20001", "pw");
    ASSERT_EQ(Run(RequestName::Login), 0);
    EXPECT_EQ(Run(RequestName::DownloadContact), 0);
    std::vector<ContactRecord> c = g_localStore.Contacts();
    // Seven entries give two contacts: the repeated mobile, the one with only a qq, the service
    // phone, the bare 3 and the entry after it add nothing. This is an ASSERT because c[1] and
    // c[2] are read next.
    ASSERT_EQ(c.size(), 3u); // the built-in contact, 张三Li and the phone-only one
    // The space and the comma of the downloaded nickname are gone, and the stored text is GBK, so
    // the expected value is converted.
    EXPECT_EQ(Text(c[1].name, sizeof c[1].name), Utf8ToGbk("张三Li"));
    EXPECT_EQ(Text(c[1].mobile, sizeof c[1].mobile), "13900000001");
    EXPECT_EQ(Text(c[1].phone, sizeof c[1].phone), "075512345678");
    EXPECT_EQ(Text(c[1].qq, sizeof c[1].qq), "12345");
    EXPECT_EQ(Text(c[1].email, sizeof c[1].email), "zs@example.com");
    EXPECT_EQ(Text(c[1].company, sizeof c[1].company), Utf8ToGbk("帕洛"));
    EXPECT_EQ(Text(c[1].remark, sizeof c[1].remark), Utf8ToGbk("朋友"));
    EXPECT_EQ(Text(c[2].name, sizeof c[2].name), "phoneonly");
    // The mobile in the table is the number 7, not a string: it leaves the field empty without
    // costing the contact its phone.
    EXPECT_EQ(Text(c[2].mobile, sizeof c[2].mobile), "");
    EXPECT_EQ(Text(c[2].phone, sizeof c[2].phone), "02012345678");
    EXPECT_GE(c[1].id, kFirstUserContactId);

    EXPECT_EQ(Run(RequestName::DownloadContact), 0); // the same backup again adds nothing
    EXPECT_EQ(g_localStore.Contacts().size(), 3u);
}

TEST_F(StoreRequests, UsageRecordsAreUploadedOrKept)
{
    Account("uid", "20001", "pw");
    ASSERT_EQ(Run(RequestName::Login), 0);
    // Empties the global log batch by batch, until a call leaves drain empty; older records would
    // upset the count and index checked below.
    std::vector<ActionRecord> drain;
    g_actionLog.TakeForUpload(drain);
    while (!drain.empty())
        g_actionLog.TakeForUpload(drain);
    g_actionLog.Record(ACT_MAIN_SETTINGS);
    g_actionLog.Record(ACT_CALL_DIAL);

    peer.SetMode("garbage", 0, "/minisvr/service/miniclt.action");
    EXPECT_EQ(Run(RequestName::ReportInfoBefore), 101);
    ASSERT_EQ(g_actionLog.Records().size(), 2u); // kept for the next upload
    EXPECT_EQ(g_actionLog.Records()[0].act, ACT_MAIN_SETTINGS);

    peer.SetMode("normal");
    EXPECT_EQ(Run(RequestName::ReportInfoBefore), 0);
    EXPECT_TRUE(g_actionLog.Records().empty());
    Json::Value reports = State()["reports"];
    // With no reports, size() - 1 would wrap round. The last report is read because earlier ones
    // may be present.
    ASSERT_GE(reports.size(), 1u);
    std::string xml = reports[reports.size() - 1]["xml"].asString();
    EXPECT_NE(xml.find("<uid>20001</uid>"), std::string::npos) << xml;
    // Records go out in the order they were made. Both positions are checked against npos first,
    // since npos is the largest value and a missing b would still pass a < b.
    std::size_t a = xml.find("<act>12000</act>"), b = xml.find("<act>13001</act>");
    EXPECT_NE(a, std::string::npos) << xml;
    EXPECT_NE(b, std::string::npos) << xml;
    EXPECT_LT(a, b);
    EXPECT_NE(xml.find("<seconds>0</seconds>"), std::string::npos);
}
