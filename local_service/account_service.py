"""The account service: the mini-server's XML messages and JSON queries over the account table, the
download files and the update offer."""

import hashlib
import random
import threading
import urllib.parse
import xml.etree.ElementTree as ET

from rc4 import rc4
import update_offer


def to_hex(b):
    return b.hex().upper()


def from_hex(text):
    try:
        return bytes.fromhex(text)
    except ValueError:
        return None


def xml_answer(code, items):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<minisvr-msg><head><ver>1.0</ver><rsp-code>%s</rsp-code>'
             '</head>' % code]
    if items is not None:
        parts.append("<body>")
        for k, v in items:
            parts.append("<%s>%s</%s>" % (k, xml_escape(str(v)), k))
        parts.append("</body>")
    parts.append("</minisvr-msg>")
    return "".join(parts).encode("utf-8")


def xml_escape(t):
    return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Service:
    def __init__(self, table, cipher_key, brand, client_version, offer=None):
        self.lock = threading.Lock()
        self.offer = offer          # the update offer of an --updates folder, or None
        self.table = table
        self.cipher_key = cipher_key.encode("latin-1")
        self.brand = brand
        self.client_version = client_version
        self.keys = {}             # client id -> 8-byte cipher key of its last sign-on
        self.requests = []
        self.probes = []
        self.mode = "normal"
        self.delay_ms = 300
        self.only = ""
        self.session_seq = 0
        self.reports = []          # act-log and reported-server bodies
        self.sessions = {}         # session key -> uid, for the quick log-in of the web pages
        self.base = ""             # http://host:port of the service, for download addresses
        self.next_uid = 200001     # uids of accounts registered through the registration page
        self.orders = []           # recharges made on the personal-centre page

    # -- accounts --------------------------------------------------------------------------------------
    def find(self, kind, value):
        if not value:
            return None
        for a in self.table["accounts"]:
            if kind == "uid" and a.get("uid") == value:
                return a
            if kind == "mobile" and a.get("mobile") == value:
                return a
            if kind == "email" and a.get("email") == value:
                return a
        return None

    def cipher_for(self, cltid):
        return self.keys.get(cltid)

    # -- XML messages ---------------------------------------------------------------------------------
    def message(self, body):
        # The form body: only %, & and + are escaped; the document itself is GBK text.
        raw = body
        if raw.startswith(b"xml="):
            raw = raw[4:]
        raw = urllib.parse.unquote_to_bytes(raw)
        text = raw.decode("gbk", errors="replace")
        if text.startswith("<?xml"):
            end = text.find("?>")
            text = text[end + 2:] if end >= 0 else text
        try:
            root = ET.fromstring(text)
        except ET.ParseError:
            return xml_answer("4", None)
        if root.tag != "minisvr-msg" or root.find("head") is None:
            return xml_answer("4", None)
        head = root.find("head")
        name = (head.findtext("msg-name") or "").strip()
        cltid = head.findtext("clt-id") or ""
        if (head.findtext("brandid") or "") != self.brand:
            return xml_answer("4", None)
        body_el = root.find("body")
        if name == "sign-on":
            return self.sign_on(cltid)
        if name == "validate-password":
            return self.validate(cltid, body_el)
        if name in ("heart-beat", "sign-out"):
            return xml_answer("0", None)
        if name in ("act-log", "reported-server"):
            with self.lock:
                self.reports.append({"name": name, "xml": ET.tostring(root, encoding="unicode")})
            return xml_answer("0", None)
        return xml_answer("4", None)

    def sign_on(self, cltid):
        key = bytes(random.getrandbits(8) for _ in range(8))
        with self.lock:
            self.keys[cltid] = key
            v = dict(self.table.get("version") or {})
        if self.offer is not None:
            v = self.offer.version_answer(self.base, self.client_version)
        work_key = to_hex(rc4(self.cipher_key, key))
        items = [("work-key", work_key), ("type", v.get("type", "0")), ("ver", v.get("ver", self.client_version)),
                 ("download-url", v.get("url", "")), ("upgrade-desc", v.get("desc", ""))]
        return xml_answer("0", items)

    def validate(self, cltid, body):
        if body is None:
            return xml_answer("4", None)
        kind = body.findtext("account-type") or ""
        account = body.findtext("account") or ""
        hexpw = body.findtext("password") or ""
        key = self.cipher_for(cltid)
        if key is None:
            return xml_answer("1", None)
        with self.lock:
            a = self.find(kind, account)
            if a is None:
                return xml_answer("2", None)
            plain = from_hex(hexpw)
            if plain is None or rc4(key, plain) != a["password"].encode("gbk"):
                return xml_answer("2", None)
            self.session_seq += 1
            session_key = "S%06d%s%s" % (self.session_seq, a["uid"], random.getrandbits(64).to_bytes(8, "big").hex())
            self.sessions[session_key] = a["uid"]
            items = [("server-address", s) for s in self.table.get("servers", [])]
            items += [
                ("balance", to_hex(rc4(key, str(a.get("balance", 0)).encode()))),
                ("session-key", session_key),
                ("level", str(a.get("level", 0))),
                ("uid", a["uid"]),
                ("mobile", a.get("mobile", "")),
                ("mobile-disnumber", "true" if a.get("show_number") else "false"),
                ("email", a.get("email", "")),
                ("email-active", "true" if a.get("email_active") else "false"),
            ]
        return xml_answer("0", items)

    # -- JSON queries ---------------------------------------------------------------------------------
    def query(self, page, q):
        def get(k):
            return q.get(k, [""])[0]

        if get("brandid") != self.brand:
            return {"result": -4}
        handler = getattr(self, "q_" + page.replace(".action", "").replace("_", ""), None)
        if handler is None:
            return None
        with self.lock:
            return handler(get)

    def q_clientstat(self, get):
        return {"code": "0"}

    def check_md5(self, a, digest):
        return a is not None and hashlib.md5(a["password"].encode("gbk")).hexdigest() == digest

    def q_balance(self, get):
        a = self.find("uid", get("uid"))
        key = self.cipher_for(get("cltiid"))
        if a is None or key is None:
            return {"code": "10"}
        plain = from_hex(get("pwd"))
        if plain is None or rc4(key, plain) != a["password"].encode("gbk"):
            return {"code": "10"}
        return {"code": "0",
                "balance": to_hex(rc4(key, str(a.get("balance", 0)).encode())),
                "basicbalance": to_hex(rc4(key, str(a.get("basic", 0)).encode())),
                "giftbalance": to_hex(rc4(key, str(a.get("gift", 0)).encode()))}

    def q_sysmsg(self, get):
        a = self.find("uid", get("uid"))
        return {"code": "0", "sysmsglist": list(a.get("messages") or []) if a else []}

    def q_jumpcontrol(self, get):
        a = self.find("uid", get("uid"))
        return {"code": "0", "jump": (a or {}).get("jump", "0")}

    def q_changepassword(self, get):
        a = self.find("uid", get("uid"))
        if a is None or a["password"] != get("oldpassword"):
            return {"code": "10"}
        a["password"] = get("newpassword")
        return {"code": "0"}

    def q_txlinfo(self, get):
        a = self.find("uid", get("uid"))
        if not self.check_md5(a, get("password")):
            return {"result": -2}
        if a.get("contacts") is None:
            return {"result": -1}
        return {"result": 0, "lastbackup": a.get("last_backup", ""), "lastrenew": a.get("last_renew", ""),
                "contactnum": str(len(a["contacts"]))}

    def q_txldownload(self, get):
        a = self.find("uid", get("uid"))
        if not self.check_md5(a, get("password")):
            return {"result": -2}
        if a.get("contacts") is None:
            return {"result": -1}
        return {"result": 0, "contactlist": a["contacts"]}

    def q_displayNumber(self, get):
        a = self.find("uid", get("uid"))
        if a is None or not a.get("mobile") or a["mobile"] != get("account"):
            return {"code": "9"}
        op = get("operate")
        if op not in ("open", "stop"):
            return {"code": "4"}
        a["show_number"] = op == "open"
        return {"code": "0"}

    def q_bindActivationJudge(self, get):
        a = self.find("uid", get("uid"))
        if a is None or not a.get("email"):
            return {"code": "21"}
        return {"code": "0", "flag": "n" if a.get("email_active") else "y", "email": a["email"]}

    def q_reSendEmailVertify(self, get):
        return {"code": "0"} if self.find("email", get("email")) else {"code": "19"}

    def q_unBind(self, get):
        kind = get("accountType")
        a = self.find(kind, get("account"))
        if not self.check_md5(a, get("password")):
            return {"code": "10"}
        if kind == "mobile":
            a["mobile"] = ""
        elif kind == "email":
            a["email"] = ""
            a["email_active"] = False
        else:
            return {"code": "9"}
        return {"code": "0"}

    def q_sendVertifyEmail(self, get):
        kind = get("accountType")
        a = self.find("uid" if kind == "qv" else kind, get("account"))
        if a is None:
            return {"result": -2}
        other = self.find("email", get("email"))
        if other is a:
            return {"code": "22"} if not a.get("email_active") else {"code": "18"}
        if other is not None:
            return {"code": "20"}
        a["email"] = get("email")
        a["email_active"] = False
        return {"code": "0"}

    def q_bindMobile(self, get):
        a = self.find("uid", get("uid"))
        if a is None:
            return {"result": -2}
        other = self.find("mobile", get("account"))
        if other is a:
            return {"code": "6"}
        if other is not None:
            return {"code": "5"}
        if get("verifyCode") != a.get("verify_code", ""):
            return {"result": -2}
        a["mobile"] = get("account")
        return {"code": "0"}

    def q_sendYmzMobile(self, get):
        a = self.find("uid", get("uid"))
        if a is None:
            return {"result": -2}
        other = self.find("mobile", get("account"))
        if other is a:
            return {"code": "6"}
        if other is not None:
            return {"code": "5"}
        return {"code": "0"}

    # -- downloads and pages ---------------------------------------------------------------------------
    def file_bytes(self, path):
        if self.offer is not None and self.offer.serves(path):
            return self.offer.file_bytes(path)  # only from the folder, also when it is broken
        spec = (self.table.get("files") or {}).get(path)
        if spec is None:
            return None
        if "text" in spec:
            return spec["text"].encode("utf-8")
        if "file" in spec:
            with open(spec["file"], "rb") as f:
                return f.read()
        n = int(spec.get("size", 0))
        return bytes((i * 7 + 3) & 0xFF for i in range(n))


    # -- what the SIP server and the web pages ask ------------------------------------------------------
    def password_of(self, uid):
        with self.lock:
            a = self.find("uid", uid)
            return None if a is None else a.get("password", "")

    def session_account(self, uid, session_key):
        """A copy of the account whose log-in handed out this session key, or None."""
        with self.lock:
            if not session_key or self.sessions.get(session_key) != uid:
                return None
            a = self.find("uid", uid)
            return dict(a) if a else None

    def recharge(self, uid, session_key, fen):
        with self.lock:
            if self.sessions.get(session_key) != uid:
                return None
            a = self.find("uid", uid)
            if a is None:
                return None
            a["balance"] = int(a.get("balance", 0)) + fen
            a["basic"] = int(a.get("basic", 0)) + fen
            self.orders.append({"uid": uid, "fen": fen})
            return a["balance"]

    def message_for(self, kind, login_name, category):
        """A copy of the account's server message of that category, or None."""
        with self.lock:
            a = self.find(kind, login_name)
            for m in (a or {}).get("messages") or []:
                if m.get("category") == category:
                    return dict(m)
            return None

    def orders_of(self, uid):
        with self.lock:
            return [dict(o) for o in self.orders if o["uid"] == uid]

    def register(self, kind, account, password):
        """A new account (kind "mobile" or "email"); its uid, or None when the account is taken."""
        with self.lock:
            if self.find(kind, account) is not None:
                return None
            uid = str(self.next_uid)
            while self.find("uid", uid) is not None:
                self.next_uid += 1
                uid = str(self.next_uid)
            self.next_uid += 1
            self.table["accounts"].append({
                "uid": uid, "mobile": account if kind == "mobile" else "",
                "email": account if kind == "email" else "", "password": password, "balance": 500,
                "basic": 0, "gift": 500, "level": 0, "show_number": False, "email_active": False, "jump": "0",
                "verify_code": "1234", "contacts": None, "messages": []})
            return uid

    def reset_password(self, kind, account, code, password):
        with self.lock:
            a = self.find(kind, account)
            if a is None or not code or code != a.get("verify_code"):
                return False
            a["password"] = password
            return True
