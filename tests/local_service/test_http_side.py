"""The local service's HTTP side from outside: the log-in messages and the queries the client sends (the
tests in tests/service drive the same through the client's own code), the web pages with the
registration hand-back and the recharge, the update offer, and the request log."""

import hashlib
import json
import os
import re
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from service_process import ServiceProcess, settings_path
from sip_peer import sip_relay  # its RC4, which shares nothing with the service


def cipher_key():
    key = "QvSoftPhone#2012"
    if settings_path():
        with open(settings_path(), encoding="utf-8") as f:
            key = json.load(f)["cipher_key"]
    return key.encode()


def message(service, name, body=""):
    doc = ('<?xml version="1.0" encoding="UTF-8"?><minisvr-msg><head><ver>1.0</ver><msg-name>%s</msg-name>'
           '<clt-id>C1</clt-id><brandid>pl</brandid></head>%s</minisvr-msg>' % (name, body))
    status, answer, _ = service.get("/minisvr/service/miniclt.action", ("xml=" + doc).encode("gbk"))
    assert status == 200, status
    root = ET.fromstring(answer.decode("utf-8"))
    return root.findtext("head/rsp-code"), root.find("body")


def query(service, page_and_query):
    status, answer, _ = service.get("/minisvr/service/" + page_and_query)
    assert status == 200, (status, answer)
    return json.loads(answer.decode("utf-8"))


def log_in(service, account="10001", kind="uid", password="123456"):
    """Sign-on and password validation as the client does them; (work key, validation body)."""
    code, body = message(service, "sign-on", "<body><ver>1.2.2.0</ver></body>")
    assert code == "0", code
    key = sip_relay.rc4(cipher_key(), bytes.fromhex(body.findtext("work-key")))
    hexpw = sip_relay.rc4(key, password.encode("gbk")).hex().upper()
    code, body = message(service, "validate-password", "<body><account-type>%s</account-type><account>%s</account>"
                         "<password>%s</password><ip/></body>" % (kind, account, hexpw))
    return key, code, body


class HttpSide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceProcess()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def page(self, path, data=None):
        status, body, headers = self.service.get(path, data)
        return status, body.decode("utf-8"), headers

    def test_log_in_names_the_one_relay_server_and_the_demo_account_has_its_data(self):
        key, code, body = log_in(self.service)
        self.assertEqual(code, "0")
        self.assertEqual([e.text for e in body.findall("server-address")], ["127.0.0.1"])
        self.assertEqual(sip_relay.rc4(key, bytes.fromhex(body.findtext("balance"))), b"12345")
        self.assertEqual(body.findtext("uid"), "10001")
        self.assertEqual(log_in(self.service, password="654321")[1], "2")

        messages = query(self.service, "sysmsg.action?brandid=pl&cltiid=C1&uid=10001&cltver=1.2.2.0")["sysmsglist"]
        self.assertEqual([(m["category"], m["delay"], m["distime"]) for m in messages],
                         [("1", 3, 15), ("0", 5, 60), ("2", 0, 0)])
        for m in messages:
            self.assertTrue(m["url"].startswith(self.service.base + "/msg/") and "?" in m["url"], m["url"])
            self.assertEqual(self.page(urllib.parse.urlparse(m["url"]).path + "?id=1&account=10001&accountType=uid"
                                       "&cversion=1.2.2.0&sessionkey=x&rand=1")[0], 200)

        digest = hashlib.md5(b"123456").hexdigest()
        info = query(self.service, "txl_info.action?brandid=pl&uid=10001&password=%s&version=1.2.2.0&pv=windows"
                     % digest)
        contacts = query(self.service, "txl_download.action?brandid=pl&uid=10001&password=%s&version=1.2.2.0"
                         "&pv=windows" % digest)["contactlist"]
        self.assertEqual(info["contactnum"], str(len(contacts)))
        self.assertGreaterEqual(sum(1 for c in contacts if re.search("[\u4e00-\u9fff]", c["nickname"])), 4)
        self.assertIn({"nickname": "客服中心", "phoneGeneral": ["4006000000"], "remark": "客服中心"}, contacts,
                      "the duplicate of the store's built-in contact")

    def test_every_page_the_client_opens_is_served_in_utf8(self):
        pages = ["index.htm", "about/help.htm", "yaoqing.htm", "download.htm", "yhhd.htm", "dbgg.htm",
                 "myaccount.act", "callrecords.act", "orderinfo.act", "getpassword.act",
                 "userAccountInfo.act?uid=10001&account=10001&accountType=uid&sessionKey=bad&brandid=pl",
                 "registerForMobileForClient.act?invitedby=101&invitedflag=1&location=local"]
        for page in pages:
            with self.subTest(page=page):
                status, body, headers = self.page("/" + page + ("&" if "?" in page else "?") +
                                                  "pform=pc&cversion=1.2.2.0&rand=7&psystem=window")
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
                self.assertIn('<meta charset="utf-8">', body)
        self.assertEqual(self.page("/nothing.htm")[0], 404)
        self.assertIn("8801", self.page("/about/help.htm")[1])
        self.assertIn("请先登录", self.page("/myaccount.act")[1], "an account page needs the log-in")

    def test_quick_log_in_opens_account_pages_only_with_the_log_ins_session_key(self):
        _, _, body = log_in(self.service)
        session = body.findtext("session-key")
        base = "/quickLogin.act?uid=10001&account=10001&accountType=uid&brandid=pl&pform=pc&cversion=1.2.2.0" \
               "&rand=3&psystem=window"
        status, text, _ = self.page(base + "&sessionKey=%s&quickLink=myaccount.act" % urllib.parse.quote(session))
        self.assertEqual(status, 200)
        self.assertIn("123.45", text)
        self.assertIn("登录已失效", self.page(base + "&sessionKey=S0000010001&quickLink=myaccount.act")[1])
        self.assertEqual(self.page(base + "&sessionKey=%s&quickLink=http://elsewhere/" % session)[0], 404)

        status, text, _ = self.page("/userAccountInfo.act?uid=10001&sessionKey=%s" % urllib.parse.quote(session))
        self.assertIn("充值", text)
        form = urllib.parse.urlencode({"amount": "50", "uid": "10001", "sessionKey": session}).encode()
        self.assertIn("充值成功", self.page("/recharge.act", form)[1])
        balance = [a for a in self.service.control("state")["accounts"] if a["uid"] == "10001"][0]["balance"]
        self.assertEqual(balance, 12345 + 5000)
        forged = urllib.parse.urlencode({"amount": "50", "uid": "10001", "sessionKey": "guess"}).encode()
        self.assertIn("请先登录", self.page("/recharge.act", forged)[1])

    def test_registration_ends_on_the_hand_back_address_and_the_account_logs_in(self):
        form = {"account": "new.user@example.com", "password": "secret1", "confirm": "secret1", "invitedby": "101"}
        status, _, headers = self.page("/register.act", urllib.parse.urlencode(form).encode())
        self.assertEqual(status, 303)
        m = re.fullmatch(r"/regsuccess\.htm\?param1=new\.user%40example\.com&param2=(\d{6,})&param3=101",
                         headers["Location"])
        self.assertIsNotNone(m, headers["Location"])
        self.assertEqual(self.page(headers["Location"])[0], 200)
        _, code, body = log_in(self.service, "new.user@example.com", "email", "secret1")
        self.assertEqual((code, body.findtext("uid")), ("0", m.group(1)))

        rows = [({"account": "new.user@example.com", "password": "secret1", "confirm": "secret1"}, "已注册"),
                ({"account": "13812345678", "password": "short", "confirm": "short"}, "6 到 16"),
                ({"account": "13812345678", "password": "secret1", "confirm": "secret2"}, "不一致"),
                ({"account": "<script>x</script>", "password": "secret1", "confirm": "secret1"}, "手机号")]
        for fields, error in rows:
            with self.subTest(fields=fields):
                status, text, _ = self.page("/register.act", urllib.parse.urlencode(fields).encode())
                self.assertEqual(status, 200, "the form again")
                self.assertIn(error, text)
                self.assertNotIn("<script>", text)

    def test_request_log_shows_each_request_with_its_secrets_masked(self):
        key, _, body = log_in(self.service)
        session = body.findtext("session-key")
        pw = sip_relay.rc4(key, b"123456").hex().upper()
        query(self.service, "balance.action?brandid=pl&cltiid=C1&uid=10001&pwd=%s&cltver=1.2.2.0" % pw)
        self.page("/quickLogin.act?uid=10001&sessionKey=%s&quickLink=index.htm" % session)
        log = self.service.log_text()
        self.assertIn("POST /minisvr/service/miniclt.action msg-name=validate-password account=10001 -> 200", log)
        self.assertIn("balance.action?brandid=pl&cltiid=C1&uid=10001&pwd=***&cltver=1.2.2.0 -> 200", log)
        self.assertIn("quickLogin.act?uid=10001&sessionKey=***&quickLink=index.htm -> 200", log)
        for secret in (pw, session):
            self.assertNotIn(secret, log)


