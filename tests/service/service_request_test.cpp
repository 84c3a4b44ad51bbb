/*
 * Checks the service requests in two ways. The plain tests put a ready answer text into a
 * RequestRun, parse it, apply it and look at the globals g_session and g_detector, or compare the
 * text that a builder returns. The order is fixed: recvData first, then ParseRspCode or
 * ParseJsonResult, then the Apply function, which works on what the parse left in the run. The
 * Requests tests drive whole requests over sockets against a controllable peer, then compare the
 * result code with the session, the requests the peer recorded, its account state and the log
 * files. Because the globals outlive a test, the plain tests reset or overwrite what they read.
 */
#include <gtest/gtest.h>

#include "data/gbk_text.h"
#include "request_fixture.h"
#include "service/request_run.h"
#include "service/service_messages.h"
#include "service/service_queries.h"
#include "service/web_url.h"

namespace {
// Literals here are UTF-8, while result texts and the session's display strings are held in GBK,
// so expected Chinese text has to be converted before a comparison.
std::string Gbk(const char *utf8)
{
    return Utf8ToGbk(utf8);
}

// Each call parses in a new RequestRun, so no table row can see a document or a code left by the
// row before it.
int JsonResult(const std::string &text)
{
    RequestRun run;
    run.recvData = text;
    return run.ParseJsonResult();
}

int XmlResult(const std::string &text)
{
    RequestRun run;
    run.recvData = text;
    return run.ParseRspCode();
}

// Both arguments go in unescaped: a caller brings its own body element, and an empty string gives
// an answer with a head only. That also lets the tests place malformed codes between the tags.
std::string Answer(const std::string &code, const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><minisvr-msg><head><rsp-code>" + code +
           "</rsp-code></head>" + body + "</minisvr-msg>";
}
} // namespace

