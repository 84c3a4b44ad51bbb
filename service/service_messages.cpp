/*
 * Builds the mini-server's XML requests as form bodies, posts them through a RequestRun and copies
 * answers into the session record. A step copies what it needs from g_session under its lock,
 * releases the lock, fills run.sendData and then does the exchange, so the network call never runs
 * under a lock taken here. Sign-on and password validation pass a good answer to a reader; the
 * other steps end with the result code. The work key that sign-on stores is the one validation
 * later reads for its cipher.
 */
#include "service/service_messages.h"

#include <atomic>
#include <sstream>
#include <vector>

#include "build_settings.h"
#include "data/action_log.h"
#include "data/gbk_text.h"
#include "data/password_cipher.h"
#include "data/session_info.h"
#include "data/shared_routines.h"
#include "service/request_run.h"
#include "service/server_detector.h"
#include "service/service_endpoints.h"
#include "service/service_request.h"
#include "service/url_encode.h"

namespace {
// Both stay 0 until SetScreenSize is called; a sign-on before that reports the screen as "0*0".
std::atomic<int> g_screenWidth{0};
std::atomic<int> g_screenHeight{0};

// The output can arrive in several pieces, so each one is appended.
struct StringWriter : pugi::xml_writer
{
    std::string text;
    void write(const void *data, size_t size) override { text.append(static_cast<const char *>(data), size); }
};

// pugixml escapes markup characters in the value when the document is saved, so callers pass plain
// text. An empty value still leaves its element in the message.
void AddText(pugi::xml_node parent, const char *name, const std::string &value)
{
    parent.append_child(name).text().set(value.c_str());
}

// Empty text counts as not numeric, so an answer with an empty uid element is refused too.
bool AllDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// run.sendData must be complete before this call. A failed exchange gives RESULT_NETWORK without
// looking at the answer.
int PostMessageStep(RequestRun &run, const char *logName)
{
    if (run.Call(logName, true, MessageAddress()) != 0)
        return RESULT_NETWORK;
    return run.ParseRspCode();
}
} // namespace

void SetScreenSize(int width, int height)
{
    g_screenWidth = width;
    g_screenHeight = height;
}

std::string BuildMessage(const char *msgName, const std::string &cltid,
                         const std::function<void(pugi::xml_node body)> &fillBody)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("minisvr-msg");
    pugi::xml_node head = root.append_child("head");
    AddText(head, "ver", "1.0");
    AddText(head, "msg-name", msgName);
    AddText(head, "clt-id", cltid);
    AddText(head, "brandid", PL_BRAND_ID);
    // With a null fillBody the body element is left out altogether, as in heart-beat and sign-out.
    if (fillBody)
        fillBody(root.append_child("body"));
    StringWriter w;
    // GBK bytes pass through the writer unchanged.
    doc.save(w, "", pugi::format_indent, pugi::encoding_utf8);
    return w.text;
}

std::string MessageBody(const std::string &document)
{
    return "xml=" + FormEscape(document);
}

// Works on the text alone by placing the point two digits from the end, so long amounts neither
// overflow nor get rounded. The caller must pass digits only.
std::string FenToYuan(const std::string &t)
{
    switch (t.size()) {
    case 0:
        return "0.00";
    case 1:
        return "0.0" + t;
    case 2:
        return "0." + t;
    default:
        return t.substr(0, t.size() - 2) + "." + t.substr(t.size() - 2);
    }
}

int SignOnStep(RequestRun &run)
{
    std::string cltid, cltver;
    {
        auto lk = g_session.Lock();
        cltid = g_session.cltid;
        cltver = g_session.cltver;
    }
    std::string screen = std::to_string(g_screenWidth.load()) + "*" + std::to_string(g_screenHeight.load());
    std::string os = GetOsName(), browser = GetBrowserName();
    // The lambda may capture locals by reference because BuildMessage runs it before it returns.
    run.sendData = MessageBody(BuildMessage("sign-on", cltid, [&](pugi::xml_node body) {
        AddText(body, "ver", cltver);
        pugi::xml_node env = body.append_child("env");
        AddText(env, "os", os);
        AddText(env, "browser", browser);
        AddText(env, "screen", screen);
    }));
    int rc = PostMessageStep(run, "SignOn");
    return rc != 0 ? rc : ApplySignOnAnswer(run);
}

