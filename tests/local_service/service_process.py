"""Starts the local service for one test on free ports of 127.0.0.1 and stops it with SIGTERM."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import urllib.request

SOURCE = os.environ.get("PL_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "local_service", "local_service.py")
sys.path.insert(0, os.path.join(SOURCE, "local_service"))


def settings_path():
    binary = os.environ.get("PL_BINARY_DIR")
    if binary and os.path.exists(os.path.join(binary, "generated", "build_settings.json")):
        return os.path.join(binary, "generated", "build_settings.json")
    return None


class ServiceProcess:
    def __init__(self, *extra):
        self.dir = tempfile.TemporaryDirectory(prefix="pl_local_service_")
        self.log_path = os.path.join(self.dir.name, "requests.log")
        args = [sys.executable, SCRIPT, "--port", "0", "--quiet", "--log", self.log_path] + list(extra)
        if settings_path():
            args += ["--settings", settings_path()]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("READY "):
            self.proc.kill()
            raise RuntimeError("no READY line: %r %r" % (line, self.proc.stderr.read().decode()))
        words = line.split()
        self.http_port = int(words[1])
        self.sip_port = next((int(w[4:]) for w in words if w.startswith("sip=")), None)
        self.base = "http://127.0.0.1:%d" % self.http_port

    def get(self, path, data=None):
        """(status, body bytes, headers) of a request to the service, redirects not followed."""
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None
        opener = urllib.request.build_opener(NoRedirect)
        try:
            with opener.open(self.base + path, data=data, timeout=10) as r:
                return r.status, r.read(), dict(r.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read(), dict(e.headers)

    def control(self, name):
        return json.loads(self.get("/__control/" + name)[1].decode("utf-8"))

    def log_text(self):
        with open(self.log_path, encoding="utf-8") as f:
            return f.read()

    def stop(self, timeout=10):
        """Sends SIGTERM; the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code

    def close(self):
        self.stop()
        self.dir.cleanup()
