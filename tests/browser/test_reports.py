#!/usr/bin/env python3
"""The monitor's HTML reports, opened in headless Chromium as a user opens them.

Three real runs, each through tracking-data-monitor --report: OpenTrackIO live with faults,
a FreeD capture with faults read with --read, and the text format live judged with --truth.
Each page must load with no console error, no uncaught exception and no network request;
every chart must have drawn every point of its data (the chart objects say so, not pixels);
the lost and reordered figures the page shows must be the monitor's own JSON figures, and
the verdict's counts the verdict's. A screenshot of each page is kept in --out.

Then a table of named rows (CHART_CASES) checks that the charts say what is true: each a
capture the sender wrote on its virtual clock, read back by the monitor, its report's data
changed by a few figures where the row needs a case no run makes exactly, and one thing on
the drawn page checked. Every page opens in one Chromium, a tab each.

    test_reports.py --monitor PATH --send PATH --out DIR

All traffic goes to 127.0.0.1. Exits 0 when every check holds, 1 naming the first of the
three runs that does not, or every chart case that does not.
"""

import argparse
import csv
import json
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import page_check  # noqa: E402

# Every chart the page made, with how many points each dataset holds and how many its chart
# has drawn elements for, and how many canvases the page has: made after drawAllCharts().
CHARTS = """(() => {
    drawAllCharts();
    return {
        canvases: document.querySelectorAll("canvas").length,
        charts: Object.values(Chart.instances).map((chart) => ({
            id: chart.canvas.id,
            datasets: chart.data.datasets.map((dataset, i) => ({
                points: dataset.data.length,
                drawn: chart.getDatasetMeta(i).data.length,
            })),
        })),
    };
})()"""

# What each source's section shows, by data-figure key, in the order of the sections.
FIGURES = """[...document.querySelectorAll("section.source")].map((section) =>
    Object.fromEntries([...section.querySelectorAll("[data-figure]")].map(
        (node) => [node.dataset.figure, node.textContent])))"""

VERDICT = """Object.fromEntries([...document.querySelectorAll("#verdict [data-figure]")].map(
    (node) => [node.dataset.figure, node.textContent]))"""


# The chart of a canvas id, every chart made first; for the chart cases below.
CHART_OF = """const chartOf = (id) => {
    drawAllCharts();
    const chart = Object.values(Chart.instances).find((c) => c.canvas.id === id);
    if (!chart) { throw new Error("no chart " + id); }
    return chart;
};"""

# Runs on the sender's virtual clock (--pcap-out, read back with --read), by name: the
# sender's options; with a truth file, the monitor judges the run against it; and, if given,
# the monitor's own options.
CHART_RUNS = {
    "59.94 against 60 Hz ticks": (["--rate", "59.94", "--duration", "20", "--move", "x"], False,
                                  ["--frame-rate", "60"]),
    "59.94 against its own ticks": (["--rate", "59.94", "--duration", "3", "--move", "x"], False,
                                    ["--frame-rate", "59.94"]),
    "jitter and an outage": (["--rate", "50", "--duration", "30", "--move", "x",
                              "--jitter", "3", "--outage", "1/25"], False),
    "an outage in a short run": (["--rate", "50", "--duration", "6", "--move", "x",
                                  "--outage", "1/5"], False),
    "a perfect stream": (["--rate", "23.976", "--duration", "10", "--move", "x"], False),
    "delayed on purpose": (["--rate", "50", "--duration", "5", "--move", "x", "--delay", "5",
                            "--reorder", "3", "--loss", "3"], True),
    "no faults": (["--rate", "50", "--duration", "3", "--move", "x"], True),
    "noise on purpose": (["--rate", "50", "--duration", "5", "--move", "x", "--noise", "x=0.05"],
                         True),
}


