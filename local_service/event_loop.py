"""A small single-threaded loop over sockets and timers (the SIP server and its media run on it)."""

import heapq
import itertools
import selectors
import threading
import time


class Timer:
    __slots__ = ("when", "callback", "cancelled")

    def __init__(self, when, callback):
        self.when = when
        self.callback = callback
        self.cancelled = False

    def cancel(self):
        self.cancelled = True


class EventLoop:
    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self.selector = selectors.DefaultSelector()
        self.timers = []
        self.seq = itertools.count()
        self.stopping = threading.Event()
        self.thread = None
        # Held while a callback runs, so that other threads can read the loop's state consistently.
        self.lock = threading.RLock()

    def add_reader(self, sock, callback):
        self.selector.register(sock, selectors.EVENT_READ, callback)

    def remove_reader(self, sock):
        try:
            self.selector.unregister(sock)
        except (KeyError, ValueError):
            pass

    def call_at(self, when, callback):
        t = Timer(when, callback)
        heapq.heappush(self.timers, (when, next(self.seq), t))
        return t

    def call_later(self, delay, callback):
        return self.call_at(self.clock() + delay, callback)

    def run_once(self, max_wait=0.2):
        now = self.clock()
        while self.timers and self.timers[0][2].cancelled:
            heapq.heappop(self.timers)
        wait = max_wait
        if self.timers:
            wait = max(0.0, min(wait, self.timers[0][0] - now))
        ready = self.selector.select(wait)
        with self.lock:
            for key, _ in ready:
                if key.fileobj.fileno() >= 0:
                    key.data(key.fileobj)
            now = self.clock()
            while self.timers and self.timers[0][0] <= now:
                _, _, t = heapq.heappop(self.timers)
                if not t.cancelled:
                    t.callback()

    def run(self, on_error=None):
        while not self.stopping.is_set():
            try:
                self.run_once()
            except Exception as e:  # one bad datagram or timer must not end the server
                if on_error:
                    on_error(e)

    def start(self, on_error=None):
        self.thread = threading.Thread(target=self.run, args=(on_error,), name="sip-loop", daemon=True)
        self.thread.start()

    def stop(self, timeout=3.0):
        self.stopping.set()
        if self.thread:
            self.thread.join(timeout)
        for key in list(self.selector.get_map().values()):
            try:
                key.fileobj.close()
            except OSError:
                pass
        self.selector.close()
