"""The web pages the client opens: small, plain HTML in UTF-8.

Every value taken from the address or a form is escaped before it is written into a page. Pages that
show an account need the quick log-in (quickLogin.act with the uid and the session key of a log-in) or,
for the personal centre, the same two values in its own address."""

import html
import re
import time
import urllib.parse

import sip_server

STYLE = """body{font-family:"Microsoft YaHei","WenQuanYi Micro Hei",sans-serif;font-size:13px;color:#333;
margin:12px;background:#fff}h1{font-size:17px;color:#1a6fc9;margin:0 0 10px}a{color:#1a6fc9}
table{border-collapse:collapse}td,th{border:1px solid #ccd;padding:3px 8px;text-align:left}
th{background:#eef3fb}.err{color:#c00}.ok{color:#080}.note{color:#777;font-size:12px}
input,select{font-size:13px;margin:2px 0}label{display:inline-block;width:90px}"""
TINY_STYLE = """body{font-family:"Microsoft YaHei","WenQuanYi Micro Hei",sans-serif;font-size:12px;margin:0;
overflow:hidden;background:#eef3fb;color:#333}a{color:#1a6fc9}"""

MOBILE = re.compile(r"1\d{10}")
EMAIL = re.compile(r"[A-Za-z0-9._-]{1,40}@[A-Za-z0-9-]{1,40}(\.[A-Za-z0-9-]{1,40}){1,4}")

# Pages that a quick log-in may lead to (quickLink), with the ones that need an account.
QUICK_PAGES = ("myaccount.act", "callrecords.act", "orderinfo.act", "getpassword.act", "index.htm",
               "about/help.htm", "yaoqing.htm", "download.htm", "yhhd.htm")


def esc(value):
    return html.escape(str(value), quote=True)