TEST(ResultText, KnownAndUnknownCodes)
{
    // Codes with a text of their own give just that text, negative ones included. The last three
    // rows share the general connection text, which carries the number so that the cases can still
    // be told apart.
    struct Case
    {
        int code;
        const char *utf8;
    } cases[] = {
        {1, "密钥过期"},
        {2, "账号密码错误"},
        {5, "签名错误"},
        {206, "此手机号已绑定此账号"},
        {222, "邮箱已绑定, 需要激活"},
        {-4, "品牌ID不支持"},
        {-1, "无该用户备份数据"},
        {207, "连接服务器失败(code:207)"},
        {100, "连接服务器失败(code:100)"},
        {101, "连接服务器失败(code:101)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetResultText(c.code), Gbk(c.utf8)) << c.code;
}

TEST(ResultParsing, JsonAnswers)
{
    struct Case
    {
        const char *answer;
        // A code counts only as a string of digits: "0" stays 0 and other values are moved up by
        // 200, so "9" gives 209 and "22" gives 222. A result counts only as a number and is passed
        // on unchanged. With both usable the code wins (205, not -3); a numeric code is passed
        // over, so the row with 7 and -2 ends in -2. If neither is usable the outcome is 101.
        int result;
    } cases[] = {
        {R"({"code":"0"})", 0},
        {R"({"code":"9"})", 209},
        {R"({"code":"22"})", 222},
        {R"({"result":-1})", -1},
        {R"({"code":7})", 101},
        {R"({"code":"5","result":-3})", 205},
        {R"({"code":7,"result":-2})", -2},
        {R"([1])", 101},
        {"nonsense", 101},
        {"", 101},
        {R"({"code":"error"})", 101}, // not a number: never a success
        {R"({"code":"-5"})", 101},
        {R"({"code":"0x10"})", 101},
        {R"({"code":"0junk"})", 101},
        {R"({"result":"0"})", 101},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JsonResult(c.answer), c.result) << c.answer;
    // nesting beyond the reader's limit is unreadable, not a crash
    EXPECT_EQ(JsonResult("{\"a\":" + std::string(5000, '[')), 101);
}

TEST(ResultParsing, XmlAnswers)
{
    // A code is a whole decimal number: anything else beside its digits makes the answer unreadable.
    struct Case
    {
        const char *code;
        // XML codes are not moved up by 200 as the JSON ones are: 2 stays 2. White space around
        // the digits is dropped, but not between them, and 1000000 is the largest code accepted;
        // one more gives 101.
        int result;
    } cases[] = {
        {"0", 0},      {"2", 2},       {"\n 7 \t", 7}, {"1000000", 1000000}, {"1000001", 101},
        {"0x10", 101}, {"0junk", 101}, {"3x", 101},    {"-1", 101},          {"+0", 101},
        {"1 2", 101},  {"", 101},      {" ", 101},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XmlResult(Answer(c.code, "")), c.result) << c.code;
    EXPECT_EQ(XmlResult("<minisvr-msg><head></head></minisvr-msg>"), 101);
    // The code is looked up by its full path, so a well-formed 0 under a different root element
    // must not pass as a success.
    EXPECT_EQ(XmlResult("<other><head><rsp-code>0</rsp-code></head></other>"), 101);
    EXPECT_EQ(XmlResult("<minisvr-msg><head><rsp-code>0</rsp-code>"), 101); // cut short
    EXPECT_EQ(XmlResult("{\"code\":\"0\"}"), 101);
}

// The last two digits are the fraction and missing ones are filled with zeros: "7" becomes 0.07,
// "45" becomes 0.45 and "12345" becomes 123.45. An empty amount reads as zero.
TEST(Yuan, FromFen)
{
    EXPECT_EQ(FenToYuan(""), "0.00");
    EXPECT_EQ(FenToYuan("7"), "0.07");
    EXPECT_EQ(FenToYuan("45"), "0.45");
    EXPECT_EQ(FenToYuan("100"), "1.00");
    EXPECT_EQ(FenToYuan("12345"), "123.45");
}

TEST(Messages, DocumentAndFormBody)
{
    std::string doc = BuildMessage("heart-beat", "AA-BB-1", nullptr);
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << doc;
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(doc.c_str()));
    pugi::xml_node head = d.child("minisvr-msg").child("head");
    EXPECT_STREQ(head.child("ver").text().get(), "1.0");
    EXPECT_STREQ(head.child("msg-name").text().get(), "heart-beat");
    EXPECT_STREQ(head.child("clt-id").text().get(), "AA-BB-1");
    EXPECT_STREQ(head.child("brandid").text().get(), "pl");
    // With no callback to fill it, the body element is left out altogether rather than written
    // empty.
    EXPECT_FALSE(d.child("minisvr-msg").child("body"));
    // GBK text passes the writer byte for byte
    std::string gbk = Gbk("张三");
    std::string withBody =
        BuildMessage("sign-on", "c", [&](pugi::xml_node b) { b.append_child("x").text().set(gbk.c_str()); });
    EXPECT_NE(withBody.find("<x>" + gbk + "</x>"), std::string::npos);
    // Only %, & and + are escaped in the form body; the rest stays as written.
    EXPECT_EQ(MessageBody("<a>x&amp;y+z 100%</a>"), "xml=<a>x%26amp;y%2Bz 100%25</a>");
}

TEST(Messages, ReportedServerLossAndDelay)
{
    ServerEntry a, b;
    std::snprintf(a.ip, sizeof a.ip, "10.0.0.1");
    a.port = 8080;
    // The two values of 40 expected below have different origins. Three replies to the five echoes
    // of a detection leave 2 of 5 lost, which is 40 percent; a total of 120 over 3 replies gives a
    // mean delay of 40.
    a.replies = 3;
    a.total = 120;
    std::snprintf(b.ip, sizeof b.ip, "10.0.0.2");
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(BuildReportedServer("c", "13800000000", "mobile", {a, b}, 0, 777).c_str()));
    pugi::xml_node body = d.child("minisvr-msg").child("body");
    EXPECT_STREQ(body.child("account").text().get(), "13800000000");
    EXPECT_STREQ(body.child("account-type").text().get(), "mobile");
    EXPECT_STREQ(body.child("vps-ip").text().get(), "10.0.0.1");
    EXPECT_STREQ(body.child("vps-port").text().get(), "8080");
    EXPECT_STREQ(body.child("loss-tolerance").text().get(), "40");
    EXPECT_STREQ(body.child("connect-delayed").text().get(), "40");
    EXPECT_STREQ(body.child("total-consuming").text().get(), "777");
    pugi::xml_node second = body.child("vps-servers").child("vps-server").next_sibling("vps-server");
    EXPECT_STREQ(second.child("vps-ip").text().get(), "10.0.0.2");
    EXPECT_STREQ(second.child("loss-tolerance").text().get(), "100");
    // A server without replies has no mean delay, so the element is written but empty. Its
    // presence needs a check of its own, because pugixml returns "" for the text of a missing node
    // too and the next line alone would pass without it.
    EXPECT_TRUE(second.child("connect-delayed"));
    EXPECT_STREQ(second.child("connect-delayed").text().get(), "");
    // one server: no list
    ASSERT_TRUE(d.load_string(BuildReportedServer("c", "1", "uid", {a}, 0, 1).c_str()));
    EXPECT_FALSE(d.child("minisvr-msg").child("body").child("vps-servers"));
}

