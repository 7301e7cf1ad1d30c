#!/usr/bin/env bash
# Samples captured from the real sender, checked against the published OpenTrackIO schema
# beside the tree (../shared/opentrackio/schema.json), in JSON and in CBOR, the latter in small
# segments:
# - 200 samples each of the defaults with every channel off, every channel moving between
#   -100000 and 100000, and held values with a negative focal length;
# - 2,000 samples each of --fields all, minimal and random, every channel moving within the
#   window's limits, each sample with the protocol, the identifiers and the sequence number
#   (minimal: and the transforms): with all, every property path of the schema must be in
#   some sample; with random, every optional one but those must be in some sample and missing
#   from some other where its parent is;
# - 160 samples each of --fields pitfalls, every case once at 10 a second, each sample
#   valid (1.0.0's samples summed as 1.0.0). The same stream is also written to a capture with
#   its truth file (--pcap-out, the same --seed) and read by tracking-data-monitor, which must
#   count every sample of the truth, find none malformed and nothing that differs from it.
# Each check prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends python3 python3-jsonschema python3-cbor2 >/dev/null

schema=../shared/opentrackio/schema.json
send=build/tracking-data-send
monitor=build/tracking-data-monitor
python=/usr/bin/python3  # Debian's, which has the packages above
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Enough seconds of RATE samples for SAMPLES of them, and two more.
seconds_for() {
    echo $(( ($1 + $2 - 1) / $2 + 2 ))
}
few=200
few_timing=(--rate 120 --duration "$(seconds_for "$few" 120)")
many=2000
many_timing=(--rate 240 --duration "$(seconds_for "$many" 240)")

moving=()
window=()
for channel in x y z pan tilt roll k1 k2 cx cy foclen focdist aperture; do
    moving+=(--move "$channel=-100000:100000")
    window+=(--move "$channel")
done
held=(--set foclen=-35 --set focdist=-1 --set aperture=2.5 --set k1=0.5 --set cx=-3
      --set pan=720 --set x=1e308)

port=47801

# check NAME SAMPLES [CHECKER OPTION...] -- SENDER OPTION...: the first SAMPLES samples that
# the sender sends to the checker on 127.0.0.1:$port; then the next port.
check() {
    local name=$1 samples=$2
    shift 2
    local options=()
    while [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    shift
    local start=$SECONDS
    "$python" tests/schema/check_opentrackio.py "$schema" "$port" "$samples" --timeout 60 \
        "${options[@]}" &
    local checker=$!
    # The checker is listening once its port shows in the kernel's table.
    local hex
    hex=$(printf '%04X' "$port")
    for _ in $(seq 200); do grep -q ":$hex " /proc/net/udp && break; sleep 0.05; done
    if ! "$send" --format opentrackio --to "127.0.0.1:$port" --quiet "$@"; then
        kill "$checker" 2>/dev/null || true
        wait "$checker" || true
        echo "schema: $name: tracking-data-send failed" >&2
        exit 1
    fi
    if wait "$checker"; then
        echo "schema: $name: $samples samples valid in $((SECONDS - start)) s"
    else
        echo "schema: $name: the check failed, for the reason above" >&2
        exit 1
    fi
    port=$((port + 1))
}

# judge NAME SENDER OPTION...: the stream that check sends next, written to a capture with
# its truth file instead, and read back by the monitor.
judge() {
    local name=$1
    shift
    local start=$SECONDS
    local capture=$work/$port.pcap truth=$work/$port.csv report=$work/$port.json
    if ! "$send" --format opentrackio --to "127.0.0.1:$port" --quiet --pcap-out "$capture" \
        --truth "$truth" "$@"; then
        echo "schema: $name: tracking-data-send --pcap-out failed" >&2
        exit 1
    fi
    local status=0
    "$monitor" --read "$capture" --truth "$truth" --json --summary >"$report" || status=$?
    local verdict
    if ! verdict=$("$python" - "$truth" "$report" "$status" <<'EOF'
import csv
import json
import sys

truth, report, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(truth, newline="", encoding="utf-8") as rows:
    sent = [row for row in csv.DictReader(rows) if row["message"] == "sample"]
samples = sum(1 for row in sent if row["segment"] == "0")
with open(report, encoding="utf-8") as lines:
    objects = [json.loads(line) for line in lines if line.strip()]
sources = [line for line in objects if "source" in line]
verdicts = [line["verdict"] for line in objects if "verdict" in line]
read = sum(source["samples_total"] for source in sources)
datagrams = sum(source["datagrams"]["total"] for source in sources)
malformed = sum(source["malformed"]["count"] for source in sources)
problems = []
if status != 0:
    problems.append(f"the monitor exited with {status}")
if read != samples or datagrams != len(sent):
    problems.append(f"it read {read} of {samples} samples, {datagrams} of {len(sent)} datagrams")
if malformed:
    last = [source["malformed"]["last_detail"] for source in sources
            if source["malformed"]["count"]]
    problems.append(f"{malformed} datagrams malformed, such as: {last[0]}")
if len(verdicts) != 1:
    problems.append(f"{len(verdicts)} verdicts")
elif (verdicts[0]["failed"] or verdicts[0]["unknown"]
      or any(stream["differing"] for stream in verdicts[0]["streams"])):
    problems.append("the verdict failed: "
                    + json.dumps(verdicts[0]["differences_first"][:2] or verdicts[0]))
if problems:
    print("; ".join(problems))
    sys.exit(1)
print(f"the monitor read {read} samples, none malformed, none against the truth")
EOF
    ); then
        echo "schema: $name: $verdict" >&2
        exit 1
    fi
    echo "schema: $name: $verdict in $((SECONDS - start)) s"
}

for encoding in json cbor; do
    segments=()
    if [ "$encoding" = cbor ]; then segments=(--segment-size 200); fi
    check "$encoding, every channel off" "$few" -- "${few_timing[@]}" --encoding "$encoding" \
        "${segments[@]}"
    check "$encoding, every channel moving between +-100000" "$few" -- "${few_timing[@]}" \
        --encoding "$encoding" "${segments[@]}" "${moving[@]}"
    check "$encoding, held values" "$few" -- "${few_timing[@]}" --encoding "$encoding" \
        "${segments[@]}" "${held[@]}"
done

# What the sender puts in every sample, whatever --fields says, though the schema leaves it
# optional.
kept=()
for path in protocol sampleId sourceId sourceNumber timing.sequenceNumber; do
    kept+=(--require "$path")
done
# pitfalls: every case once, each 10 samples at 10 a second (16 cases, 160 samples).
pitfalls_samples=160
pitfalls_timing=(--rate 10 --duration "$(seconds_for "$pitfalls_samples" 10)")
for fields in all minimal random pitfalls; do
    samples=$many
    timing=("${many_timing[@]}")
    case $fields in
        all) coverage=(--every-path "${kept[@]}") ;;
        minimal) coverage=("${kept[@]}" --require transforms) ;;
        random) coverage=(--cover-optional "${kept[@]}") ;;
        pitfalls)
            coverage=("${kept[@]}")
            samples=$pitfalls_samples
            timing=("${pitfalls_timing[@]}")
            ;;
    esac
    for encoding in json cbor; do
        segments=()
        if [ "$encoding" = cbor ]; then segments=(--segment-size 200); fi
        sender=("${timing[@]}" --fields "$fields" --seed "$port" --encoding "$encoding"
                "${segments[@]}" "${window[@]}")
        judge "--fields $fields, $encoding" "${sender[@]}"
        check "--fields $fields, $encoding" "$samples" "${coverage[@]}" -- "${sender[@]}"
    done
done