// Takes over the elements that are present and leaves the session fields of absent ones as they
// were; no body at all is a success that changes nothing. The order matters: type sets the update
// kind first, then an equal version or an empty download-url puts it back to 0 and ends the
// reading. With type "0" and ver equal to cltver, the kind goes to 1 and then to 0, and
// download-url and upgrade-desc are not read.
int ApplySignOnAnswer(RequestRun &run)
{
    pugi::xml_node body = run.Body();
    if (!body)
        return 0;
    auto lk = g_session.Lock();
    // Tested with the lock held, so a run abandoned while it waited for the lock writes nothing.
    if (run.Abandoned())
        return 0;
    if (body.child("work-key"))
        g_session.workKey = ElementText(body, "work-key");
    if (body.child("type")) {
        std::string type = ElementText(body, "type");
        // "0" becomes 1, "1" becomes 2 and other text becomes 0, the same value the checks below
        // set when there is nothing to fetch.
        g_session.updateKind = type == "0" ? 1 : type == "1" ? 2 : 0;
    }
    if (body.child("ver")) {
        g_session.latestVersion = ElementText(body, "ver");
        if (g_session.latestVersion == g_session.cltver) {
            g_session.updateKind = 0;
            return 0;
        }
    }
    if (body.child("download-url")) {
        g_session.downloadUrl = ElementText(body, "download-url");
        if (g_session.downloadUrl.empty()) {
            g_session.updateKind = 0;
            return 0;
        }
    }
    if (body.child("upgrade-desc"))
        g_session.upgradeDesc = ElementText(body, "upgrade-desc");
    return 0;
}

// The work key is copied once and serves both to encrypt the password and, in the reader, to
// decrypt the balance. A sign-on that changes the session's key during the exchange therefore
// cannot mix two keys.
int ValidatePasswordStep(RequestRun &run)
{
    std::string cltid, accountType, account, password, workKey;
    {
        auto lk = g_session.Lock();
        cltid = g_session.cltid;
        accountType = g_session.accountType;
        account = g_session.GetLoginName();
        password = g_session.password;
        workKey = g_session.workKey;
    }
    Rc4HexCipher cipher;
    cipher.SetBuiltinKey();
    cipher.DeriveKey(workKey);
    std::string hex = cipher.Encrypt(password);
    run.sendData = MessageBody(BuildMessage("validate-password", cltid, [&](pugi::xml_node body) {
        AddText(body, "account-type", accountType);
        AddText(body, "account", account);
        AddText(body, "password", hex);
        body.append_child("ip");
    }));
    int rc = PostMessageStep(run, "Validate");
    return rc != 0 ? rc : ApplyValidateAnswer(run, workKey);
}

// The uid is checked before anything is written, so a refused answer changes neither the server
// list nor the session. The list and the session have separate locks, which is why the abandoned
// flag is tested once for each.
int ApplyValidateAnswer(RequestRun &run, const std::string &workKey)
{
    pugi::xml_node body = run.Body();
    if (!body)
        return 0;
    // The uid names the subscriber's folder: only a numeric one is taken.
    if (body.child("uid") && !AllDigits(ElementText(body, "uid")))
        return RESULT_UNREADABLE;

    // Keeps document order, which matters because ties in the choice of the best server go to the
    // earlier entry. An answer that names no server still replaces the former list, with an empty
    // one.
    std::vector<std::string> servers;
    for (pugi::xml_node s = body.child("server-address"); s; s = s.next_sibling("server-address"))
        servers.push_back(Utf8ToGbk(s.text().get()));
    if (!g_detector.ReplaceServers(servers, run.abandoned))
        return 0;

    std::string balance;
    bool hasBalance = static_cast<bool>(body.child("balance"));
    // Decrypted before the session lock is taken, to keep the lock short. A decrypted "12345" is
    // stored as "123.45"; without a balance element the old amount stays.
    if (hasBalance) {
        Rc4HexCipher cipher;
        cipher.SetBuiltinKey();
        cipher.DeriveKey(workKey);
        balance = FenToYuan(cipher.Decrypt(ElementText(body, "balance")));
    }

    auto lk = g_session.Lock();
    if (run.Abandoned())
        return 0;
    if (hasBalance)
        g_session.balance = balance;
    if (body.child("session-key"))
        g_session.sessionKey = ElementText(body, "session-key");
    if (body.child("level"))
        g_session.level = ElementText(body, "level") == "1" ? 1 : 0;
    if (body.child("uid"))
        g_session.uid = ElementText(body, "uid");
    if (body.child("mobile"))
        g_session.mobile = ElementText(body, "mobile");
    // Must follow the mobile element above: "true" counts only when the session has a number,
    // whether from this answer or an earlier one. The email pair below works the same way.
    if (body.child("mobile-disnumber"))
        g_session.showNumber =
            ElementText(body, "mobile-disnumber") == "true" && !g_session.mobile.empty() ? 1 : 0;
    if (body.child("email"))
        g_session.email = ElementText(body, "email");
    if (body.child("email-active"))
        g_session.emailActive =
            ElementText(body, "email-active") == "true" && !g_session.email.empty() ? 1 : 0;
    return 0;
}

