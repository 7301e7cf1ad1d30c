#!/usr/bin/env python3
"""Runs page_check.py on a table of small HTML pages and checks its verdicts.

Usage: test_page_check.py

Each case writes its page to a temporary folder and checks the JSON object page_check makes
of it, any screenshot's size and some of its pixels. The cases about what a page does run in
this process through check_page, each in a tab of one shared Chromium, from the same command
line arguments parsed by page_check's own parser. The cases about the command line itself run
it as CI would, a Chromium each, and check its exit code, its stdout and its reason on stderr
too. After each command, and once after the shared Chromium closes, nothing of Chromium may be
left behind: neither a process nor a file in its temporary folder.
The only addresses the pages name are on 127.0.0.1, at port 9, which Chromium refuses to
connect to. Needs Debian's chromium; exits 1 naming every failed case, 0 when all pass.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import page_check  # noqa: E402

PAGE_CHECK = Path(__file__).with_name("page_check.py")

# A stand-in for the monitor's report: a canvas drawn by an inline script, an inline data:
# image, a page taller than the window with a footer below it, and a flag set a little after
# the load event.
REPORT = """<!doctype html>
<html><head><meta charset="utf-8"><title>Report</title>
<style>body { margin: 0 } #chart { display: block; width: 320px; height: 180px }</style></head>
<body><canvas id="chart" width="320" height="180"></canvas>
<img alt="" style="position: absolute"
 src="data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==">
