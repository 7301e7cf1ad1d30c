#!/usr/bin/env python3
"""Opens a self-contained HTML file in headless Chromium and checks it.

Usage: page_check.py FILE.html [--ready EXPR] [--eval NAME=EXPR ...] [--screenshot OUT.png]
                     [--selector CSS] [--timeout S] [--chromium PATH]

Loads FILE.html from a file:// URL in a fresh headless Chromium, driven over the DevTools
protocol on --remote-debugging-pipe, waits for the load event and then, with --ready, until
the JavaScript expression EXPR is truthy. Meanwhile it records console errors and warnings,
uncaught exceptions, the browser's error log and every request for anything but the file
itself and data: URLs. Then it evaluates each --eval expression and, with --screenshot, writes
a PNG of the whole page (or of the first element matching --selector).

Prints one JSON object to standard output:
  {"load_ms", "wall_ms", "console_errors", "exceptions", "requests", "values", "reason"}
load_ms is the page's own time from navigation start until its load event ended and the ready
expression held; wall_ms is the same span as this driver saw it. reason is null on success.
Exits 0 when the page loaded, the ready expression held, every expression evaluated and
nothing was recorded; 1 otherwise, with a one-line reason on standard error; 2 for bad usage,
a missing file, or a Chromium that is missing or does not start (then nothing on stdout).

--timeout (default 20 s) bounds everything from navigation to the last screenshot byte;
starting Chromium has its own bound of START_TIMEOUT. Only the standard library is used.
"""

import argparse
import base64
import contextlib
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Headless, root-safe, and quiet on the network. Even so, Debian's Chromium looks up Google's
# and its search engine's hosts in the background: the resolver rule makes every name unknown
# without asking DNS, so that it connects nowhere (addresses on 127.0.0.1 still work).
CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    "--hide-scrollbars", "--remote-debugging-pipe",
]
# The page's viewport in CSS pixels, at one device pixel each: the window is as large, but
# headless Chromium takes some of a window for its absent browser frame.
VIEWPORT = (1280, 900)
START_TIMEOUT = 30.0
POLL_INTERVAL = 0.02
HUNG_AFTER = 0.5  # an evaluation that takes longer is taken for a page that stopped answering
# The pipe's ends as Chromium sees them: it reads commands on 3 and writes replies on 4.
CHILD_COMMAND_FD, CHILD_REPLY_FD = 3, 4


class CheckError(Exception):
    """The page could not be checked: a wait timed out, Chromium failed, or JS threw."""


class StartError(CheckError):
    """Chromium is missing or did not answer on its pipe."""


class ScriptError(CheckError):
    """A JS expression threw; the message is the first line of what it threw."""


