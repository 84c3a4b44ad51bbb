"""The update offer of an --updates folder.

The folder holds offer.json and the two programs it names:

    {"version": "1.2.3.0", "updater": "QVTelUpdate", "client": "parlo-1.2.3.0",
     "force": 0, "text": "what is new"}

"updater" is served at the client's fixed updater address /minisvr/upload/QVTelUpdate.exe, "client" at
/minisvr/upload/client/<its file name>, which the sign-on answer hands out as the download address.
"force" 1 makes it a forced update. The folder is read again at every request, so it may be rebuilt
while the service runs. File names must be plain names inside the folder."""

import json
import os
import urllib.parse

UPDATER_PATH = "/minisvr/upload/QVTelUpdate.exe"
CLIENT_PREFIX = "/minisvr/upload/client/"


class UpdateOffer:
    def __init__(self, folder, log):
        self.folder = os.path.abspath(folder)
        self.log = log

    def _offer(self):
        try:
            with open(os.path.join(self.folder, "offer.json"), encoding="utf-8") as f:
                offer = json.load(f)
        except (OSError, ValueError) as e:
            self.log("UPDATE offer.json of %s unreadable: %s" % (self.folder, e))
            return None
        if not isinstance(offer, dict) or not isinstance(offer.get("version"), str) or not offer["version"]:
            self.log("UPDATE offer.json of %s has no version" % self.folder)
            return None
        for key in ("updater", "client"):
            name = offer.get(key)
            if not isinstance(name, str) or not plain_name(name):
                self.log("UPDATE offer.json of %s: %s is not a plain file name" % (self.folder, key))
                return None
        return offer

    def version_answer(self, base, client_version):
        """The sign-on answer's version values: "ver", "type" ("1" forced), "url" and "desc"."""
        offer = self._offer()
        if offer is None:
            return {"ver": client_version, "type": "0", "url": "", "desc": ""}
        return {"ver": offer["version"], "type": "1" if offer.get("force") in (1, True, "1") else "0",
                "url": base + CLIENT_PREFIX + urllib.parse.quote(offer["client"]),
                "desc": str(offer.get("text", ""))}

    def serves(self, path):
        """Whether the path is one of the two download addresses of an offer."""
        return path == UPDATER_PATH or path.startswith(CLIENT_PREFIX)

    def file_bytes(self, path):
        offer = self._offer()
        if offer is None:
            return None
        if path == UPDATER_PATH:
            name = offer["updater"]
        elif path == CLIENT_PREFIX + urllib.parse.quote(offer["client"]):
            name = offer["client"]
        else:
            return None
        try:
            with open(os.path.join(self.folder, name), "rb") as f:
                return f.read()
        except OSError as e:
            self.log("UPDATE %s unreadable: %s" % (name, e))
            return None


def plain_name(name):
    return name not in ("", ".", "..") and "/" not in name and "\\" not in name and "\x00" not in name
