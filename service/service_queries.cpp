/*
 * Calls the mini-server's action pages by GET and turns their JSON answers into session values,
 * system messages and contacts. A step works from one CopySession snapshot, so its address, its
 * cipher key and the sent values it later stores agree even if the session changes meanwhile.
 * GetStep does the exchange; on result 0 the step reads run.json and writes through WriteSession,
 * which drops the write of an abandoned run. Contacts go to the local store instead, and the
 * install report does not parse its answer.
 */
#include "service/service_queries.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "build_settings.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/md5.h"
#include "data/password_cipher.h"
#include "data/session_info.h"
#include "service/request_run.h"
#include "service/service_endpoints.h"
#include "service/service_messages.h"
#include "service/service_request.h"
#include "service/url_encode.h"

namespace {
// page + "?" + key=value pairs, every value percent-encoded; `tail` is appended as it stands.
std::string Query(const char *page, std::initializer_list<std::pair<const char *, std::string>> values,
                  const char *tail = "")
{
    // Page "p.action" with uid=7, ver=2 and the tail "&pv=windows" ends as
    // p.action?uid=7&ver=2&pv=windows. The tail has to bring its own "&", and keys must need no
    // encoding.
    std::string q = std::string(page) + "?";
    bool first = true;
    for (const auto &kv : values) {
        if (!first)
            q += '&';
        first = false;
        q += kv.first;
        q += '=';
        q += QueryEncode(kv.second);
    }
    q += tail;
    return QueryAddress(q);
}

int GetStep(RequestRun &run, const char *logName, const std::string &address)
{
    run.sendData.clear();
    if (run.Call(logName, false, address) != 0)
        return RESULT_NETWORK;
    return run.ParseJsonResult();
}

// The session's values at one moment: all are copied under a single lock, so uid, password and
// work key belong together, and the request is then built without holding it.
struct SessionCopy
{
    std::string cltid, cltver, uid, password, accountType, loginName, mobile, email, workKey, invitedBy;
    std::string newPassword, bindEmail, bindMobile, verifyCode;
    int showNumber = 0;
};

SessionCopy CopySession()
{
    SessionCopy c;
    auto lk = g_session.Lock();
    c.cltid = g_session.cltid;
    c.cltver = g_session.cltver;
    c.uid = g_session.uid;
    c.password = g_session.password;
    c.accountType = g_session.accountType;
    c.loginName = g_session.GetLoginName();
    c.mobile = g_session.mobile;
    c.email = g_session.email;
    c.workKey = g_session.workKey;
    c.invitedBy = g_session.invitedBy;
    c.newPassword = g_session.newPassword;
    c.bindEmail = g_session.bindEmail;
    c.bindMobile = g_session.bindMobile;
    c.verifyCode = g_session.verifyCode;
    c.showNumber = g_session.showNumber;
    return c;
}

// Runs `write` under the session lock unless the run was abandoned.
template <typename F> void WriteSession(RequestRun &run, F write)
{
    // This first test only spares an abandoned run the wait for the lock. The one under the lock
    // decides, since the flag can be set during that wait. The callback runs with the lock held,
    // so keep it to short assignments.
    if (run.Abandoned())
        return;
    auto lk = g_session.Lock();
    if (!run.Abandoned())
        write();
}

// Brings a number from the service into 0 to hi: with hi 100, -5 gives 0 and 250 gives 100.
int Clamp(int v, int hi)
{
    return std::clamp(v, 0, hi);
}
} // namespace

bool IsWebAddress(const std::string &url)
{
    auto starts = [&](const char *scheme) {
        std::size_t n = std::char_traits<char>::length(scheme);
        if (url.size() < n)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i])
                return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

int InstallReportStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    // The brand id goes in without encoding here, unlike in Query, so it must consist of
    // characters that are valid in a query.
    std::string address =
        QueryAddress(std::string("clientstat.action?stattype=intallstat&brandid=") + PL_BRAND_ID +
                     "&pform=windows&cltver=" + QueryEncode(s.cltver) + "&cltid=" + QueryEncode(s.cltid) +
                     "&invitedby=" + QueryEncode(s.invitedBy));
    run.sendData.clear();
    // The answer is not read: the exchange's success is the result.
    return run.Call("SendInstallInfo", false, address);
}