def added_by_sender(truth):
    """The least and the most delay, in ms to the microsecond, that the truth's rows say the
    sender added on purpose to a datagram it sent; both above 20 ms, held back behind the next
    at 50/s, would leave a delay alone untested."""
    added = [round((int(row["sent_ns"]) - int(row["due_ns"])) / 1e6, 3) for row in truth
             if row["taken"] == "1" and ("delayed" in row["fault"] or "held back" in row["fault"])]
    low, high = min(added), max(added)
    return (low, high) if low < 20 < high else None


def same_extremes(values, extremes):
    """Whether the least and the most of values are `extremes`, to a nanosecond in ms."""
    return bool(values) and extremes is not None and all(
        abs(a - b) < 1e-6 for a, b in zip((min(values), max(values)), extremes))


def _last_column_event(data):
    """An event in the column at the run's very end, where the time axis ends."""
    source = data["sources"][0]
    end = max(source["intervals"]["points"][0::2])
    source["events"]["columns"] += [end, 1] + [0] * (len(source["events"]["kinds"]) - 1)


def _counts_not_as_truth(data):
    data["verdict"]["streams"][0]["observed"]["delayed"] += 7


def _nothing_arrived(data):
    for key in ("latency_series", "added_delay_series"):
        data["verdict"][key][0]["points"] = []


def _latency_panel(s):
    return f"""(() => {{
        const panel = document.querySelector('[data-latency="{s}"]');
        return {{ canvas: panel.querySelector("canvas") !== null, text: panel.textContent }};
    }})()"""


