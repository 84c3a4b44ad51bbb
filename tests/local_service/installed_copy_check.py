"""Installs the local_service component into a fresh prefix, starts the installed copy (which must find
every module, its tone and the build settings beside itself), asks it one thing over HTTP and one over
SIP, and stops it with SIGTERM: exit status 0."""

import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import urllib.request

binary = os.environ["PL_BINARY_DIR"]
prefix = os.environ["PL_INSTALL_PREFIX"]
shutil.rmtree(prefix, ignore_errors=True)
subprocess.run(["cmake", "--install", binary, "--component", "local_service", "--prefix", prefix], check=True,
               stdout=subprocess.DEVNULL)
scripts = glob.glob(os.path.join(prefix, "share", "parlo", "local_service", "local_service.py"))
assert len(scripts) == 1, scripts
script = scripts[0]
assert os.access(script, os.X_OK), "installed as a program"
assert os.path.exists(os.path.join(os.path.dirname(script), "build_settings.json"))

proc = subprocess.Popen([sys.executable, "-I", script, "--port", "0", "--quiet"], stdout=subprocess.PIPE,
                        cwd=prefix)
try:
    words = proc.stdout.readline().decode().split()
    assert words and words[0] == "READY", words
    http_port = int(words[1])
    sip_port = int([w for w in words if w.startswith("sip=")][0][4:])
    with urllib.request.urlopen("http://127.0.0.1:%d/index.htm" % http_port, timeout=10) as r:
        assert "帕洛网络电话" in r.read().decode("utf-8")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    s.sendto(b"ping from qv softphone to 127.0.0.1:19900\x00", ("127.0.0.1", sip_port))
    assert s.recvfrom(64)[0] == b"pong"
    s.close()
finally:
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(10)
assert code == 0, code
shutil.rmtree(prefix, ignore_errors=True)
print("installed copy ran and stopped cleanly")
