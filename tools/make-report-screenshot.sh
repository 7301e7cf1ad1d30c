#!/usr/bin/env bash
# Makes a screenshot of a monitor report from a real run, as README shows it: FreeD with
# faults sent into a capture with its truth file, read back by the monitor with --truth and
# --report, and the report's first source taken by headless Chromium. Writes OUT.png (default
# docs/report.png). Needs a built tree and chromium; all traffic stays in the capture.
#
#   tools/make-report-screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/report.png}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tracking-data-send --format freed --to 127.0.0.1:40000 --duration 60 --seed 3 \
    --move pan=-30:30 --move tilt=-10:10 --move x --move foclen --motion noise \
    --loss 2 --duplicate 1 --reorder 1 --jitter 2 --truth "$work/truth.csv" \
    -w "$work/run.pcap" --quiet
# The verdict's exit is 0 for a run as the truth says.
build/tracking-data-monitor --read "$work/run.pcap" --truth "$work/truth.csv" --quiet \
    --report "$work/report.html" >/dev/null
python3 tests/browser/page_check.py "$work/report.html" --ready 'window.reportReady === true' \
    --eval 'drawn=drawAllCharts()' --screenshot "$out" --selector '#source-0' >/dev/null
echo "$out"