# name, run (of CHART_RUNS), a change to the report's data before the page reads it (None:
# as the monitor wrote it), a JS expression (after CHART_OF) and a check of its value and the
# run's truth rows (None without) that returns what is wrong, or None.
CHART_CASES = [
    # The outage's one interval is the longest, and within what the histogram shows.
    ("a bin of one interval has height", "an outage in a short run", None,
     """(() => { const c = chartOf("chart-0-histogram"); const y = c.scales.y;
        const ones = c.data.datasets[0].data.filter((p) => p.y === 1);
        const x = c.scales.x;
        const edges = ones.map((p) => p.x);
        return { edges: edges, right: x.max,
                 width: x.getPixelForValue(Math.max(...edges)) - x.getPixelForValue(Math.min(...edges)),
                 height: y.bottom - y.getPixelForValue(1) }; })()""",
     lambda v, _: None if v["edges"] and max(v["edges"]) <= v["right"] and min(v["edges"]) >= 1000
     and v["width"] >= 2 and v["height"] >= 3 else f"a count of 1 is {v}"),
    ("the longest interval is drawn", "jitter and an outage", None,
     """(() => { const c = chartOf("chart-0-histogram");
        const i = c.data.datasets.findIndex((d) => d.label === "longer");
        if (i < 0) { return null; }
        const area = c.chartArea;
        return { count: c.data.datasets[i].data[0].y,
                 inside: c.getDatasetMeta(i).data.every((e) => e.x >= area.left &&
                     e.x <= area.right && e.y < area.bottom - 3),
                 label: c.options.plugins.markers.lines.map((l) => l.label).join("; "),
                 note: c.canvas.closest(".chart").textContent }; })()""",
     lambda v, _: None if v and v["count"] == 1 and v["inside"] and "up to 1,0" in v["label"]
     and "the longest 1,0" in v["note"] else f"the longer intervals: {v}"),
    ("a perfect stream's axis stops at a microsecond", "a perfect stream", None,
     """(() => { const c = chartOf("chart-0-intervals"); const y = c.scales.y;
        const ticks = y.ticks.map((t) => t.value);
        return { span: y.max - y.min, title: y.options.title.text,
                 step: Math.min(...ticks.slice(1).map((t, i) => t - ticks[i])),
                 values: new Set(c.data.datasets[0].data.map((p) => p.y)).size,
                 note: c.canvas.closest(".chart").textContent }; })()""",
     lambda v, _: None if v["span"] >= 0.001 and v["step"] >= 0.001 - 1e-9 and v["values"] == 1
     and "1 µs" in v["title"] and "within 1 µs" in v["note"] else f"the axis: {v}"),
    ("lines on top of one another differ", "a perfect stream", None,
     """(() => { const c = chartOf("chart-0-x-y-z"); const d = c.data.datasets;
        return { same: JSON.stringify(d[1].data) === JSON.stringify(d[2].data),
                 dashes: d.map((s) => JSON.stringify(s.borderDash)),
                 legend: c.legend.legendItems.map((i) => JSON.stringify(i.lineDash)) }; })()""",
     lambda v, _: None if v["same"] and len(set(v["dashes"])) == 3 and v["legend"] == v["dashes"]
     else f"y and z: {v}"),
    ("the sender's own capture: no path latency, in words", "no faults", None,
     _latency_panel(0),
     lambda v, _: None if not v["canvas"] and "0 ms throughout" in v["text"]
     else f"the latency panel: {v}"),
    ("no datagram arrived: no latency, in words", "delayed on purpose", _nothing_arrived,
     _latency_panel(0),
     lambda v, _: None if not v["canvas"] and "no datagram of this stream arrived" in v["text"]
     else f"the latency panel: {v}"),
    ("the sender's delay apart from the path's", "delayed on purpose", None,
     """(() => { const c = chartOf("chart-verdict-0");
        return { labels: c.data.datasets.map((d) => d.label),
                 added: c.data.datasets.flatMap((d) => d.data.map((p) => p.y)),
                 note: c.canvas.closest(".chart").textContent }; })()""",
     lambda v, truth: None if v["labels"] == ["added by the sender on purpose: send − due"]
     and same_extremes(v["added"], added_by_sender(truth))
     and "path's own latency is 0 ms throughout" in v["note"] else f"the latency: {v}"),
    ("ideal and arrived values in one chart", "noise on purpose", None,
     """(() => { const c = chartOf("chart-value-fault-0-x");
        return { labels: c.data.datasets.map((d) => d.label),
                 points: c.data.datasets.map((d) => d.data.length),
                 drawn: c.data.datasets.map((d, i) => c.getDatasetMeta(i).data.length),
                 measured: document.querySelector(
                     '[data-figure="verdict.0.value_fault.noise"]').textContent,
                 passed: document.querySelector(".verdict-passed") !== null }; })()""",
     lambda v, _: None if v["labels"] == ["ideal (the camera model)", "arrived"]
     and min(v["points"]) > 100 and v["drawn"] == v["points"] and "sigma x" in v["measured"]
     and v["passed"] else f"the value faults: {v}"),
    ("counts as the truth says are not red", "delayed on purpose", None,
     """({ bad: [...document.querySelectorAll(".bad")].map((e) => e.textContent),
           passed: document.querySelector(".verdict-passed") !== null,
           lost: document.querySelector('[data-figure="sequence.lost"]').textContent })""",
     lambda v, _: None if v["passed"] and not v["bad"] and v["lost"] not in ("0", "–")
     else f"colours: {v}"),
    ("a count not as the truth says, under a passed verdict", "delayed on purpose",
     _counts_not_as_truth,
     """({ bad: [...document.querySelectorAll(".bad")].map((e) => e.textContent),
           passed: document.querySelector(".verdict-passed") !== null,
           differs: [...document.querySelectorAll("td.differs")].map((e) => e.dataset.figure) })""",
     lambda v, _: None if v["passed"] and not v["bad"] and v["differs"] == ["verdict.0.delayed"]
     else f"colours: {v}"),
    # A free-running stream walks through the frame: 59.94 against 60 Hz ticks moves by a
    # thousandth of a frame each frame, 1.2 frames in 20 s, on an axis that spans the frame.
    ("packets against frame ticks walk through the frame", "59.94 against 60 Hz ticks", None,
     """(() => { const c = chartOf("chart-0-frame-phase"); const y = c.scales.y;
        const phases = c.data.datasets[0].data.map((p) => p.y);
        const events = chartOf("chart-0-frame-events").data.datasets.map((d) => d.label);
        return { min: y.min, max: y.max, low: Math.min(...phases), high: Math.max(...phases),
                 drawn: c.getDatasetMeta(0).data.length, points: phases.length,
                 events: events }; })()""",
     lambda v, _: None if v["min"] == 0 and abs(v["max"] - 16.666667) < 1e-6
     and v["low"] < 1 and v["high"] > 15.6 and v["drawn"] == v["points"]
     and "frames without a sample" in v["events"] else f"the phases: {v}"),
    ("a stream locked to the ticks: nothing went wrong, in words", "59.94 against its own ticks",
     None,
     """({ text: document.querySelector('[data-frames="no-events"]').textContent,
           canvas: document.querySelector("#chart-0-frame-events") !== null })""",
     lambda v, _: None if not v["canvas"] and "Every frame got one sample" in v["text"]
     else f"the frame events: {v}"),
    ("without --frame-rate nothing of the frames", "no faults", None,
     """({ canvases: [...document.querySelectorAll("canvas")].map((c) => c.id)
                        .filter((id) => id.includes("frame")),
           panels: document.querySelectorAll("[data-frames]").length })""",
     lambda v, _: None if v["canvases"] == [] and v["panels"] == 0 else f"frames: {v}"),
    ("an event at the run's end is whole", "jitter and an outage", _last_column_event,
     """(() => { const c = chartOf("chart-0-events");
        const i = c.data.datasets.findIndex((d) => d.label === "lost");
        const last = c.getDatasetMeta(i).data.at(-1);
        const pixel = c.ctx.getImageData(Math.round(last.x + 1.5), Math.round(last.y), 1, 1).data;
        return { atEdge: Math.abs(last.x - c.chartArea.right) < 1, pixel: [...pixel] }; })()""",
     lambda v, _: None if v["atEdge"] and v["pixel"][3] > 0 and v["pixel"][0] > 120
     and v["pixel"][1] < 100 else f"the last event: {v}"),
]