<div style="height: 1500px"></div>
<footer style="width: 64px; height: 40px; background: #0a0"></footer>
<script>
const context = document.getElementById("chart").getContext("2d");
context.fillStyle = "#3366aa";
context.fillRect(20, 20, 120, 140);
window.summary = {streams: 2, names: ["a", "b"]};
setTimeout(() => { window.reportReady = true; }, 300);
</script></body></html>
"""


def page(script="", body=""):
    """A minimal page running script after body."""
    return f"<!doctype html><html><body>{body}<script>{script}</script></body></html>"


READY = ["--ready", "window.reportReady === true"]
WHITE, BLUE, GREEN = (255, 255, 255), (0x33, 0x66, 0xAA), (0, 0xAA, 0)

# name, page (None: no file), arguments after the file ({dir} is the case's folder), and what
# must come out: code, reason (a part of it; None: passed), and optionally values, console
# (level, text) pairs, exception text beginnings, requests, a PNG's (name, width, height),
# and colours at some of its pixels, the least load_ms, and the most seconds the run may take.
# Rows with code 2 run only as the command line; the others run on the shared Chromium, in this
# order, and those in AS_COMMAND_TOO as the command line as well.
CASES = [
    ("clean report", REPORT,
     [*READY, "--eval", "title=document.title", "--eval", "summary=window.summary",
      "--eval", "viewport=[innerWidth, innerHeight, devicePixelRatio]",
      "--eval", "later=new Promise(resolve => setTimeout(() => resolve(7), 50))",
      "--screenshot", "{dir}/whole.png"],
     {"code": 0, "reason": None, "console": [], "exceptions": [], "requests": [],
      "values": {"title": "Report", "summary": {"streams": 2, "names": ["a", "b"]},
                 "viewport": [1280, 900, 1], "later": 7},
      "png": ("whole.png", 1280, 1720, {}), "min_load_ms": 300}),
    ("an element's screenshot", REPORT, ["--screenshot", "{dir}/chart.png", "--selector", "#chart"],
     {"code": 0, "reason": None,
      "png": ("chart.png", 320, 180, {(5, 5): WHITE, (30, 30): BLUE, (139, 159): BLUE})}),
    # Chromium paints nothing below the window unless asked to.
    ("a screenshot below the window", REPORT,
     ["--screenshot", "{dir}/footer.png", "--selector", "footer"],
     {"code": 0, "reason": None, "png": ("footer.png", 64, 40, {(0, 0): GREEN, (63, 39): GREEN})}),
    ("console.error", page('console.error("chart broke:", 42, {a: 1});'), [],
     {"code": 1, "reason": "console error: chart broke: 42 Object",
      "console": [("error", "chart broke: 42 Object")], "exceptions": [], "requests": []}),
    ("console.warn", page('console.log("fine"); console.warn("option is deprecated");'), [],
     {"code": 1, "reason": "console warning: option is deprecated",
      "console": [("warning", "option is deprecated")]}),
    ("uncaught exception", page('throw new Error("boom");'), [],
     {"code": 1, "reason": "uncaught exception: Error: boom", "console": [],
      "exceptions": ["Error: boom"]}),
    ("unhandled rejection", page('Promise.reject(new Error("late"));'), [],
     {"code": 1, "reason": "uncaught exception: Error: late", "exceptions": ["Error: late"]}),
    ("fetch", page('fetch("http://127.0.0.1:9/x").catch(() => {});'), [],
     {"code": 1, "reason": "request for http://127.0.0.1:9/x",
      "requests": ["http://127.0.0.1:9/x"], "exceptions": []}),
    ("image", page(body='<img alt="" src="http://127.0.0.1:9/x.png">'), [],
     {"code": 1, "reason": "request for http://127.0.0.1:9/x.png",
      "requests": ["http://127.0.0.1:9/x.png"]}),
    # The timeouts of the next cases leave a machine busy with other work time to load the
    # page first: at 2 or 3 s a load that took longer than that was what timed out.
    ("never ready", page("window.reportReady = false;"), [*READY, "--timeout", "6"],
     {"code": 1,
      "reason": "timed out waiting for window.reportReady === true to be true (it was false)",
      "console": [], "exceptions": [], "requests": [], "max_seconds": 6 + 15}),
    ("ready expression throws", page(), ["--ready", "window.report.ready", "--timeout", "6"],
     {"code": 1, "reason": "(it threw TypeError: Cannot read properties of undefined",
      "max_seconds": 6 + 15}),
    ("expression throws", page(), ["--eval", "size=window.chart.width"],
     {"code": 1, "reason": "size threw TypeError: Cannot read properties of undefined"}),
    ("no such element", page(), ["--screenshot", "{dir}/none.png", "--selector", "#chart"],
     {"code": 1, "reason": "no element matches #chart"}),
    # Last on the shared Chromium: a renderer stuck in a loop burns a core until it ends, and
    # Chromium may give a later tab the same renderer (it ends one whose last tab closed, but
    # reuses renderers past its process limit). The page after it shows that the browser still
    # serves pages, as test_reports.py needs of a shared one.
    ("stuck in a loop", page("onload = () => setTimeout(() => { for (;;) {} }, 300);"),
     [*READY, "--timeout", "6"],
     {"code": 1, "reason": "(the page did not answer for", "max_seconds": 6 + 15}),
    ("a page after one stuck in a loop", page("window.reportReady = true;"),
     [*READY, "--eval", "sum=1 + 1"],
     {"code": 0, "reason": None, "console": [], "exceptions": [], "requests": [],
      "values": {"sum": 2}}),
    ("no such file", None, [], {"code": 2, "reason": "no such file"}),
    ("--eval without a name", page(), ["--eval", "1 + 1"], {"code": 2, "reason": "NAME=EXPR"}),
    ("no chromium", page(), ["--chromium", "/nonexistent/chromium"],
     {"code": 2, "reason": "no Chromium at '/nonexistent/chromium'"}),
]

# The command line's own part in a page's verdict is its exit code, the JSON on stdout and the
# reason on stderr: one row that passes and one that fails stand for the rest, each also run
# in a Chromium of its own, as CI runs it.
AS_COMMAND_TOO = {"clean report", "console.error"}


def png_rows(path):
    """The pixel rows, as lists of (r, g, b), of an 8-bit RGB or RGBA PNG as Chromium writes
    them; ValueError for anything else. Slow: for small images only."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    chunks, offset = {}, 8
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunks[kind] = chunks.get(kind, b"") + data[offset + 8:offset + 8 + length]
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(chunks[b"IDAT"])
    rows, above = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)  # each row is a filter type and the filtered bytes
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up_left = above[i - channels] if i >= channels else 0
            row[i] = (row[i] + unfilter(kind, left, above[i], up_left)) & 0xFF
        rows.append([tuple(row[x:x + 3]) for x in range(0, stride, channels)])
        above = row
    return rows