int HeartBeatStep(RequestRun &run)
{
    std::string cltid;
    {
        auto lk = g_session.Lock();
        cltid = g_session.cltid;
    }
    run.sendData = MessageBody(BuildMessage("heart-beat", cltid, nullptr));
    return PostMessageStep(run, "Heart");
}

int SignOutStep(RequestRun &run)
{
    std::string cltid;
    {
        auto lk = g_session.Lock();
        cltid = g_session.cltid;
    }
    run.sendData = MessageBody(BuildMessage("sign-out", cltid, nullptr));
    return PostMessageStep(run, "SignOut");
}

namespace {
// Loss is a percentage of the five echoes and the delay is the mean in whole milliseconds: 3
// replies totalling 100 ms give 40 and 33. With no reply the loss is 100 and the delay element
// stays empty, which also avoids a division by zero.
void AddLoss(pugi::xml_node parent, const ServerEntry &e)
{
    AddText(parent, "loss-tolerance", std::to_string(100 - e.replies * 100 / 5));
    if (e.replies > 0)
        AddText(parent, "connect-delayed", std::to_string(e.total / e.replies));
    else
        parent.append_child("connect-delayed");
}
} // namespace

std::string BuildReportedServer(const std::string &cltid, const std::string &account,
                                const std::string &accountType, const std::vector<ServerEntry> &list,
                                int best, std::uint32_t elapsed)
{
    // A best outside the list, such as the -1 of an empty one, leaves the default entry: empty
    // address, port 0 and, through AddLoss, a loss of 100.
    ServerEntry chosen;
    if (best >= 0 && static_cast<std::size_t>(best) < list.size())
        chosen = list[static_cast<std::size_t>(best)];
    return BuildMessage("reported-server", cltid, [&](pugi::xml_node body) {
        AddText(body, "account", account);
        AddText(body, "account-type", accountType);
        AddText(body, "vps-ip", chosen.ip);
        AddText(body, "vps-port", std::to_string(chosen.port));
        AddLoss(body, chosen);
        AddText(body, "total-consuming", std::to_string(elapsed));
        // A single server is already described by the fields above. From two entries on the full
        // list follows, with the chosen server in it again.
        if (list.size() > 1) {
            pugi::xml_node servers = body.append_child("vps-servers");
            for (const ServerEntry &e : list) {
                pugi::xml_node s = servers.append_child("vps-server");
                AddText(s, "vps-ip", e.ip);
                AddLoss(s, e);
            }
        }
    });
}

int ReportedServerStep(RequestRun &run)
{
    std::string cltid, account, accountType;
    {
        auto lk = g_session.Lock();
        cltid = g_session.cltid;
        account = g_session.GetLoginName();
        accountType = g_session.accountType;
    }
    run.sendData = MessageBody(BuildReportedServer(cltid, account, accountType, g_detector.Servers(),
                                                   g_detector.Best(), g_detector.Elapsed()));
    return PostMessageStep(run, "ReportServerInfo");
}

int ActLogStep(RequestRun &run)
{
    std::string cltid, uid, cltver;
    {
        auto lk = g_session.Lock();
        cltid = g_session.cltid;
        uid = g_session.uid;
        cltver = g_session.cltver;
    }
    std::vector<ActionRecord> records;
    // Records taken here must either reach the server or go back through ReturnUnsent; an early
    // return added between the two would skip that.
    g_actionLog.TakeForUpload(records);
    run.sendData = MessageBody(BuildMessage("act-log", cltid, [&](pugi::xml_node body) {
        AddText(body, "uid", uid);
        AddText(body, "cltver", cltver);
        for (const ActionRecord &r : records) {
            pugi::xml_node log = body.append_child("log");
            AddText(log, "act", std::to_string(r.act));
            AddText(log, "happen-time", std::string(FieldText(r.happenTime)));
            AddText(log, "seconds", std::to_string(r.seconds));
        }
    }));
    int rc = PostMessageStep(run, "ReportUserAction");
    // Records of an upload that did not go through are kept for the next one.
    if (rc != 0)
        g_actionLog.ReturnUnsent(records);
    return rc;
}