class Browser:
    """Headless Chromium with a fresh profile, driven over its DevTools pipe.

    A context manager: leaving it kills Chromium's process group and removes the profile.
    Every method that waits takes a deadline on time.monotonic() and raises CheckError past it.
    """

    def __init__(self, chromium=None, start_timeout=START_TIMEOUT, scratch=None):
        """Starts Chromium (default: `chromium` on PATH); raises StartError if it doesn't answer.

        scratch, when given, is the folder for the profile and Chromium's TMPDIR, as if TMPDIR
        named it: so that a caller can look there for what Chromium left behind."""
        chromium = chromium or "chromium"
        executable = shutil.which(chromium)
        if executable is None:
            raise StartError(f"no Chromium at {chromium!r} (apt-get install chromium)")
        self._profile = tempfile.mkdtemp(prefix="page_check.", dir=scratch)
        self._next_id = 0
        self._buffer = bytearray()
        self._replies = {}
        self.listeners = []  # called with every event, in the order Chromium sent them
        command_read, self._command_write = os.pipe()
        self._reply_read, reply_write = os.pipe()
        self._log = open(os.path.join(self._profile, "chromium.log"), "wb")
        width, height = VIEWPORT
        # Chromium's crash reports and caches go under HOME's .config and .cache unless pointed
        # at the throwaway profile.
        env = dict(os.environ, XDG_CONFIG_HOME=self._profile, XDG_CACHE_HOME=self._profile)
        if scratch is not None:
            env["TMPDIR"] = str(scratch)
        # The child needs fds 3 and 4 open here for pass_fds; they are, as the pipes just took
        # the lowest free numbers. For the same reason the pipe that subprocess opens to report
        # a failed exec cannot be on 3 or 4 and be overwritten by _place_pipe_ends.
        try:
            # A process group of its own so that its helpers die with it, but in this session:
            # a new session would be a scheduling group of its own, outside our nice.
            self._process = subprocess.Popen(
                [executable, *CHROMIUM_FLAGS, f"--user-data-dir={self._profile}",
                 f"--window-size={width},{height}"],
                stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log, env=env,
                process_group=0, pass_fds=(CHILD_COMMAND_FD, CHILD_REPLY_FD),
                preexec_fn=lambda: _place_pipe_ends(command_read, reply_write))
        except OSError as error:
            self._release()
            raise StartError(f"could not start {executable}: {error}") from None
        finally:
            os.close(command_read)
            os.close(reply_write)
        os.set_blocking(self._command_write, False)
        os.set_blocking(self._reply_read, False)
        try:
            self.call("Browser.getVersion", deadline=time.monotonic() + start_timeout)
        except CheckError as error:
            self.close()
            raise StartError(f"{executable} did not start: {error}") from None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        """Kills Chromium and all of its process group at once, and removes the profile and
        Chromium's lock socket. Closing twice does nothing.

        The group is killed even when Chromium has exited, as its helpers may not have. Killing
        takes milliseconds where asking Chromium to quit takes most of a second."""
        if self._process is None:
            return
        try:
            os.killpg(self._process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass  # unkillable (a process in D state): leave it rather than hang
        self._process = None
        self._release()

    def _release(self):
        os.close(self._command_write)
        os.close(self._reply_read)
        self._log.close()
        # The lock socket lives in a folder of its own under TMPDIR, as a socket's path must be
        # short; the profile links to it.
        try:
            socket_folder = Path(os.readlink(Path(self._profile, "SingletonSocket"))).parent
            if socket_folder.name.startswith("org.chromium."):
                shutil.rmtree(socket_folder, ignore_errors=True)
        except OSError:
            pass  # Chromium did not get as far as making it
        shutil.rmtree(self._profile, ignore_errors=True)

    def log_tail(self, lines=5):
        """The last lines Chromium wrote to its stdout and stderr, on one line."""
        return " | ".join(Path(self._log.name).read_bytes().decode(errors="replace")
                          .splitlines()[-lines:])

    def call(self, method, params=None, session=None, *, deadline, abort=None):
        """Sends a command and returns its result, dispatching events that arrive meanwhile.

        Raises CheckError if Chromium answers with an error or not before the deadline, or
        as soon as abort(), when given, returns a reason (Chromium never answers a crashed
        page's commands).
        """
        self._next_id += 1
        message_id = self._next_id
        message = {"id": message_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._write(json.dumps(message).encode() + b"\0", deadline, method)
        self.wait_until(lambda: message_id in self._replies, deadline, f"the reply to {method}",
                        abort)
        reply = self._replies.pop(message_id)
        if "error" in reply:
            raise CheckError(f"{method}: {reply['error'].get('message')}")
        return reply.get("result", {})

    def wait_until(self, condition, deadline, what, abort=None):
        """Reads and dispatches messages until condition() holds; CheckError naming `what` if
        the deadline passes first, Chromium closes its pipe, or abort() returns a reason."""
        while not condition():
            if abort and (reason := abort()):
                raise CheckError(f"{reason} while waiting for {what}")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise CheckError(f"timed out waiting for {what}")
            self._read(remaining, what)

    def pump(self, until):
        """Reads and dispatches messages until the monotonic time `until`."""
        while (remaining := until - time.monotonic()) > 0:
            self._read(remaining, "events")

    def _write(self, data, deadline, what):
        view = memoryview(data)
        while view:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([], [self._command_write], [], remaining)[1]:
                raise CheckError(f"timed out sending {what}")
            try:
                view = view[os.write(self._command_write, view):]
            except BrokenPipeError:
                raise CheckError(
                    f"Chromium exited while sending {what} (its log: {self.log_tail()})") from None

    def _read(self, timeout, what):
        """Waits up to timeout for bytes, then dispatches every whole message buffered."""
        if not select.select([self._reply_read], [], [], timeout)[0]:
            return
        chunk = os.read(self._reply_read, 1 << 20)
        if not chunk:
            raise CheckError(
                f"Chromium exited while waiting for {what} (its log: {self.log_tail()})")
        start = len(self._buffer)
        self._buffer += chunk
        end = self._buffer.find(b"\0", start)
        while end >= 0:
            message = json.loads(self._buffer[:end])
            del self._buffer[:end + 1]
            if "id" in message:
                self._replies[message["id"]] = message
            else:
                for listener in self.listeners:
                    listener(message)
            end = self._buffer.find(b"\0")


def _place_pipe_ends(command_read, reply_write):
    """In the child before exec: puts the pipe ends on fds 3 and 4, where Chromium wants them.

    Both are first copied above 4, so that placing one cannot close the other."""
    command_copy = fcntl.fcntl(command_read, fcntl.F_DUPFD, CHILD_REPLY_FD + 1)
    reply_copy = fcntl.fcntl(reply_write, fcntl.F_DUPFD, CHILD_REPLY_FD + 1)
    os.dup2(command_copy, CHILD_COMMAND_FD)
    os.dup2(reply_copy, CHILD_REPLY_FD)


class Page:
    """A tab for one local HTML file, with what the file logged and asked for once loaded.

    console_errors: console error, warning and assert calls, and the browser's error log, as
      {"level", "text", "url", "line"} ("source" too for the log).
    exceptions: uncaught exceptions and rejections as {"text", "url", "line"}.
    requests: URLs requested other than the page's own file (fragment aside) and data: URLs.
    These keep growing while the Page is used, and are kept when a wait fails. load_ms and
    wall_ms are set by load() and again by wait_ready(). Every method that waits takes a
    deadline on time.monotonic().
    """

    def __init__(self, browser, deadline):
        """Opens a blank tab that records from now on."""
        self.browser = browser
        self.url = None
        self.console_errors, self.exceptions, self.requests = [], [], []
        self._loaded = set()  # the loader ids of the documents whose load event has ended
        self._crashed = False
        self.session = None  # events before the attach belong to no page
        browser.listeners.append(self._on_event)
        target = browser.call("Target.createTarget", {"url": "about:blank"}, deadline=deadline)
        self.target = target["targetId"]
        self.session = browser.call("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True},
                                    deadline=deadline)["sessionId"]
        for domain in ("Inspector", "Page", "Runtime", "Network", "Log"):
            self._call(f"{domain}.enable", deadline=deadline)
        # Lifecycle events name the document they are about, so that a late load event of the
        # blank page cannot pass for the file's.
        self._call("Page.setLifecycleEventsEnabled", {"enabled": True}, deadline=deadline)
        width, height = VIEWPORT
        self._call("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
            deadline=deadline)

    def close(self, deadline):
        """Closes the tab and stops recording, so that the browser can go on to another page."""
        self.browser.listeners.remove(self._on_event)
        self.browser.call("Target.closeTarget", {"targetId": self.target}, deadline=deadline)

    def load(self, path, deadline):
        """Opens the file, and waits for its load event and the page's own time of it."""
        self.url = Path(path).resolve().as_uri()
        started = time.monotonic()
        navigation = self._call("Page.navigate", {"url": self.url}, deadline=deadline)
        if "errorText" in navigation:
            raise CheckError(f"could not open {self.url}: {navigation['errorText']}")
        self._started = started
        self.browser.wait_until(lambda: navigation["loaderId"] in self._loaded, deadline,
                                "the load event", self._crash)
        load_end = "performance.getEntriesByType('navigation')[0].loadEventEnd"
        self.load_ms = self._poll(f"{load_end} > 0 && {load_end}", deadline, "loadEventEnd")
        self.wall_ms = (time.monotonic() - started) * 1000

    def _call(self, method, params=None, *, deadline):
        return self.browser.call(method, params, session=self.session, deadline=deadline,
                                 abort=self._crash)

    def _crash(self):
        return "the page crashed" if self._crashed else None

    def _on_event(self, message):
        if message.get("sessionId") != self.session:
            return
        method, params = message["method"], message.get("params", {})
        if method == "Page.lifecycleEvent" and params["name"] == "load":
            self._loaded.add(params["loaderId"])
        elif method == "Inspector.targetCrashed":
            self._crashed = True
        elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "warning",
                                                                           "assert"):
            frame = ((params.get("stackTrace") or {}).get("callFrames") or [{}])[0]
            self.console_errors.append({
                "level": params["type"],
                "text": " ".join(_describe(argument) for argument in params.get("args", [])),
                "url": frame.get("url"), "line": frame.get("lineNumber")})
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.exceptions.append({
                "text": (details.get("exception") or {}).get("description") or details["text"],
                "url": details.get("url"), "line": details.get("lineNumber")})
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            entry = params["entry"]
            self.console_errors.append({
                "level": "error", "source": entry.get("source"), "text": entry.get("text"),
                "url": entry.get("url"), "line": entry.get("lineNumber")})
        elif method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            if url.split("#")[0] != self.url and not url.startswith("data:"):
                self.requests.append(url)

    def evaluate(self, expression, deadline):
        """Returns the JSON value of a JS expression, awaiting it if it is a promise.

        undefined and unserialisable objects give None; NaN, Infinity, -0 and BigInts give
        their JS text. Raises ScriptError if it throws, CheckError past the deadline."""
        result = self._call("Runtime.evaluate", {
            "expression": expression, "returnByValue": True, "awaitPromise": True},
            deadline=deadline)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            thrown = (details.get("exception") or {}).get("description") or details["text"]
            raise ScriptError(f"threw {thrown.splitlines()[0]}")
        value = result["result"]
        return value.get("unserializableValue", value.get("value"))

    def _poll(self, expression, deadline, what):
        """Evaluates expression until its value is truthy, and returns that value.

        An expression that throws counts as not yet true. The timeout's message tells the last
        outcome: the falsy value, what was thrown, or that the page stopped answering (as one
        stuck in a loop does)."""
        last = "no answer"
        while time.monotonic() < deadline:
            asked = time.monotonic()
            try:
                value = self.evaluate(expression, deadline)
                if value:
                    return value
                last = "it was " + ("undefined or null" if value is None else json.dumps(value))
            except ScriptError as error:
                last = f"it {error}"
            except CheckError:
                if time.monotonic() < deadline:
                    raise
                # A reply cut off by the deadline right after it was asked for says nothing.
                if time.monotonic() - asked > HUNG_AFTER:
                    last = f"the page did not answer for {time.monotonic() - asked:.1f} s"
            self.browser.pump(min(time.monotonic() + POLL_INTERVAL, deadline))
        raise CheckError(f"timed out waiting for {what} ({last})")

    def wait_ready(self, expression, deadline):
        """Waits until the JS expression is truthy, then sets load_ms and wall_ms to the times
        from navigation start until then (never less than until the load event ended)."""
        ready_at = self._poll(f"(() => (\n{expression}\n) && performance.now())()", deadline,
                              f"{expression} to be true")
        self.load_ms = max(self.load_ms, ready_at)
        self.wall_ms = (time.monotonic() - self._started) * 1000

    def screenshot(self, out, deadline, selector=None):
        """Writes a PNG of the whole page, beyond the window, or of the first element matching
        the CSS selector, at one pixel per CSS pixel. Raises CheckError if nothing matches."""
        if selector is None:
            size = self._call("Page.getLayoutMetrics", deadline=deadline)["cssContentSize"]
            clip = {"x": 0, "y": 0, "width": size["width"], "height": size["height"]}
        else:
            clip = self.evaluate(
                f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                " if (!e) return null; const r = e.getBoundingClientRect();"
                " return {x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height};"
                " })()", deadline)
            if clip is None:
                raise CheckError(f"no element matches {selector}")
        shot = self._call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True, "clip": {**clip, "scale": 1}},
            deadline=deadline)
        Path(out).write_bytes(base64.b64decode(shot["data"]))


