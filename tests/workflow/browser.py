"""A page opened in headless Chromium through its DevTools protocol on a pipe (fds 3 and 4,
--remote-debugging-pipe), with what a test needs to know of it: the console's errors and
uncaught exceptions, every request the page made, the time until it was drawn, values the page
computes and a screenshot.

Chromium is Debian's `chromium`: $SKELVANE_CHROMIUM, else `chromium` on PATH, else
/usr/bin/chromium. It runs with a fresh profile in a temporary folder, without the background
traffic of a desktop browser (updates, sync, QUIC), and without its sandbox only when run as
root, where the sandbox cannot start.
"""

import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import time


def chromium_path():
    named = os.environ.get("SKELVANE_CHROMIUM")
    if named:
        return named
    return shutil.which("chromium") or "/usr/bin/chromium"


class BrowserError(Exception):
    pass


class Page:
    """What a page did: errors (console errors, exceptions, error log entries), requests (every
    URL it asked for), render_seconds (from navigation to the first frame after its load
    event)."""

    def __init__(self, url):
        self.url = url
        self.errors = []
        self.requests = []
        self.render_seconds = None
        self.screenshot = None
        self.values = None

    def outside_requests(self):
        """Requests that leave the file: anything but the file itself and data: URLs."""
        return [url for url in self.requests
                if not url.startswith("data:") and url.split("#")[0] != self.url]


class Chromium:
    FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--remote-debugging-pipe"]

    def __init__(self, binary=None):
        self.profile = tempfile.mkdtemp(prefix="skelvane-chromium-")
        to_child, self.send_fd = os.pipe()
        self.read_fd, from_child = os.pipe()
        # bash gives Chromium the pipe ends as fds 3 and 4; ends above 9 cannot collide.
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_child, from_child)]
        os.close(to_child)
        os.close(from_child)
        flags = list(self.FLAGS) + (["--no-sandbox"] if os.geteuid() == 0 else [])
        command = ["/bin/bash", "-c", f'exec "$@" 3<&{ends[0]} 4>&{ends[1]} {ends[0]}<&- '
                   f'{ends[1]}>&-', "bash", binary or chromium_path(), *flags,
                   f"--user-data-dir={self.profile}", "about:blank"]
        try:
            self.process = subprocess.Popen(command, pass_fds=ends, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        finally:
            for fd in ends:
                os.close(fd)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            if self.process.poll() is None:
                try:
                    self.call("Browser.close", timeout=10)
                except BrowserError:
                    pass
                try:
                    self.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        finally:
            self.process.stderr.close()
            os.close(self.send_fd)
            os.close(self.read_fd)
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.read_fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.read_fd, 1 << 20)
            if not chunk:
                raise BrowserError("Chromium closed its DevTools pipe: " +
                                   self.process.stderr.read().decode(errors="replace")[-2000:])
            self.buffer += chunk
        text, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(text)

    def call(self, method, params=None, session=None, timeout=60):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = session
        os.write(self.send_fd, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self.message(deadline)
            if reply is None:
                raise BrowserError(f"no answer to {method} within {timeout} s")
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_for(self, method, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for k, event in enumerate(self.events):
                if event["method"] == method:
                    return self.events.pop(k)
            event = self.message(deadline)
            if event is None:
                raise BrowserError(f"no {method} within {timeout} s")
            if "method" in event:
                self.events.append(event)

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            event = self.message(deadline)
            if event is None:
                return
            if "method" in event:
                self.events.append(event)

    def open(self, path, expression=None, settle=0.5, width=1400, height=1000, timeout=120,
             full_page=False):
        """Opens the file at `path` and returns its Page; `expression` (JavaScript) is
        evaluated once it is drawn, its value in Page.values. The screenshot is of the window,
        or of the whole page with full_page."""
        # As Chromium names it: percent-encoded.
        page = Page(pathlib.Path(path).resolve().as_uri())
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        for method in ("Runtime.enable", "Log.enable", "Network.enable", "Page.enable"):
            self.call(method, session=session)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
                  session=session)
        self.events.clear()
        started = time.monotonic()
        self.call("Page.navigate", {"url": page.url}, session=session, timeout=timeout)
        self.wait_for("Page.loadEventFired", timeout)
        self.call("Runtime.evaluate", {
            "expression": "new Promise(r => requestAnimationFrame(() => "
                          "requestAnimationFrame(() => r(0))))",
            "awaitPromise": True}, session=session, timeout=timeout)
        page.render_seconds = time.monotonic() - started
        # Requests a script starts after the load have time to show.
        self.drain(settle)
        if expression:
            result = self.call("Runtime.evaluate", {"expression": expression,
                                                    "returnByValue": True},
                               session=session)
            page.values = result.get("result", {}).get("value")
        capture = {"format": "png"}
        if full_page:
            size = self.call("Page.getLayoutMetrics", session=session)["cssContentSize"]
            capture.update(captureBeyondViewport=True, clip={
                "x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1})
        shot = self.call("Page.captureScreenshot", capture, session=session, timeout=timeout)
        page.screenshot = base64.b64decode(shot["data"])
        self.drain(0.1)
        for event in self.events:
            method, params = event["method"], event.get("params", {})
            if method == "Runtime.consoleAPICalled" and params.get("type") in ("error",
                                                                               "assert"):
                page.errors.append("console: " + " ".join(
                    str(arg.get("value", arg.get("description", ""))) for arg in
                    params.get("args", [])))
            elif method == "Runtime.exceptionThrown":
                details = params.get("exceptionDetails", {})
                page.errors.append("exception: " + str(details.get("exception", {}).get(
                    "description") or details.get("text")))
            elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
                page.errors.append("log: " + params["entry"].get("text", ""))
            elif method == "Network.requestWillBeSent":
                page.requests.append(params.get("request", {}).get("url", ""))
        self.events.clear()
        self.call("Target.closeTarget", {"targetId": target})
        return page