// The password is encrypted with the snapshot's work key, and that same key is handed on for the
// amounts in the answer; the session's current key may be a newer one by then.
int BalanceStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    Rc4HexCipher cipher;
    cipher.SetBuiltinKey();
    cipher.DeriveKey(s.workKey);
    std::string address = Query("balance.action", {{"brandid", PL_BRAND_ID},
                                                   {"cltiid", s.cltid},
                                                   {"uid", s.uid},
                                                   {"pwd", cipher.Encrypt(s.password)},
                                                   {"cltver", s.cltver}});
    int rc = GetStep(run, "Balance", address);
    if (rc == 0)
        ApplyBalanceAnswer(run, s.workKey);
    return rc;
}

// An amount that cannot be read from the answer becomes "0.00" instead of keeping its old value,
// unlike in ApplyValidateAnswer. A decrypted "450" becomes "4.50". The three amounts are stored
// together under one lock, so a reader holding it sees them from the same answer.
void ApplyBalanceAnswer(RequestRun &run, const std::string &workKey)
{
    Rc4HexCipher cipher;
    cipher.SetBuiltinKey();
    cipher.DeriveKey(workKey);
    std::string values[3] = {"0.00", "0.00", "0.00"};
    const char *keys[3] = {"balance", "basicbalance", "giftbalance"};
    for (int i = 0; i < 3; ++i) {
        std::string hex;
        if (JsonString(run.json, keys[i], hex))
            values[i] = FenToYuan(cipher.Decrypt(hex));
    }
    WriteSession(run, [&] {
        g_session.balance = values[0];
        g_session.basicBalance = values[1];
        g_session.giftBalance = values[2];
    });
}

int ServerMessageStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    std::string address =
        Query("sysmsg.action",
              {{"brandid", PL_BRAND_ID}, {"cltiid", s.cltid}, {"uid", s.uid}, {"cltver", s.cltver}});
    int rc = GetStep(run, "ServerMessage", address);
    if (rc == 0)
        ApplyServerMessages(run);
    return rc;
}

// Fills copies of the session's three message slots without holding the lock, then writes back
// those a message was meant for. A url or number that a message leaves out keeps the slot's former
// value. Two messages of one category share a slot, and the later one overrides the values it
// carries.
void ApplyServerMessages(RequestRun &run)
{
    const Json::Value &list = run.json["sysmsglist"];
    if (!list.isArray())
        return;
    SystemMessage slots[3];
    bool touched[3] = {false, false, false};
    {
        auto lk = g_session.Lock();
        for (int i = 0; i < 3; ++i)
            slots[i] = g_session.messages[i];
    }
    // Reading stops at the first element that is not an object; the messages before it still
    // count.
    for (Json::ArrayIndex i = 0; i < list.size() && list[i].isObject(); ++i) {
        const Json::Value &m = list[i];
        std::string category;
        if (!JsonString(m, "category", category))
            continue;
        // Slot and category numbers differ: category "1" goes to slot 0, "0" to slot 1 and "2" to
        // slot 2. Other categories are skipped.
        int slot = category == "1" ? 0 : category == "0" ? 1 : category == "2" ? 2 : -1;
        if (slot < 0)
            continue;
        SystemMessage &s = slots[slot];
        touched[slot] = true;
        JsonString(m, "content", s.content);
        JsonString(m, "title", s.title);
        // A url that is present but refused clears the slot's former one, so a new message is not
        // paired with an old address.
        std::string url;
        if (JsonString(m, "url", url))
            s.url = IsWebAddress(url) ? url : std::string(); // windows open only web addresses
        s.category = category;
        // Takes JSON integers only: 300 is used, up to the limit, while the text "300" is ignored
        // and the field stays as it was.
        auto integer = [&](const char *key, int32_t &field, int hi) {
            if (m.isMember(key) && m[key].isInt())
                field = Clamp(m[key].asInt(), hi);
        };
        integer("height", s.height, kMaxMessagePixels);
        integer("width", s.width, kMaxMessagePixels);
        integer("distime", s.distime, kMaxMessageSeconds);
        integer("delay", s.delay, kMaxMessageSeconds);
    }
    // Writing back an untouched slot could undo a change made to it since the copy was taken.
    WriteSession(run, [&] {
        for (int i = 0; i < 3; ++i) {
            if (touched[i])
                g_session.messages[i] = slots[i];
        }
    });
}

int RechargeJumpStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    std::string address =
        Query("jumpcontrol.action",
              {{"brandid", PL_BRAND_ID}, {"cltiid", s.cltid}, {"uid", s.uid}, {"cltver", s.cltver}});
    int rc = GetStep(run, "RechargeJump", address);
    if (rc == 0) {
        std::string jump;
        // Only the text "1" switches the jump on; any other value, or none, switches it off.
        bool on = JsonString(run.json, "jump", jump) && jump == "1";
        WriteSession(run, [&] { g_session.rechargeJump = on ? 1 : 0; });
    }
    return rc;
}

int ChangePasswordStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    // The service takes both passwords in clear; the request log masks them.
    std::string address = Query("changepassword.action", {{"brandid", PL_BRAND_ID},
                                                          {"uid", s.uid},
                                                          {"newpassword", s.newPassword},
                                                          {"oldpassword", s.password}});
    int rc = GetStep(run, "ChangePassword", address);
    // Stores the password that was actually sent, from the snapshot, as newPassword in the session
    // may have changed since. After a failure the old password stays in use.
    if (rc == 0)
        WriteSession(run, [&] { g_session.password = s.newPassword; });
    return rc;
}

namespace {
// These pages get the password as its MD5 in hex, as the unbind page does, while the balance page
// gets it encrypted with the work key. The forms are not interchangeable.
std::string ContactQuery(const char *page, const SessionCopy &s)
{
    return Query(
        page,
        {{"brandid", PL_BRAND_ID}, {"uid", s.uid}, {"password", Md5Hex(s.password)}, {"version", s.cltver}},
        "&pv=windows");
}
} // namespace

int CheckContactStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    int rc = GetStep(run, "CheckContact", ContactQuery("txl_info.action", s));
    if (rc == 0) {
        std::string lastBackup, lastRenew, num;
        JsonString(run.json, "lastbackup", lastBackup);
        JsonString(run.json, "lastrenew", lastRenew);
        int count = 0;
        // A missing count stays 0, and one that is not a number is set back to 0, whatever
        // LeadingNumber left in it.
        if (JsonString(run.json, "contactnum", num) && !LeadingNumber(num, count))
            count = 0;
        WriteSession(run, [&] {
            g_session.lastBackup = lastBackup;
            g_session.lastRenew = lastRenew;
            g_session.contactNum = count;
        });
    }
    return rc;
}

int DownloadContactStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    int rc = GetStep(run, "DownloadContact", ContactQuery("txl_download.action", s));
    if (rc == 0)
        ApplyContactList(run);
    return rc;
}

namespace {
// Takes the first element of an array member: ["a","b"] gives "a". If the member is missing, not
// an array, empty or does not begin with a string, the result is false and out is unchanged, so
// the contact's field stays empty.
bool FirstString(const Json::Value &m, const char *key, std::string &out)
{
    if (!m.isMember(key) || !m[key].isArray() || m[key].empty() || !m[key][0].isString())
        return false;
    out = Utf8ToGbk(m[key][0].asString());
    return true;
}

} // namespace

// Collects all records first and merges them in one call. A contactlist that is not an array
// merges nothing, and an element that is not an object ends the list, keeping the contacts before
// it.
void ApplyContactList(RequestRun &run)
{
    const Json::Value &list = run.json["contactlist"];
    if (!list.isArray())
        return;
    std::vector<ContactRecord> records;
    for (Json::ArrayIndex i = 0; i < list.size() && list[i].isObject(); ++i) {
        const Json::Value &m = list[i];
        ContactRecord r{};
        std::string name, mobile, phone, qq, email, company, remark;
        // Spaces and commas are dropped, so "Li, Wei" becomes "LiWei". Going byte by byte cannot
        // split a GBK character, because neither of the two occurs as its second byte.
        if (JsonString(m, "nickname", name))
            name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == ','; }),
                       name.end());
        FirstString(m, "mobileGeneral", mobile);
        FirstString(m, "phoneGeneral", phone);
        FirstString(m, "qqGeneral", qq);
        FirstString(m, "emailGeneral", email);
        JsonString(m, "company", company);
        JsonString(m, "remark", remark);
        SetTextField(r.name, name);
        SetTextField(r.mobile, mobile);
        SetTextField(r.phone, phone);
        SetTextField(r.qq, qq);
        SetTextField(r.email, email);
        SetTextField(r.company, company);
        SetTextField(r.remark, remark);
        records.push_back(r);
    }

    // The checks against the store and the appends run under its lock, which is taken once.
    g_localStore.MergeContacts(std::move(records), run.abandoned);
}