class Failed(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(command, timeout=120):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def live(args, monitor_options, send_options, seconds):
    """The monitor listening on a free port while the sender sends there for `seconds`."""
    port = free_port()
    monitor = subprocess.Popen(
        [args.monitor, "--listen", f"127.0.0.1:{port}", "--duration", str(seconds + 2),
         "--summary", "--json"] + monitor_options,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)  # room to bind: a datagram before that is lost, which the checks allow
    code, _, errors = run([args.send, "--to", f"127.0.0.1:{port}", "--duration", str(seconds),
                           "--quiet"] + send_options)
    if code != 0:
        raise Failed(f"the sender ended with {code}: {errors.strip()}")
    output, errors = monitor.communicate(timeout=60)
    return monitor.returncode, output, errors


def final_lines(output):
    """The monitor's last report, one JSON object per source, and the verdict, if any."""
    sources, verdict = [], None
    for line in output.splitlines():
        item = json.loads(line)
        if "verdict" in item:
            verdict = item["verdict"]
        else:
            sources.append(item)
    return sources, verdict


def report_with(html, change):
    """The report at `html` with its data changed by `change`, written beside it."""
    text = html.read_text()
    head, rest = text.split('<script type="application/json" id="report-data">', 1)
    data, tail = rest.split("</script>", 1)
    data = json.loads(data)
    change(data)
    changed = html.with_name(f"{html.stem}-{change.__name__.strip('_')}.html")
    changed.write_text(head + '<script type="application/json" id="report-data">' +
                       json.dumps(data).replace("<", "\\u003c") + "</script>" + tail)
    return changed


def chart_report(args, work, name):
    """The report of CHART_RUNS[name]: the sender's capture read back by the monitor."""
    send_options, truth, *monitor_options = CHART_RUNS[name]
    stem = work / name.replace(" ", "-")
    capture, truth_file, html = (stem.with_suffix(suffix) for suffix in (".pcap", ".csv", ".html"))
    truth_options = ["--truth", str(truth_file)] if truth else []
    code, _, errors = run([args.send, "--to", "127.0.0.1:40000", "--pcap-out", str(capture),
                           "--quiet", "--seed", "7"] + send_options + truth_options)
    if code != 0:
        raise Failed(f"{name}: the sender ended with {code}: {errors.strip()}")
    code, _, errors = run([args.monitor, "--read", str(capture), "--quiet", "--report", str(html)]
                          + truth_options + [option for given in monitor_options for option in given])
    if code != 0:
        raise Failed(f"{name}: the monitor ended with {code}: {errors.strip()}")
    return html


def check_charts(args, work, browser):
    """Every row of CHART_CASES; returns the names of those that failed, each said on stderr."""
    reports, failed = {}, []
    for name, run_name, change, expression, check in CHART_CASES:
        try:
            if run_name not in reports:
                reports[run_name] = chart_report(args, work, run_name)
            html = report_with(reports[run_name], change) if change else reports[run_name]
            result = page_check.check_page(
                str(html), ready="window.reportReady === true",
                evals={"value": f"{CHART_OF}\n{expression}"}, timeout=60, browser=browser)
            if result["reason"]:
                raise Failed(result["reason"])
            truth = reports[run_name].with_suffix(".csv")
            rows = list(csv.DictReader(truth.open())) if truth.exists() else None
            fault = check(result["values"]["value"], rows)
            if fault:
                raise Failed(fault)
        except (Failed, page_check.CheckError, subprocess.TimeoutExpired) as error:
            print(f"test_reports: {name}: {error}", file=sys.stderr)
            failed.append(name)
    return failed


def shown_number(text):
    return int(text.replace(",", ""))


def check_report(html, sources, verdict, screenshot, browser):
    result = page_check.check_page(
        str(html), ready="window.reportReady === true",
        evals={"charts": CHARTS, "figures": FIGURES, "verdict": VERDICT},
        screenshot=str(screenshot), timeout=60, browser=browser)
    if result["reason"]:
        raise Failed(result["reason"])
    charts = result["values"]["charts"]
    if charts["canvases"] == 0 or len(charts["charts"]) != charts["canvases"]:
        raise Failed(f"{len(charts['charts'])} charts made for {charts['canvases']} canvases")
    for chart in charts["charts"]:
        if not chart["datasets"] or not any(d["points"] for d in chart["datasets"]):
            raise Failed(f"chart {chart['id']} has no points")
        for dataset in chart["datasets"]:
            if dataset["drawn"] != dataset["points"]:
                raise Failed(f"chart {chart['id']} drew {dataset['drawn']} of "
                             f"{dataset['points']} points")
    figures = result["values"]["figures"]
    if len(figures) != len(sources):
        raise Failed(f"{len(figures)} sections for {len(sources)} sources")
    for shown, source in zip(figures, sources):
        expected = {}
        if source["sequence"] is not None:
            expected["sequence.lost"] = source["sequence"]["lost"]
            expected["sequence.reordered"] = source["sequence"]["reordered"]
            expected["sequence.repeats"] = source["sequence"]["repeats"]
        if source["lost_estimated"] is not None:
            expected["lost_estimated.lost"] = source["lost_estimated"]["lost"]
        expected["malformed.count"] = source["malformed"]["count"]
        expected["samples_total"] = source["samples_total"]
        for key, value in expected.items():
            if key not in shown or shown_number(shown[key]) != value:
                raise Failed(f"{source['source']}: the page shows {key} "
                             f"{shown.get(key)!r}, the monitor {value}")
        offset = source.get("timestamp_offset_s")
        if offset is not None:
            want = f"{'+' if offset >= 0 else '−'}{abs(offset):,.3f} s"
            if not shown.get("timestamp_offset_s", "").startswith(want):
                raise Failed(f"{source['source']}: the page shows the timestamp offset "
                             f"{shown.get('timestamp_offset_s')!r}, the monitor {want}")
        check_details(source, shown)
    if verdict is not None:
        shown = result["values"]["verdict"]
        for s, stream in enumerate(verdict["streams"]):
            for kind in ("sent", "lost", "duplicated", "reordered", "corrupted", "delayed"):
                want = f"{stream['truth'][kind]:,} / {stream['observed'][kind]:,}"
                if shown.get(f"verdict.{s}.{kind}") != want:
                    raise Failed(f"stream {s}: the page shows {kind} "
                                 f"{shown.get(f'verdict.{s}.{kind}')!r}, the verdict {want}")
    return result


def check_details(source, shown):
    """What a sample says beyond the channels: the page names the transforms by id as the
    monitor lists them, the pose with the transforms it composes, and every member of the
    lens, synchronisation and timing objects."""
    for key in ("transforms", "pose", "lens", "synchronization", "timing"):
        value = source.get(key)
        if value is None:
            continue
        text = shown.get(key, "")
        if key == "transforms":
            wanted = [" > ".join(t.get("id", "-") for t in value)]
        elif key == "pose":
            wanted = [f"(through {value['through']})"]
        else:
            wanted = list(value)
        missing = [part for part in wanted if part not in text]
        if missing:
            raise Failed(f"{source['source']}: the page shows {key} {text!r}, "
                         f"without {missing!r} of the monitor's")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--send", required=True)
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    faults = ["--loss", "3", "--reorder", "3", "--duplicate", "2"]
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        runs = []

        def opentrackio_live():
            html = work / "opentrackio-live.html"
            code, output, errors = live(
                args, ["--report", str(html)],
                ["--format", "opentrackio", "--fields", "all", "--rate", "50", "--move", "x",
                 "--move", "pan", "--move", "foclen", "--seed", "3"] + faults, 3)
            return html, code, output, errors

        def freed_capture():
            capture = work / "freed-faults.pcap"
            code, _, errors = run([args.send, "--format", "freed", "--to", "127.0.0.1:40000",
                                   "--duration", "120", "--move", "pan", "--move", "z",
                                   "--pcap-out", str(capture), "--quiet", "--seed", "5"] + faults)
            if code != 0:
                raise Failed(f"the sender ended with {code}: {errors.strip()}")
            html = work / "freed-read.html"
            code, output, errors = run([args.monitor, "--read", str(capture), "--summary",
                                        "--json", "--report", str(html)])
            return html, code, output, errors

        def text_truth():
            truth = work / "truth.csv"
            html = work / "text-truth.html"
            code, output, errors = live(
                args, ["--truth", str(truth), "--report", str(html)],
                ["--move", "x", "--move", "tilt", "--truth", str(truth), "--seed", "9"] + faults,
                3)
            return html, code, output, errors

        try:
            browser = page_check.Browser()
        except page_check.StartError as error:
            print(f"test_reports: {error}", file=sys.stderr)
            return 1
        with browser:
            for name, make in [("opentrackio-live", opentrackio_live),
                               ("freed-read", freed_capture), ("text-truth", text_truth)]:
                try:
                    html, code, output, errors = make()
                    if code != 0:
                        raise Failed(f"the monitor ended with {code}: {errors.strip()}")
                    sources, verdict = final_lines(output)
                    if name == "text-truth" and verdict is None:
                        raise Failed("no verdict")
                    if name == "opentrackio-live" and not all(
                            source.get(key) for source in sources
                            for key in ("transforms", "pose", "lens", "synchronization",
                                        "timing")):
                        raise Failed("every field sent, but the monitor names no transforms, "
                                     "pose, lens, synchronization or timing")
                    result = check_report(html, sources, verdict, args.out / f"{name}.png",
                                          browser)
                    runs.append(f"{name}: {len(sources)} source(s), loaded in "
                                f"{result['load_ms']} ms, {html.stat().st_size:,} bytes")
                except (Failed, page_check.CheckError, subprocess.TimeoutExpired) as error:
                    print(f"test_reports: {name}: {error}", file=sys.stderr)
                    return 1
            failed = check_charts(args, work, browser)
        print("\n".join(runs))
        print(f"{len(CHART_CASES) - len(failed)} of {len(CHART_CASES)} chart cases passed")
        if failed:
            return 1
        print(f"screenshots in {args.out}")
    return 0

if __name__ == "__main__":
    sys.exit(main())
