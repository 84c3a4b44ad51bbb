"""The request log: one line per request received (HTTP and SIP), on standard output and/or in a file,
with every secret masked.

Standard output is written by a thread of its own through a bounded queue, so that a reader that stops
reading (a test harness that only wanted the READY line) never blocks the service; lines that do not
fit are dropped, and a closed output ends the writing."""

import queue
import re
import sys
import threading
import time

MASK = "***"
SECRET_KEYS = ("password", "pwd", "oldpassword", "newpassword", "verifycode", "sessionkey", "work-key",
               "key", "cipher", "confirm")
_QUERY_SECRET = re.compile(r"(?i)(^|[?&;])(%s)=[^&]*" % "|".join(re.escape(k) for k in SECRET_KEYS))
_XML_SECRET = re.compile(r"(?is)<(%s)>.*?</\1>" % "|".join(re.escape(k) for k in SECRET_KEYS))


def mask_query(text):
    """A query or form text with the value of every secret key replaced by three asterisks."""
    return _QUERY_SECRET.sub(lambda m: "%s%s=%s" % (m.group(1), m.group(2), MASK), text)


def mask_xml(text):
    return _XML_SECRET.sub(lambda m: "<%s>%s</%s>" % (m.group(1), MASK, m.group(1)), text)


class RequestLog:
    def __init__(self, to_stdout=True, path=None):
        self.file = open(path, "a", encoding="utf-8", buffering=1) if path else None
        self.lock = threading.Lock()
        self.queue = queue.Queue(maxsize=2000) if to_stdout else None
        self.thread = None
        if self.queue is not None:
            self.thread = threading.Thread(target=self._write_stdout, name="request-log", daemon=True)
            self.thread.start()

    def __call__(self, text):
        now = time.time()
        line = "%s.%03d %s" % (time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(now)), int(now * 1000) % 1000,
                               text.replace("\r", " ").replace("\n", " "))
        if self.file is not None:
            with self.lock:
                try:
                    self.file.write(line + "\n")
                except (OSError, ValueError):
                    pass
        if self.queue is not None:
            try:
                self.queue.put_nowait(line)
            except queue.Full:
                pass

    def _write_stdout(self):
        while True:
            line = self.queue.get()
            if line is None:
                return
            try:
                sys.stdout.write(line + "\n")
                sys.stdout.flush()
            except (OSError, ValueError):
                return  # nobody reads any more

    def close(self, timeout=1.0):
        if self.queue is not None:
            try:
                self.queue.put(None, timeout=timeout)
            except queue.Full:
                pass
            self.thread.join(timeout)
        if self.file is not None:
            with self.lock:
                self.file.close()
                self.file = None