def _describe(remote_object):
    """A console argument as text: its value when it has one, else what the console shows."""
    if "value" in remote_object:
        value = remote_object["value"]
        return value if isinstance(value, str) else json.dumps(value)
    return (remote_object.get("description") or remote_object.get("unserializableValue")
            or remote_object["type"])


def check_page(path, ready=None, evals=None, screenshot=None, selector=None, timeout=20.0,
               chromium=None, browser=None):
    """Checks one HTML file as the command line does, and returns its JSON object as a dict.

    evals maps names to JS expressions. "reason" is None when the page passed, else one line
    naming every fault. With `browser`, the page opens in a tab of that Browser, which stays
    open for the next page; else in a Chromium of its own. Raises StartError if Chromium is
    missing or does not start.
    """
    report = {"load_ms": None, "wall_ms": None, "console_errors": [], "exceptions": [],
              "requests": [], "values": {}, "reason": None}
    faults = []
    shared = browser is not None
    with contextlib.nullcontext(browser) if shared else Browser(chromium) as browser:
        deadline = time.monotonic() + timeout
        page = None
        try:
            page = Page(browser, deadline)
            page.load(path, deadline)
            if ready is not None:
                page.wait_ready(ready, deadline)
            report["load_ms"], report["wall_ms"] = round(page.load_ms, 1), round(page.wall_ms, 1)
            for name, expression in (evals or {}).items():
                try:
                    report["values"][name] = page.evaluate(expression, deadline)
                except ScriptError as error:
                    raise CheckError(f"{name} {error}") from None
            if screenshot is not None:
                page.screenshot(screenshot, deadline, selector)
        except CheckError as error:
            faults.append(str(error))
        if page is not None:
            for key in ("console_errors", "exceptions", "requests"):
                report[key] = getattr(page, key)
            if shared:
                try:
                    page.close(time.monotonic() + 10)
                except CheckError as error:
                    faults.append(f"could not close the tab: {error}")
    faults += _summaries(report)
    report["reason"] = "; ".join(faults) or None
    return report