def unfilter(kind, left, up, up_left):
    """What PNG's filter type `kind` subtracted from a byte, given its decoded neighbours."""
    if kind == 0:
        return 0
    if kind == 1:
        return left
    if kind == 2:
        return up
    if kind == 3:
        return (left + up) // 2
    estimate = left + up - up_left  # Paeth: the neighbour nearest to the estimate
    return min((left, up, up_left), key=lambda near: abs(estimate - near))


def leftovers(scratch):
    """Files in Chromium's temporary folder and processes naming it in their command line or
    environment (all of Chromium's have its profile there). Chromium's crash handlers end a
    moment after the browser, so this polls for a second: less than the helpers of a browser
    killed alone (not with its process group) take to notice."""
    deadline = time.monotonic() + 1
    while True:
        files = [str(path) for path in scratch.rglob("*")]
        processes = []
        for process in Path("/proc").glob("[0-9]*"):
            try:
                if any(str(scratch).encode() in (process / name).read_bytes()
                       for name in ("cmdline", "environ")):
                    processes.append(process.name)
            except OSError:
                pass  # ended while we looked
        if not (files or processes) or time.monotonic() > deadline:
            return files + [f"process {pid}" for pid in processes]
        time.sleep(0.1)


def write_case(case_dir, html, arguments):
    """Writes the case's page (unless None) into case_dir; returns the command line arguments
    for it, after the program's name."""
    case_dir.mkdir(parents=True, exist_ok=True)
    # A space in the name: the page's own file:// URL, percent-encoded, must not count as a
    # request.
    html_file = case_dir / "the page.html"
    if html is not None:
        html_file.write_text(html)
    return [str(html_file), *(argument.format(dir=case_dir) for argument in arguments)]


def run_command(case_dir, name, html, arguments, expected):
    """Runs one case as the command line in case_dir; returns a list of what went wrong, empty
    when it passed."""
    # Short: Chromium's lock socket goes under TMPDIR, and a socket's path has 107 bytes.
    scratch = case_dir / "tmp"
    scratch.mkdir(parents=True)
    command = [sys.executable, str(PAGE_CHECK), *write_case(case_dir, html, arguments)]
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, TMPDIR=str(scratch)))
    seconds = time.monotonic() - started
    print(f"{name}: command, exit {result.returncode} in {seconds:.1f} s; "
          f"{result.stderr.strip()}")
    faults = []
    if result.returncode != expected["code"]:
        faults.append(f"exit {result.returncode}, not {expected['code']}")
    if seconds > expected.get("max_seconds", 15):
        faults.append(f"took {seconds:.1f} s")
    faults += [f"left behind {item}" for item in leftovers(scratch)]
    if expected["code"] == 2:
        if result.stdout:
            faults.append("printed to stdout")
        if expected["reason"] not in result.stderr:
            faults.append(f"stderr lacks {expected['reason']!r}")
        return faults
    reason = expected["reason"]
    if reason is None and result.stderr:
        faults.append(f"printed to stderr: {result.stderr.strip()}")
    if reason is not None and reason not in result.stderr:
        faults.append(f"stderr lacks {reason!r}")
    try:
        report = json.loads(result.stdout)
    except json.JSONDecodeError:
        return faults + [f"stdout is not JSON: {result.stdout[:200]!r}"]
    return faults + check_report(report, case_dir, expected)