TEST(Answers, SignOnUpdateFields)
{
    g_session.ResetSession();
    // The version in the answer is compared with this one, so it must be set before any sign-on
    // answer is applied.
    g_session.cltver = "1.2.2.0";
    RequestRun run;
    // forced type, newer version but no address: no update
    run.recvData = Answer("0", "<body><work-key>ABCD</work-key><type>1</type><ver>1.3</ver>"
                               "<download-url></download-url><upgrade-desc>x</upgrade-desc></body>");
    ASSERT_EQ(run.ParseRspCode(), 0);
    ApplySignOnAnswer(run);
    // An update needs an address as well as a newer version. The work key is still taken from the
    // same answer, since it does not depend on the update fields.
    EXPECT_EQ(g_session.updateKind, 0);
    EXPECT_EQ(g_session.workKey, "ABCD");
    EXPECT_EQ(g_session.upgradeDesc, "");

    // the same version: reading stops before the address and the description
    g_session.downloadUrl = "keep";
    g_session.upgradeDesc = "keep";
    run.recvData = Answer("0", "<body><type>0</type><ver>1.2.2.0</ver><download-url>http://x/</download-url>"
                               "<upgrade-desc>new</upgrade-desc></body>");
    ASSERT_EQ(run.ParseRspCode(), 0);
    ApplySignOnAnswer(run);
    EXPECT_EQ(g_session.updateKind, 0);
    // The marker survives only if the field is not touched at all; a field that was cleared or
    // overwritten would show here.
    EXPECT_EQ(g_session.downloadUrl, "keep");
    EXPECT_EQ(g_session.upgradeDesc, "keep");

    // an optional update, with a GBK description from UTF-8
    run.recvData =
        Answer("0", "<body><type>0</type><ver>1.3.0.0</ver><download-url>http://x/n.exe</download-url>"
                    "<upgrade-desc>修复</upgrade-desc></body>");
    ASSERT_EQ(run.ParseRspCode(), 0);
    ApplySignOnAnswer(run);
    // The kind is not the type as sent: type 0 with a newer version and an address becomes 1,
    // while 0 means that there is no update.
    EXPECT_EQ(g_session.updateKind, 1);
    EXPECT_EQ(g_session.latestVersion, "1.3.0.0");
    EXPECT_EQ(g_session.downloadUrl, "http://x/n.exe");
    EXPECT_EQ(g_session.upgradeDesc, Gbk("修复"));
}

TEST(Answers, ValidateRefusesANonNumericUid)
{
    g_session.ResetSession();
    g_detector.Clear();
    g_detector.AddServer("10.0.0.9");
    RequestRun run;
    run.recvData = Answer("0", "<body><server-address>10.0.0.1</server-address><uid>../../x</uid>"
                               "<session-key>S</session-key></body>");
    ASSERT_EQ(run.ParseRspCode(), 0);
    // The head reports success, yet the answer as a whole is refused because of its uid. The uid
    // has to be checked before anything is stored, or the session key and the servers of a refused
    // answer would remain.
    EXPECT_EQ(ApplyValidateAnswer(run, ""), 101);
    EXPECT_EQ(g_session.sessionKey, "");
    ASSERT_EQ(g_detector.Servers().size(), 1u);
    EXPECT_STREQ(g_detector.Servers()[0].ip, "10.0.0.9");

    run.recvData = Answer("0", "<body><server-address>10.0.0.1</server-address><server-address>10.0.0.2"
                               "</server-address><uid>777</uid><mobile></mobile><mobile-disnumber>true"
                               "</mobile-disnumber><level>1</level></body>");
    ASSERT_EQ(run.ParseRspCode(), 0);
    EXPECT_EQ(ApplyValidateAnswer(run, ""), 0);
    EXPECT_EQ(g_session.uid, "777");
    EXPECT_EQ(g_session.showNumber, 0); // no mobile bound
    EXPECT_EQ(g_session.level, 1);
    // The new addresses replace the list instead of extending it: the marker entry is gone, so the
    // size is 2 and not 3.
    ASSERT_EQ(g_detector.Servers().size(), 2u);
    EXPECT_STREQ(g_detector.Servers()[1].ip, "10.0.0.2");
}