def _summaries(report):
    """One short line per kind of recorded fault: the first of its kind and how many more."""
    kinds = [
        ("console_errors", lambda e: f"console {e['level']}: {e['text']}"),
        ("exceptions", lambda e: f"uncaught exception: {e['text']}"),
        ("requests", lambda url: f"request for {url}"),
    ]
    lines = []
    for key, describe in kinds:
        if report[key]:
            more = len(report[key]) - 1
            first = describe(report[key][0]).splitlines()[0]
            lines.append(first + (f" (+{more} more)" if more else ""))
    return lines


def parse_arguments(argv=None):
    """The command line as the file and check_page's keyword arguments for it; exits 2 with a
    usage message for bad usage or a missing file."""
    parser = argparse.ArgumentParser(
        description="Opens a self-contained HTML file in headless Chromium and checks it.")
    parser.add_argument("file", type=Path, help="the HTML file")
    parser.add_argument("--ready", metavar="EXPR", help="JS expression to wait for after load")
    parser.add_argument("--eval", metavar="NAME=EXPR", action="append", default=[],
                        help="JS expression whose JSON value is reported under NAME")
    parser.add_argument("--screenshot", metavar="OUT.png", type=Path,
                        help="write a PNG of the whole page")
    parser.add_argument("--selector", metavar="CSS", help="screenshot this element only")
    parser.add_argument("--timeout", metavar="S", type=float, default=20.0,
                        help="bound on everything after Chromium has started (default 20)")
    parser.add_argument("--chromium", metavar="PATH", help="the browser (default: chromium)")
    args = parser.parse_args(argv)
    evals = {}
    for item in args.eval:
        name, sep, expression = item.partition("=")
        if not name or not sep or not expression:
            parser.error(f"--eval wants NAME=EXPR, not {item!r}")
        evals[name] = expression
    if args.timeout <= 0:
        parser.error("--timeout wants a positive number of seconds")
    if args.selector and not args.screenshot:
        parser.error("--selector needs --screenshot")
    if not args.file.is_file():
        parser.error(f"no such file: {args.file}")
    return args.file, {"ready": args.ready, "evals": evals, "screenshot": args.screenshot,
                       "selector": args.selector, "timeout": args.timeout,
                       "chromium": args.chromium}


def main(argv=None):
    path, options = parse_arguments(argv)
    # A SIGTERM (from timeout(1), say) ends the run through the cleanup that kills Chromium.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        report = check_page(path, **options)
    except StartError as error:
        print(f"page_check: {error}", file=sys.stderr)
        return 2
    print(json.dumps(report, indent=1))
    if report["reason"]:
        print(f"page_check: {path}: {report['reason']}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