// Asks for the opposite of the present state: "stop" when showNumber is 1, otherwise "open".
int ShowNumberStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    std::string address = Query("displayNumber.action", {{"brandid", PL_BRAND_ID},
                                                         {"uid", s.uid},
                                                         {"account", s.mobile},
                                                         {"operate", s.showNumber == 1 ? "stop" : "open"}});
    int rc = GetStep(run, "ShowNumber", address);
    // Flips the value the session holds now, so it must be 0 or 1: 1 gives 0 and 0 gives 1.
    if (rc == 0)
        WriteSession(run, [&] { g_session.showNumber = 1 - g_session.showNumber; });
    return rc;
}

int CheckActivateEmailStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    std::string address = Query("bindActivationJudge.action", {{"brandid", PL_BRAND_ID}, {"uid", s.uid}});
    int rc = GetStep(run, "CheckActivateEmail", address);
    if (rc == 0) {
        std::string flag, email;
        // Flag "y" sets emailActive to 0; any other text, or none, sets it to 1.
        bool pending = JsonString(run.json, "flag", flag) && flag == "y";
        JsonString(run.json, "email", email);
        WriteSession(run, [&] {
            g_session.emailActive = pending ? 0 : 1;
            g_session.email = email;
        });
    }
    return rc;
}

int SendActivateEmailStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    return GetStep(run, "SendActivateEmail",
                   Query("reSendEmailVertify.action", {{"brandid", PL_BRAND_ID}, {"email", s.email}}));
}

int UnbindStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    std::string address = Query("unBind.action", {{"brandid", PL_BRAND_ID},
                                                  {"account", s.loginName},
                                                  {"accountType", s.accountType},
                                                  {"password", Md5Hex(s.password)}});
    int rc = GetStep(run, "Unbind", address);
    if (rc == 0) {
        // accountType has to change last, because it selects the field to clear. With "mobile" the
        // number is cleared and the type becomes "uid"; with "uid" nothing is cleared.
        WriteSession(run, [&] {
            if (g_session.accountType == "mobile")
                g_session.mobile.clear();
            else if (g_session.accountType == "email")
                g_session.email.clear();
            g_session.accountType = "uid";
        });
    }
    return rc;
}

// This page is sent "qv" where the session says "uid"; other account types go out unchanged. The
// session's own email is not touched here, even on success.
int SendBindEmailStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    std::string address = Query("sendVertifyEmail.action",
                                {{"brandid", PL_BRAND_ID},
                                 {"account", s.loginName},
                                 {"accountType", s.accountType == "uid" ? std::string("qv") : s.accountType},
                                 {"email", s.bindEmail}},
                                "&from=mini");
    return GetStep(run, "SendBindEmail", address);
}

int BindMobileStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    std::string address = Query(
        "bindMobile.action",
        {{"brandid", PL_BRAND_ID}, {"uid", s.uid}, {"account", s.bindMobile}, {"verifyCode", s.verifyCode}},
        "&xhflag=true&ext=''");
    int rc = GetStep(run, "BindMobile", address);
    // The number becomes the session's mobile only after the service accepted it with the code. It
    // comes from the snapshot, so it is the one that was sent.
    if (rc == 0)
        WriteSession(run, [&] { g_session.mobile = s.bindMobile; });
    return rc;
}

// Changes nothing in the session: bindMobile is stored as the mobile by BindMobileStep, which
// sends it again together with verifyCode.
int SendBindMobileStep(RequestRun &run)
{
    SessionCopy s = CopySession();
    return GetStep(
        run, "SendBindMobile",
        Query("sendYmzMobile.action", {{"brandid", PL_BRAND_ID}, {"uid", s.uid}, {"account", s.bindMobile}}));
}