def yuan(fen):
    fen = int(fen)
    return "%d.%02d" % (fen // 100, fen % 100)


def page(title, body, tiny=False):
    return ("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%s</title>"
            "<style>%s</style></head><body>%s</body></html>" % (esc(title), TINY_STYLE if tiny else STYLE,
                                                               body)).encode("utf-8")


def numbers_table():
    rows = ["<tr><th>号码</th><th>结果</th></tr>"]
    for number, plan in sip_server.TEST_NUMBERS.items():
        rows.append("<tr><td>%s</td><td>%s</td></tr>" % (esc(number), esc(plan["what"])))
    rows.append("<tr><td>其他号码</td><td>%s</td></tr>" % esc(sip_server.OTHER_NUMBER["what"]))
    return "<table>%s</table>" % "".join(rows)


class Pages:
    def __init__(self, service, sip, inviter="101"):
        self.service = service
        self.sip = sip
        self.inviter = inviter

    def render(self, method, path, query, form):
        """(status, body, content type, extra headers) for a page of the web host, or None."""
        name = path.lstrip("/")
        q = {k: v[0] for k, v in query.items()}
        f = {k: v[0] for k, v in form.items()}
        if method == "POST":
            handler = {"register.act": self.do_register, "recharge.act": self.do_recharge,
                       "getpassword.act": self.do_getpassword}.get(name)
            return handler(f) if handler else None
        if name == "quickLogin.act":
            return self.quick_login(q)
        if name.startswith("msg/"):
            return self.message_page(name, q)
        handler = self.PAGES.get(name)
        if handler is None:
            return None
        return handler(self, q, None)

    # -- plain pages ---------------------------------------------------------------------------------------
    def index(self, q, account):
        body = ("<h1>帕洛网络电话</h1><p>便宜、清晰的网络电话。用电脑拨打全国手机和固定电话。</p>"
                "<p><a href=\"/about/help.htm\">帮助中心</a> · <a href=\"/yhhd.htm\">优惠活动</a> · "
                "<a href=\"/yaoqing.htm\">邀请好友</a> · <a href=\"/download.htm\">手机客户端</a></p>"
                "<h1>测试号码</h1>" + numbers_table())
        return ok(page("帕洛网络电话", body))

    def help(self, q, account):
        body = ("<h1>帮助中心</h1><p><b>演示账户:</b> 10001 (手机 13800000000, 邮箱 demo@example.com),"
                " 密码 123456。</p><p><b>拨打电话:</b> 在拨号盘输入号码后按拨号键。以 0 开头的号码原样拨出,"
                "其他号码前面自动加 0。</p><h1>测试号码</h1>" + numbers_table() +
                "<p class=\"note\">8801 是语音测试号码: 接通后您会听到自己的声音。</p>")
        return ok(page("帮助中心", body))

    def invite(self, q, account):
        uid = account["uid"] if account else self.inviter
        link = "/registerForMobileForClient.act?invitedby=%s&invitedflag=1&location=local" % urllib.parse.quote(uid)
        body = ("<h1>邀请好友</h1><p>邀请好友注册帕洛网络电话, 好友注册成功后双方各得 5 元通话费。</p>"
                "<p>您的邀请链接: <a href=\"%s\">%s</a></p>" % (esc(link), esc(link)))
        return ok(page("邀请好友", body))

    def download(self, q, account):
        body = ("<h1>手机客户端</h1><p>Android 和 iPhone 客户端正在开发中, 敬请期待。</p>"
                "<p>电脑客户端: 帕洛网络电话 v%s</p>" % esc(self.service.client_version))
        return ok(page("手机客户端下载", body))

    def promotions(self, q, account):
        body = ("<h1>优惠活动</h1><ul><li>充值满 100 元送 20 元通话费</li>"
                "<li>邀请好友注册, 双方各得 5 元</li><li>每月 8 日会员日, 国内通话 0.08 元/分钟</li></ul>")
        return ok(page("优惠活动", body))

    def bottom_strip(self, q, account):
        body = ("<div style=\"padding:8px 10px;line-height:18px\">充值满100元送20元 · "
                "邀请好友得奖励<br><span style=\"color:#777\">帕洛网络电话 v%s</span></div>"
                % esc(self.service.client_version))
        return ok(page("帕洛", body, tiny=True))

    # -- account pages -------------------------------------------------------------------------------------
    def login_needed(self, title):
        return ok(page(title, "<h1>%s</h1><p class=\"err\">请先登录帕洛网络电话, 再打开本页面。</p>" % esc(title)))

    def my_account(self, q, account):
        if not account:
            return self.login_needed("我的账户")
        body = ("<h1>我的账户</h1><table><tr><th>账号</th><td>%s</td></tr><tr><th>手机</th><td>%s</td></tr>"
                "<tr><th>邮箱</th><td>%s</td></tr><tr><th>余额</th><td>%s 元</td></tr></table>"
                "<p><a href=\"%s\">话单详情</a> · <a href=\"%s\">充值记录</a></p>"
                % (esc(account["uid"]), esc(account.get("mobile") or "未绑定"),
                   esc(account.get("email") or "未绑定"), yuan(account.get("balance", 0)),
                   esc(quick_link("callrecords.act", q)), esc(quick_link("orderinfo.act", q))))
        return ok(page("我的账户", body))

    def call_records(self, q, account):
        if not account:
            return self.login_needed("话单详情")
        calls = self.sip.call_history(account["uid"]) if self.sip else []
        rows = ["<tr><th>时间</th><th>号码</th><th>通话时长</th><th>结果</th></tr>"]
        for c in reversed(calls):
            rows.append("<tr><td>%s</td><td>%s</td><td>%d 秒</td><td>%s</td></tr>" % (
                esc(time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(c["start"]))), esc(c["number"]),
                c["seconds"], esc("%d" % c["status"])))
        body = "<h1>话单详情</h1>" + ("<table>%s</table>" % "".join(rows) if calls else "<p>暂无通话记录。</p>")
        return ok(page("话单详情", body))

    def order_info(self, q, account):
        if not account:
            return self.login_needed("充值记录")
        orders = self.service.orders_of(account["uid"])
        rows = "".join("<tr><td>%s 元</td></tr>" % yuan(o["fen"]) for o in orders)
        body = "<h1>充值记录</h1>" + ("<table><tr><th>金额</th></tr>%s</table>" % rows if orders
                                    else "<p>暂无充值记录。</p>")
        return ok(page("充值记录", body))

    def personal_centre(self, q, account):
        account = self.service.session_account(q.get("uid", ""), q.get("sessionKey", ""))
        if not account:
            return self.login_needed("个人中心")
        body = ("<h1>个人中心</h1><table><tr><th>账号</th><td>%s</td></tr><tr><th>余额</th><td>%s 元</td></tr>"
                "</table><form method=\"post\" action=\"/recharge.act\"><p><label>充值金额</label>"
                "<select name=\"amount\"><option value=\"10\">10 元</option><option value=\"50\">50 元</option>"
                "<option value=\"100\">100 元</option></select>"
                "<input type=\"hidden\" name=\"uid\" value=\"%s\"><input type=\"hidden\" name=\"sessionKey\""
                " value=\"%s\"> <input type=\"submit\" value=\"充值\"></p></form>"
                "<p class=\"note\">演示环境: 充值立即到账, 不收取任何费用。</p>"
                % (esc(account["uid"]), yuan(account.get("balance", 0)), esc(account["uid"]),
                   esc(q.get("sessionKey", ""))))
        return ok(page("个人中心", body))

    def do_recharge(self, f):
        try:
            amount = int(f.get("amount", ""))
        except ValueError:
            amount = 0
        if amount not in (10, 50, 100):
            return ok(page("个人中心", "<h1>个人中心</h1><p class=\"err\">充值金额无效。</p>"))
        balance = self.service.recharge(f.get("uid", ""), f.get("sessionKey", ""), amount * 100)
        if balance is None:
            return self.login_needed("个人中心")
        back = "/userAccountInfo.act?uid=%s&sessionKey=%s" % (urllib.parse.quote(f.get("uid", "")),
                                                              urllib.parse.quote(f.get("sessionKey", "")))
        body = ("<h1>个人中心</h1><p class=\"ok\">充值成功: %d 元。当前余额 %s 元。</p><p><a href=\"%s\">返回</a></p>"
                % (amount, yuan(balance), esc(back)))
        return ok(page("充值成功", body))

    # -- registration and password retrieval ------------------------------------------------------------------
    def register_form(self, q, account, error="", values=None):
        values = values or {}
        invited = q.get("invitedby", values.get("invitedby", ""))
        body = ("<h1>用户注册</h1>%s<form method=\"post\" action=\"/register.act\">"
                "<p><label>手机号或邮箱</label><input name=\"account\" maxlength=\"60\" value=\"%s\"></p>"
                "<p><label>密码</label><input type=\"password\" name=\"password\" maxlength=\"16\"></p>"
                "<p><label>确认密码</label><input type=\"password\" name=\"confirm\" maxlength=\"16\"></p>"
                "<input type=\"hidden\" name=\"invitedby\" value=\"%s\">"
                "<p><input type=\"submit\" value=\"注册\"></p></form>"
                "<p class=\"note\">密码 6 到 16 个字符。注册后账号自动填入登录框。</p>"
                % ("<p class=\"err\">%s</p>" % esc(error) if error else "", esc(values.get("account", "")),
                   esc(invited)))
        return ok(page("用户注册", body))

    def do_register(self, f):
        account = f.get("account", "").strip()
        password = f.get("password", "")
        kind = "mobile" if MOBILE.fullmatch(account) else "email" if EMAIL.fullmatch(account) else ""
        error = ""
        if not kind:
            error = "请输入 11 位手机号或有效的邮箱地址。"
        elif not 6 <= len(password) <= 16:
            error = "密码须为 6 到 16 个字符。"
        elif password != f.get("confirm", ""):
            error = "两次输入的密码不一致。"
        uid = None
        if not error:
            uid = self.service.register(kind, account, password)
            if uid is None:
                error = "该账号已注册。"
        if error:
            return self.register_form({}, None, error, f)
        # The hand-back address the client watches for: param1 the account (its at sign as %40),
        # param2 the new uid, param3 the inviter.
        target = "/regsuccess.htm?param1=%s&param2=%s&param3=%s" % (
            account.replace("@", "%40"), uid, urllib.parse.quote(f.get("invitedby", "") or "0"))
        return 303, b"", "text/html; charset=utf-8", [("Location", target)]

    def registered(self, q, account):
        body = "<h1>注册成功</h1><p class=\"ok\">账号 %s 注册成功, 您的 ID 是 %s。</p>" % (
            esc(q.get("param1", "")), esc(q.get("param2", "")))
        return ok(page("注册成功", body))

    def getpassword_form(self, q, account, error=""):
        body = ("<h1>找回密码</h1>%s<form method=\"post\" action=\"/getpassword.act\">"
                "<p><label>手机号或邮箱</label><input name=\"account\" maxlength=\"60\"></p>"
                "<p><label>验证码</label><input name=\"verifyCode\" maxlength=\"8\"></p>"
                "<p><label>新密码</label><input type=\"password\" name=\"password\" maxlength=\"16\"></p>"
                "<p><input type=\"submit\" value=\"重设密码\"></p></form>"
                "<p class=\"note\">演示环境不发短信: 演示账户 10001 的验证码是 1234。</p>"
                % ("<p class=\"err\">%s</p>" % esc(error) if error else ""))
        return ok(page("找回密码", body))

    def do_getpassword(self, f):
        account = f.get("account", "").strip()
        kind = "mobile" if MOBILE.fullmatch(account) else "email" if EMAIL.fullmatch(account) else "uid"
        password = f.get("password", "")
        if not 6 <= len(password) <= 16:
            return self.getpassword_form({}, None, "密码须为 6 到 16 个字符。")
        if not self.service.reset_password(kind, account, f.get("verifyCode", ""), password):
            return self.getpassword_form({}, None, "账号或验证码错误。")
        return ok(page("找回密码", "<h1>找回密码</h1><p class=\"ok\">密码已重设, 请用新密码登录。</p>"))

    # -- quick log-in and server messages -------------------------------------------------------------------
    def quick_login(self, q):
        link = q.get("quickLink", "")
        if link not in QUICK_PAGES:
            return 404, page("帕洛", "<h1>页面不存在</h1>"), "text/html; charset=utf-8", []
        account = self.service.session_account(q.get("uid", ""), q.get("sessionKey", ""))
        if account is None:
            return ok(page("帕洛", "<h1>登录已失效</h1><p class=\"err\">请重新登录帕洛网络电话。</p>"))
        return self.PAGES[link](self, q, account)

    def message_page(self, name, q):
        kinds = {"msg/bubble.htm": "1", "msg/strip.htm": "0", "msg/page.htm": "2"}
        category = kinds.get(name)
        if category is None:
            return None
        message = self.service.message_for(q.get("accountType", ""), q.get("account", ""), category)
        title = message.get("title", "帕洛网络电话") if message else "帕洛网络电话"
        content = message.get("content", "") if message else ""
        if category == "1":
            body = ("<div style=\"padding:14px;line-height:22px\"><b>%s</b><br>%s<br>"
                    "<a href=\"/yhhd.htm\" target=\"_blank\">查看优惠活动</a></div>" % (esc(title), esc(content)))
            return ok(page(title, body, tiny=True))
        if category == "2":
            body = "<div style=\"padding:8px 10px;line-height:18px\"><b>%s</b><br>%s</div>" % (esc(title),
                                                                                          esc(content))
            return ok(page(title, body, tiny=True))
        return ok(page(title, "<h1>%s</h1><p>%s</p><p><a href=\"/yhhd.htm\">更多优惠活动</a></p>"
                       % (esc(title), esc(content))))

    PAGES = {
        "index.htm": index,
        "about/help.htm": help,
        "yaoqing.htm": invite,
        "download.htm": download,
        "yhhd.htm": promotions,
        "dbgg.htm": bottom_strip,
        "myaccount.act": my_account,
        "callrecords.act": call_records,
        "orderinfo.act": order_info,
        "userAccountInfo.act": personal_centre,
        "registerForMobileForClient.act": register_form,
        "regsuccess.htm": registered,
        "getpassword.act": getpassword_form,
    }


def quick_link(name, q):
    """The address of another account page for the same quick log-in."""
    return "/quickLogin.act?" + urllib.parse.urlencode({"uid": q.get("uid", ""), "sessionKey": q.get("sessionKey", ""),
                                                        "quickLink": name})


def ok(body):
    return 200, body, "text/html; charset=utf-8", []
