#!/usr/bin/env bash
# Checks the Wireshark Lua dissectors (wireshark/*.lua) with tshark: on fixture captures that
# wireshark/tests/make_fixtures.py writes (every format, good and broken datagrams, and the
# values and expert warnings tshark must show for them); on captures of the real tools, made
# here on 127.0.0.1 (tracking-data-monitor --record while tracking-data-send sends with
# --truth; every field of every datagram checked against the truth file, through
# wireshark/tests/truth_expectations.py: OpenTrackIO in JSON and CBOR, whole and in segments
# that the dissector puts together); and on any further captures given. Each capture is read
# in one pass and in two (tshark -2). Builds nothing.
#
# Usage: .ci/dissectors.sh [--installed] [--tools DIR] [CAPTURE | FOLDER]...
#
#   CAPTURE      a pcap or pcapng file; its expected values are in the CSV file beside it with
#                the same name (tools.pcap: tools.csv). The CSV format is described in
#                wireshark/tests/check_capture.py.
#   FOLDER       every *.pcap and *.pcapng in it, each with its CSV file
#   --installed  check the dissectors Wireshark loads from its global Lua plugin folder (after
#                `cmake --install` or the Debian package), not the ones in wireshark/
#   --tools DIR  the folder with the built tracking-data-send and tracking-data-monitor
#                (default: build, where they are after the README's build; without them
#                there the captures of the real tools are left out, with a note)
#
# Each capture fails on a value that differs, on a field tshark does not know (a dissector
# that did not load), and on any Lua error.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

installed=false
tools=
captures=()
while [ $# -gt 0 ]; do
    argument=$1
    shift
    case $argument in
        --installed) installed=true ;;
        --tools)
            if [ $# -eq 0 ]; then
                echo "dissectors: --tools needs a folder" >&2
                exit 2
            fi
            tools=$1
            shift
            ;;
        -*) echo "dissectors: unknown option $argument" >&2; exit 2 ;;
        *)
            if [ -d "$argument" ]; then
                while IFS= read -r -d '' capture; do
                    captures+=("$capture")
                done < <(find "$argument" -maxdepth 1 -type f \( -name '*.pcap' -o -name '*.pcapng' \) -print0 | sort -z)
            else
                captures+=("$argument")
            fi
            ;;
    esac
done

if ! command -v tshark >/dev/null; then
    apt-get install -y --no-install-recommends tshark
fi
tshark --version 2>/dev/null | head -n1

lua=(--lua-dir wireshark)
if $installed; then
    lua=()
    plugins=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
    for script in wireshark/*.lua; do
        if [ ! -f "$plugins/$(basename "$script")" ]; then
            echo "dissectors: $(basename "$script") is not in Wireshark's Lua plugin folder $plugins" >&2
            exit 1
        fi
    done
    echo "dissectors: the installed ones, in $plugins"
fi

fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
python3 wireshark/tests/make_fixtures.py "$fixtures"
captures=("$fixtures/fixtures.pcap" "${captures[@]}")

# The runs of the real tools: a name, the options of truth_expectations.py that describe the
# run, then the sender's arguments. A few hundred datagrams each, with the channels moving so
# that every field changes.
runs=(
    "text||--rate 100 --duration 3 --move x --move pan --move k1 --move focdist --move aperture"
    "freed||--format freed --profile 12bit-iris --cameras 2 --camera-id 7 --duration 2.5 --move pan --move tilt --move x=-3:3 --move z --move foclen --move focdist --move aperture"
    "freed-edges||--format freed --profile 24bit --motion edges --duration 2"
    "opentrackio||--format opentrackio --rate 50 --duration 4 --move x --move pan --move k1 --move cx --move foclen --move focdist --move aperture"
    "opentrackio-1.0.0||--format opentrackio --protocol-version 1.0.0 --rate 50 --duration 2 --move x --move pan --move foclen"
    "opentrackio-segmented|--segment-size 400|--format opentrackio --segment-size 400 --rate 50 --duration 1.5 --move y --move tilt --move k2 --move cy --move foclen --move focdist --move aperture"
    "opentrackio-cbor|--encoding cbor|--format opentrackio --encoding cbor --rate 50 --duration 2 --move x --move z --move pan --move roll --move k1 --move cx --move foclen --move focdist --move aperture"
    "opentrackio-cbor-segmented-1.0.0|--encoding cbor --segment-size 300|--format opentrackio --encoding cbor --segment-size 300 --protocol-version 1.0.0 --rate 50 --duration 1.5 --move x --move pan --move tilt --move k1 --move foclen --move focdist"
)

# Whether some socket is bound to UDP `port` on this machine.
udp_bound() {
    grep -q ":$(printf '%04X' "$1") " /proc/net/udp
}

# Sends one run into the monitor on a free port of 127.0.0.1 with --record, and adds the
# capture, with the expected values made from the sender's truth file, to the checks.
live_capture() {
    local name=$1 expectations=$2 arguments=$3
    local capture="$fixtures/$name.pcap" truth="$fixtures/$name.truth.csv"
    local port monitor
    port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    "$tools/tracking-data-monitor" --json --listen "127.0.0.1:$port" --record "$capture" >/dev/null &
    monitor=$!
    for _ in $(seq 100); do
        udp_bound "$port" && break
        sleep 0.1
    done
    # shellcheck disable=SC2086  # the arguments are words
    if ! "$tools/tracking-data-send" --to "127.0.0.1:$port" --truth "$truth" $arguments >/dev/null; then
        kill -TERM "$monitor"
        wait "$monitor" || true
        echo "dissectors: $name: tracking-data-send failed" >&2
        return 1
    fi
    kill -TERM "$monitor"
    if ! wait "$monitor"; then
        echo "dissectors: $name: tracking-data-monitor ended with a failure" >&2
        return 1
    fi
    # shellcheck disable=SC2086  # the options are words
    python3 wireshark/tests/truth_expectations.py $expectations "$truth" >"$fixtures/$name.csv"
    captures+=("$capture")
}

status=0
if [ -z "$tools" ] && [ ! -x build/tracking-data-send ] && [ ! -x build/tracking-data-monitor ]; then
    echo "dissectors: no tools in build/; the captures of the real tools are left out"
else
    tools=${tools:-build}
    for program in tracking-data-send tracking-data-monitor; do
        if [ ! -x "$tools/$program" ]; then
            echo "dissectors: $tools/$program is not there; build it first" >&2
            exit 1
        fi
    done
    for run in "${runs[@]}"; do
        IFS='|' read -r name expectations arguments <<<"$run"
        live_capture "$name" "$expectations" "$arguments" || status=1
    done
fi

for capture in "${captures[@]}"; do
    expected="${capture%.*}.csv"
    if [ ! -f "$expected" ]; then
        echo "dissectors: $capture has no expected values in $expected" >&2
        status=1
        continue
    fi
    python3 wireshark/tests/check_capture.py "${lua[@]}" "$capture" "$expected" || status=1
done
exit $status