TEST(Answers, SystemMessages)
{
    g_session.ResetSession();
    RequestRun run;
    run.recvData = R"J({"code":"0","sysmsglist":[
        {"category":"1","content":"你好","title":"t","url":"javascript:alert(1)","height":99999,"width":200,
         "distime":-5,"delay":"3"},
        {"category":"2","content":"p","url":"https://example.com/a"},
        {"category":"2","content":"later"},
        7,
        {"category":"0","content":"never read"}]})J";
    ASSERT_EQ(run.ParseJsonResult(), 0);
    // Set beforehand to show that a field of the wrong JSON type keeps its earlier value: the
    // answer sends the delay as the string "3", and 11 must remain.
    g_session.messages[0].delay = 11;
    ApplyServerMessages(run);
    EXPECT_EQ(g_session.messages[0].content, Gbk("你好"));
    EXPECT_EQ(g_session.messages[0].category, "1");
    EXPECT_EQ(g_session.messages[0].url, ""); // not a web address
    // Sizes are cut to the allowed range: 99999 comes down to kMaxMessagePixels, 200 passes
    // unchanged, and the negative distime below becomes 0.
    EXPECT_EQ(g_session.messages[0].height, kMaxMessagePixels);
    EXPECT_EQ(g_session.messages[0].width, 200);
    EXPECT_EQ(g_session.messages[0].distime, 0);
    EXPECT_EQ(g_session.messages[0].delay, 11); // a string: left as it was
    // Two entries have category 2 and share this slot. The later one replaces the content but has
    // no url, so the address from the earlier one stays.
    EXPECT_EQ(g_session.messages[2].content, "later");
    EXPECT_EQ(g_session.messages[2].url, "https://example.com/a");
    EXPECT_EQ(g_session.messages[1].category, ""); // after the number: not read
}

// Login, balance and the queries against the local service over real sockets.
using Requests = RequestFixture;