def run_shared(browser, case_dir, name, html, arguments, expected):
    """Runs one case through check_page in a tab of `browser`, from the arguments as the
    command line parses them; returns a list of what went wrong, empty when it passed."""
    path, options = page_check.parse_arguments(write_case(case_dir, html, arguments))
    started = time.monotonic()
    report = page_check.check_page(path, **options, browser=browser)
    seconds = time.monotonic() - started
    code = 1 if report["reason"] else 0  # as the command line would exit
    print(f"{name}: shared, exit {code} in {seconds:.1f} s; {report['reason'] or ''}")
    faults = []
    if code != expected["code"]:
        faults.append(f"exit {code}, not {expected['code']}")
    if seconds > expected.get("max_seconds", 15):
        faults.append(f"took {seconds:.1f} s")
    try:
        # What the command line would print, which must be JSON.
        report = json.loads(json.dumps(report))
    except (TypeError, ValueError) as error:
        return faults + [f"the report is not JSON: {error}"]
    return faults + check_report(report, case_dir, expected)


def check_report(report, case_dir, expected):
    """What in the JSON object and the screenshot differs from the expectation."""
    faults = []
    reason = expected["reason"]
    if reason is None and report["reason"] is not None:
        faults.append(f"failed: {report['reason']}")
    if reason is not None and reason not in (report["reason"] or ""):
        faults.append(f"reason lacks {reason!r}")
    if "console" in expected:
        console = [(entry["level"], entry["text"]) for entry in report["console_errors"]]
        if console != expected["console"]:
            faults.append(f"console_errors {console}")
    if "exceptions" in expected:
        texts = [entry["text"] for entry in report["exceptions"]]
        if len(texts) != len(expected["exceptions"]) or not all(
                text.startswith(start) for text, start in zip(texts, expected["exceptions"])):
            faults.append(f"exceptions {texts}")
    for key in ("requests", "values"):
        if key in expected and report[key] != expected[key]:
            faults.append(f"{key} {report[key]}")
    if "png" in expected:
        file, width, height, colours = expected["png"]
        try:
            size = struct.unpack(">II", (case_dir / file).read_bytes()[16:24])
            if size != (width, height):
                faults.append(f"{file} is {size[0]}x{size[1]}, not {width}x{height}")
            elif colours:
                rows = png_rows(case_dir / file)
                faults += [f"{file} at {x},{y} is {rows[y][x]}, not {colour}"
                           for (x, y), colour in colours.items() if rows[y][x] != colour]
        except (OSError, ValueError, struct.error) as error:
            faults.append(str(error))
    if "min_load_ms" in expected:
        load_ms, wall_ms = report["load_ms"], report["wall_ms"]
        # The page's clock starts after the driver asked for the page and stops before the
        # driver hears of it.
        if not expected["min_load_ms"] <= load_ms <= wall_ms:
            faults.append(f"load_ms {load_ms}, wall_ms {wall_ms}")
    return faults


def run_all_shared(folder, cases):
    """Runs the cases in one shared Chromium whose temporary folder is folder/shared; returns
    (name, faults) for each, then for what the browser left behind once closed."""
    scratch = Path(folder, "shared")
    scratch.mkdir()
    results = []
    try:
        browser = page_check.Browser(scratch=scratch)
    except page_check.StartError as error:
        return [(name, [str(error)]) for _, name, *_ in cases]
    with browser:
        for number, name, html, arguments, expected in cases:
            results.append((name, run_shared(browser, Path(folder, str(number)), name, html,
                                             arguments, expected)))
    results.append(("the shared Chromium closed",
                    [f"left behind {item}" for item in leftovers(scratch)]))
    return results


def main():
    results = []
    with tempfile.TemporaryDirectory(prefix="test_page_check.") as folder:
        for number, (name, html, arguments, expected) in enumerate(CASES):
            if expected["code"] == 2 or name in AS_COMMAND_TOO:
                faults = run_command(Path(folder, f"{number}-command"), name, html, arguments,
                                     expected)
                results.append((f"{name} (command)", faults))
        results += run_all_shared(folder, [(number, *case) for number, case in enumerate(CASES)
                                           if case[3]["code"] != 2])
    failed = [name for name, faults in results if faults]
    for name, faults in results:
        if faults:
            print(f"FAIL {name}: " + "; ".join(faults))
    print(f"{len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
