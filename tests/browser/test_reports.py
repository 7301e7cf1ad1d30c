#!/usr/bin/env python3
"""The monitor's HTML reports, opened in headless Chromium as a user opens them.

Three real runs, each through tracking-data-monitor --report: OpenTrackIO live with faults,
a FreeD capture with faults read with --read, and the text format live judged with --truth.
Each page must load with no console error, no uncaught exception and no network request;
every chart must have drawn every point of its data (the chart objects say so, not pixels);
the lost and reordered figures the page shows must be the monitor's own JSON figures, and
the verdict's counts the verdict's. A screenshot of each page is kept in --out.

    test_reports.py --monitor PATH --send PATH --out DIR

All traffic goes to 127.0.0.1. Exits 0 when every check holds, 1 naming the first that does
not.
"""

import argparse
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


def shown_number(text):
    return int(text.replace(",", ""))


def check_report(html, sources, verdict, screenshot):
    result = page_check.check_page(
        str(html), ready="window.reportReady === true",
        evals={"charts": CHARTS, "figures": FIGURES, "verdict": VERDICT},
        screenshot=str(screenshot), timeout=60)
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
        for key in ("transforms", "lens", "synchronization"):
            if source.get(key) is not None and shown.get(key) != source[key]:
                raise Failed(f"{source['source']}: the page shows {key} {shown.get(key)!r}, "
                             f"the monitor {source[key]!r}")
    if verdict is not None:
        shown = result["values"]["verdict"]
        for s, stream in enumerate(verdict["streams"]):
            for kind in ("sent", "lost", "duplicated", "reordered", "corrupted", "delayed"):
                want = f"{stream['truth'][kind]:,} / {stream['observed'][kind]:,}"
                if shown.get(f"verdict.{s}.{kind}") != want:
                    raise Failed(f"stream {s}: the page shows {kind} "
                                 f"{shown.get(f'verdict.{s}.{kind}')!r}, the verdict {want}")
    return result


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
                        for key in ("transforms", "lens", "synchronization")):
                    raise Failed("every field sent, but the monitor names no transforms, lens "
                                 "or synchronization")
                result = check_report(html, sources, verdict, args.out / f"{name}.png")
                runs.append(f"{name}: {len(sources)} source(s), loaded in "
                            f"{result['load_ms']} ms, {html.stat().st_size:,} bytes")
            except (Failed, page_check.CheckError, subprocess.TimeoutExpired) as error:
                print(f"test_reports: {name}: {error}", file=sys.stderr)
                return 1
        print("\n".join(runs))
        print(f"screenshots in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