TEST_F(Requests, LoginFillsTheSessionAndTheServerList)
{
    Account("uid", "10001", "123456");
    EXPECT_EQ(Run(RequestName::Login), 0);
    {
        auto lk = g_session.Lock();
        EXPECT_EQ(g_session.uid, "10001");
        EXPECT_EQ(g_session.balance, "123.45");
        EXPECT_EQ(g_session.mobile, "13800000000");
        EXPECT_EQ(g_session.email, "demo@example.com");
        EXPECT_EQ(g_session.showNumber, 1);
        EXPECT_EQ(g_session.emailActive, 1);
        EXPECT_EQ(g_session.level, 1);
        EXPECT_EQ(g_session.updateKind, 0);
        EXPECT_EQ(g_session.basicBalance, "100.00");
        EXPECT_EQ(g_session.giftBalance, "23.45");
        EXPECT_FALSE(g_session.sessionKey.empty());
        EXPECT_EQ(g_session.workKey.size(), 16u);
    }
    auto servers = g_detector.Servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_STREQ(servers[0].ip, "127.0.0.1");

    std::vector<std::string> t = Targets();
    // A log-in makes three exchanges in a fixed order: sign-on, password check, balance. The
    // indexes used below for targets and bodies rely on it.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "/minisvr/service/miniclt.action");
    EXPECT_EQ(
        t[2].rfind("/minisvr/service/balance.action?brandid=pl&cltiid=" + g_session.cltid + "&uid=10001&pwd=",
                   0),
        0u)
        << t[2];
    Json::Value reqs = Received();
    std::string signOn = reqs[0]["body"].asString();
    EXPECT_EQ(signOn.rfind("xml=<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(signOn.find("<msg-name>sign-on</msg-name>"), std::string::npos);
    EXPECT_NE(signOn.find("<ver>1.2.2.0</ver>"), std::string::npos);
    EXPECT_NE(reqs[1]["body"].asString().find("<account-type>uid</account-type>"), std::string::npos);

    // Per-request logs: the last exchange of each, with the secrets masked.
    std::string validate = env.ReadLogFile("Validate.log");
    EXPECT_NE(validate.find("nRet=0, http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(validate.find("<password>***</password>"), std::string::npos) << validate;
    EXPECT_NE(validate.find("<session-key>***</session-key>"), std::string::npos);
    EXPECT_NE(env.ReadLogFile("SignOn.log").find("<work-key>***</work-key>"), std::string::npos);
    EXPECT_NE(env.ReadLogFile("Balance.log").find("pwd=***"), std::string::npos);
}

TEST_F(Requests, LoginWithAMobileSendsItAsTheAccount)
{
    Account("mobile", "13800000000", "123456");
    EXPECT_EQ(Run(RequestName::Login), 0);
    // The account given was a mobile number; the uid comes from the answer to the password check.
    EXPECT_EQ(g_session.uid, "10001");
    EXPECT_NE(Received()[1]["body"].asString().find("<account>13800000000</account>"), std::string::npos);
}

TEST_F(Requests, WrongPasswordStopsTheLogin)
{
    Account("uid", "10001", "wrong");
    int rc = Run(RequestName::Login);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(GetResultText(rc), Gbk("账号密码错误"));
    // The sign-on and the refused password check. The balance step must not follow a refusal.
    EXPECT_EQ(Targets().size(), 2u); // no balance query
    EXPECT_EQ(g_session.balance, "");
}

TEST_F(Requests, PasswordsWithSpecialCharactersTravelIntact)
{
    // Characters that would damage a query if sent raw: & and = would split it, # would end it, +
    // can be read as a space, % starts an escape, and the line break would cut the request line.
    const std::string tricky = "a&uid=1 #+%\r\nb";
    Account("uid", "10002", "abc&def");
    ASSERT_EQ(Run(RequestName::Login), 0);
    EXPECT_EQ(g_session.balance, "0.07");
    {
        auto lk = g_session.Lock();
        g_session.newPassword = tricky;
    }
    ASSERT_EQ(Run(RequestName::ChangePassword), 0);
    EXPECT_EQ(g_session.password, tricky);
    EXPECT_EQ(AccountState("10002")["password"].asString(), tricky);
    std::string log = env.ReadLogFile("ChangePassword.log");
    EXPECT_NE(log.find("newpassword=***&oldpassword=***"), std::string::npos) << log;
    EXPECT_EQ(log.find("abc"), std::string::npos);
    // and the new one logs in (the digest and cipher of the new password)
    Account("uid", "10002", tricky);
    EXPECT_EQ(Run(RequestName::Login), 0);
    EXPECT_EQ(Run(RequestName::CheckContact), -1); // no backup: the digest was accepted
}

TEST_F(Requests, BalanceStartedTwicePostsOnceAndAlwaysZero)
{
    Account("uid", "10001", "123456");
    ASSERT_EQ(Run(RequestName::Login), 0);
    CServiceRequest req;
    // The delay keeps the first balance query unanswered while the second one starts. The second
    // start replaces the first, so the only notice must carry target 2.
    peer.SetMode("delay", 300);
    env.sink->Clear();
    req.Start(1, RequestName::Balance);
    req.Start(2, RequestName::Balance);
    ASSERT_TRUE(WaitUntil([] { return RequestWorkersAlive() == 0; }, 10000));
    auto notices = env.sink->Entries();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].target, 2u);
    EXPECT_TRUE(req.IsCurrent(notices[0].notice.run));

    peer.SetMode("garbage");
    // The same garbage makes a log-in end in 101, but a balance query reports 0 whatever happens,
    // even with no connection as below. A caller cannot detect a failed balance query by its
    // result.
    EXPECT_EQ(Run(RequestName::Balance), 0);
    SetServiceEndpoints({"127.0.0.1", 1, "127.0.0.1", 1}); // nobody listens
    EXPECT_EQ(Run(RequestName::Balance), 0);
}

TEST_F(Requests, UnknownNamesStartNothing)
{
    CServiceRequest req;
    req.Start(1, RequestName::None);
    req.Start(1, static_cast<RequestName>(200));
    EXPECT_STREQ(RequestNameText(static_cast<RequestName>(200)), "");
    // Request names are matched with regard to case.
    EXPECT_FALSE(IsRequestName("heart"));
    EXPECT_TRUE(IsRequestName("Heart"));
    EXPECT_FALSE(req.Running());
    EXPECT_EQ(RequestWorkersAlive(), 0);
    EXPECT_TRUE(env.sink->Entries().empty());
    EXPECT_EQ(Run(RequestName::Heart), 0);
    EXPECT_EQ(Run(RequestName::SignOut), 0);
    EXPECT_EQ(Run(RequestName::CheckNewVersion), 0);
}

TEST_F(Requests, AbandonedRunsWriteAndPostNothing)
{
    Account("uid", "10001", "123456");
    peer.SetMode("delay", 400);
    {
        // The inner scope destroys the request while its worker is still waiting for the delayed
        // answer, so destruction has to count as abandoning the run.
        CServiceRequest destroyed;
        destroyed.Start(1, RequestName::Login);
    }
    CServiceRequest cancelled;
    cancelled.Start(2, RequestName::Login);
    cancelled.Abandon();
    EXPECT_FALSE(cancelled.IsCurrent(0));
    // Workers can outlive their request objects. Without this wait the checks below would pass
    // merely because no worker had got far enough to write or post.
    ASSERT_TRUE(WaitUntil([] { return RequestWorkersAlive() == 0; }, 15000));
    EXPECT_TRUE(env.sink->Entries().empty());
    auto lk = g_session.Lock();
    EXPECT_EQ(g_session.workKey, "");
    EXPECT_EQ(g_session.balance, "");
}

TEST_F(Requests, AnAbandonedLoginSendsNoFurtherStep)
{
    // The log-in is cancelled while the service holds back its answer to the sign-on (1) or to the
    // password check (2); nothing follows, above all not the balance query with the enciphered password.
    Account("uid", "10001", "123456");
    peer.SetMode("delay", 1000, "/minisvr/service/miniclt.action"); // time enough to abandon
    for (std::size_t step : {1u, 2u}) {
        // Empties the peer's record, so that the number of targets equals the number of steps
        // taken by this log-in alone.
        peer.Control("clear");
        CServiceRequest login;
        login.Start(1, RequestName::Login);
        // Once the peer has recorded the request of this step its answer is still held back, so
        // the abandonment falls inside the step and not between two steps.
        ASSERT_TRUE(WaitUntil([&] { return Targets().size() >= step; }, 10000)) << step;
        login.Abandon();
        ASSERT_TRUE(WaitUntil([] { return RequestWorkersAlive() == 0; }, 10000));
        std::vector<std::string> sent = Targets();
        EXPECT_EQ(sent.size(), step) << ::testing::PrintToString(sent);
        for (const std::string &t : sent)
            EXPECT_EQ(t.find("balance.action"), std::string::npos) << t;
    }
    EXPECT_TRUE(env.sink->Entries().empty());
}

TEST_F(Requests, MisbehavingServiceGivesItsCodesAndWritesNothing)
{
    // Short limits for the services that never finish an answer; the ones that do answer get the usual
    // limits, so that a slow machine's late answer is not taken for a missing one.
    HttpLimits fast;
    fast.connectMs = 1000;
    fast.ioMs = 800;
    fast.totalMs = 1500;
    Account("uid", "10001", "123456");
    struct Case
    {
        // Code 100 stands for an answer that never arrived whole, 101 for one that arrived but
        // could not be used, such as garbage or a not-found page.
        const char *mode;
        int result;
        bool answers;
    } cases[] = {{"garbage", 101, true},
                 {"close-mid-header", 100, true},
                 {"never-answer", 100, false},
                 {"trickle", 100, false},
                 {"not-found", 101, true}};
    for (const Case &c : cases) {
        SetDefaultHttpLimits(c.answers ? HttpLimits{} : fast);
        peer.SetMode(c.mode, 200);
        EXPECT_EQ(Run(RequestName::Login), c.result) << c.mode;
        EXPECT_EQ(Run(RequestName::CheckContact), c.result) << c.mode;
    }
    auto lk = g_session.Lock();
    EXPECT_EQ(g_session.workKey, "");
    EXPECT_EQ(g_session.lastBackup, "");
}

TEST_F(Requests, UserInfoAndContactBackupInformation)
{
    Account("uid", "10001", "123456");
    ASSERT_EQ(Run(RequestName::Login), 0);
    EXPECT_EQ(Run(RequestName::GetUserInfo), 0);
    EXPECT_EQ(g_session.messages[0].content, Gbk("欢迎使用帕洛网络电话"));
    EXPECT_EQ(g_session.messages[0].delay, 3);
    EXPECT_EQ(g_session.messages[1].title, Gbk("优惠"));
    EXPECT_EQ(g_session.rechargeJump, 0);
    EXPECT_EQ(Run(RequestName::CheckContact), 0);
    // Compared with the peer's own data rather than a fixed number, so a change to the demo
    // contacts does not break the test.
    EXPECT_EQ(g_session.contactNum, static_cast<int>(AccountState("10001")["contacts"].size()));
    EXPECT_EQ(g_session.lastBackup, "2024-01-02 03:04:05");
    EXPECT_EQ(g_session.lastRenew, "2024-01-03 04:05:06");

    Account("uid", "10002", "abc&def");
    ASSERT_EQ(Run(RequestName::Login), 0);
    EXPECT_EQ(Run(RequestName::GetUserInfo), 0);
    EXPECT_EQ(g_session.rechargeJump, 1);
    EXPECT_EQ(Run(RequestName::CheckContact), -1);
}

TEST_F(Requests, NumberDisplayAndBindings)
{
    Account("uid", "10001", "123456");
    ASSERT_EQ(Run(RequestName::Login), 0);
    ASSERT_EQ(g_session.showNumber, 1);
    // The request carries no wanted state; it reverses the current one. From 1 the first run
    // switches the display off and the second switches it on again, which is why the last target
    // says operate=open. The assertion above secures the starting value.
    EXPECT_EQ(Run(RequestName::ShowNumber), 0);
    EXPECT_EQ(g_session.showNumber, 0);
    EXPECT_FALSE(AccountState("10001")["show_number"].asBool());
    EXPECT_EQ(Run(RequestName::ShowNumber), 0);
    EXPECT_EQ(g_session.showNumber, 1);
    EXPECT_NE(Targets().back().find("operate=open"), std::string::npos);

    EXPECT_EQ(Run(RequestName::CheckActivateEmail), 0);
    EXPECT_EQ(g_session.emailActive, 1);
    EXPECT_EQ(Run(RequestName::SendActivateEmail), 0);

    g_session.bindMobile = "13800000000";
    // This number is already bound to the account, hence 206; a new number is accepted below. The
    // wrong verification code then gives -2 and leaves the binding open for a second try.
    EXPECT_EQ(Run(RequestName::SendBindMobile), 206);
    g_session.bindMobile = "13900000009";
    EXPECT_EQ(Run(RequestName::SendBindMobile), 0);
    g_session.verifyCode = "0000";
    EXPECT_EQ(Run(RequestName::BindMobile), -2);
    g_session.verifyCode = "1234";
    EXPECT_EQ(Run(RequestName::BindMobile), 0);
    EXPECT_EQ(g_session.mobile, "13900000009");
    EXPECT_NE(Targets().back().find("&xhflag=true&ext=''"), std::string::npos);

    g_session.bindEmail = "new+tag@example.com";
    EXPECT_EQ(Run(RequestName::SendBindEmail), 0);
    // The plus sign must travel as %2B, or it could arrive as a space; the @ stays as it is. The
    // account state checked next shows that the address arrived whole.
    EXPECT_NE(Targets().back().find("accountType=qv&email=new%2Btag@example.com&from=mini"),
              std::string::npos)
        << Targets().back();
    EXPECT_EQ(AccountState("10001")["email"].asString(), "new+tag@example.com");
}

TEST_F(Requests, UnbindTheMobileLoggedInWith)
{
    Account("mobile", "13800000000", "123456");
    ASSERT_EQ(Run(RequestName::Login), 0);
    EXPECT_EQ(Run(RequestName::Unbind), 0);
    EXPECT_EQ(g_session.mobile, "");
    // The mobile can no longer identify the account, so the session falls back to the uid. The
    // request itself still went out with the mobile as account, as the target below shows.
    EXPECT_EQ(g_session.accountType, "uid");
    EXPECT_EQ(AccountState("10001")["mobile"].asString(), "");
    EXPECT_NE(
        Targets().back().find("unBind.action?brandid=pl&account=13800000000&accountType=mobile&password="
                              "e10adc3949ba59abbe56e057f20f883e"),
        std::string::npos);
}

TEST_F(Requests, ReportsOfInstallAndServers)
{
    Account("uid", "10001", "123456");
    ASSERT_EQ(Run(RequestName::Login), 0);
    EXPECT_EQ(Run(RequestName::ReportInfoBefore), 0);
    EXPECT_EQ(Run(RequestName::ReportInfoAfter), 0);
    std::vector<std::string> t = Targets();
    bool install = false;
    // The install report may stand anywhere among the recorded targets, so the whole list is
    // searched. The spelling "intallstat" is what is sent and must match exactly.
    for (const auto &x : t)
        install =
            install ||
            x.rfind("/minisvr/service/"
                    "clientstat.action?stattype=intallstat&brandid=pl&pform=windows&cltver=1.2.2.0&cltid=",
                    0) == 0;
    EXPECT_TRUE(install);
    Json::Value reports = State()["reports"];
    ASSERT_GE(reports.size(), 1u);
    std::string last = reports[reports.size() - 1]["xml"].asString();
    EXPECT_NE(last.find("<account>10001</account>"), std::string::npos) << last;
    EXPECT_NE(last.find("<account-type>uid</account-type>"), std::string::npos) << last;
    // The figure for a server with no replies, the same as for the second entry in
    // ReportedServerLossAndDelay.
    EXPECT_NE(last.find("<loss-tolerance>100</loss-tolerance>"), std::string::npos) << last;
}

TEST(WebUrl, LoggedInAndOut)
{
    ServiceEndpoints e{"127.0.0.1", 8080, "web.example", 80};
    SetServiceEndpoints(e);
    g_session.ResetSession();
    g_session.cltver = "1.2.2.0";
    std::string out = MakeWebUrl("myaccount.act");
    EXPECT_EQ(out.rfind("http://web.example/myaccount.act?pform=pc&cversion=1.2.2.0&rand=", 0), 0u) << out;
    // The value of rand is not known to the test, so the address is checked from both ends: the
    // prefix up to "rand=" and these last 15 characters.
    EXPECT_EQ(out.substr(out.size() - 15), "&psystem=window");
    g_session.loginState = 2;
    g_session.accountType = "email";
    g_session.uid = "10001";
    // The account in the link is taken from the field that accountType names, here the email. Its
    // space is escaped as %20 while the @ stays.
    g_session.email = "a b@x.cn";
    g_session.sessionKey = "K1";
    out = MakeWebUrl("about/help.htm");
    EXPECT_EQ(
        out.rfind(
            "http://web.example/quickLogin.act?uid=10001&account=a%20b@x.cn&accountType=email&sessionKey=K1"
            "&quickLink=about/help.htm&brandid=pl&pform=pc&cversion=1.2.2.0&rand=",
            0),
        0u)
        << out;
    e.webPort = 8081;
    SetServiceEndpoints(e);
    // The uid and session key are still set, but the state alone decides: at 0 the page is
    // addressed directly, not through quickLogin.act. The port appears now because it is no longer
    // 80.
    g_session.loginState = 0;
    EXPECT_EQ(MakeWebUrl("index.htm").rfind("http://web.example:8081/index.htm?", 0), 0u);
    // The session is global, so the log-in data set here must not reach a test that runs later.
    g_session.ResetSession();
}