class UpdateOffer(unittest.TestCase):
    def offer(self, offer):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        with open(os.path.join(folder.name, "offer.json"), "w", encoding="utf-8") as f:
            json.dump(offer, f)
        for name, data in (("QVTelUpdate", b"updater bytes"), ("parlo 1.2.3.0", b"\x7fELF new client")):
            with open(os.path.join(folder.name, name), "wb") as f:
                f.write(data)
        service = ServiceProcess("--updates", folder.name)
        self.addCleanup(service.close)
        code, body = message(service, "sign-on", "<body><ver>1.2.2.0</ver></body>")
        self.assertEqual(code, "0")
        return service, body

    def test_offer_of_the_folder_and_its_two_programs(self):
        service, body = self.offer({"version": "1.2.3.0", "updater": "QVTelUpdate", "client": "parlo 1.2.3.0",
                                    "force": 1, "text": "新功能\n修复"})
        self.assertEqual((body.findtext("ver"), body.findtext("type"), body.findtext("upgrade-desc")),
                         ("1.2.3.0", "1", "新功能\n修复"))
        url = body.findtext("download-url")
        self.assertEqual(url, service.base + "/minisvr/upload/client/parlo%201.2.3.0")
        self.assertEqual(service.get(urllib.parse.urlparse(url).path)[1], b"\x7fELF new client")
        self.assertEqual(service.get("/minisvr/upload/QVTelUpdate.exe")[1], b"updater bytes")

    def test_a_name_outside_the_folder_offers_nothing(self):
        service, body = self.offer({"version": "1.2.3.0", "updater": "../QVTelUpdate", "client": "parlo 1.2.3.0"})
        self.assertEqual((body.findtext("ver"), body.findtext("download-url")), ("1.2.2.0", ""))
        self.assertEqual(service.get("/minisvr/upload/QVTelUpdate.exe")[0], 404)


class Stopping(unittest.TestCase):
    def test_sigterm_stops_it_cleanly(self):
        service = ServiceProcess()
        self.addCleanup(service.dir.cleanup)
        self.assertEqual(service.get("/index.htm")[0], 200)
        self.assertEqual(service.stop(), 0)
        self.assertIn("STOP on signal", service.log_text())


if __name__ == "__main__":
    unittest.main()
