#!/usr/bin/env bash
# Checks the Wireshark Lua dissectors (wireshark/*.lua) with tshark: on fixture captures that
# wireshark/tests/make_fixtures.py writes (every format, good and broken datagrams, and the
# values and expert warnings tshark must show for them), and on any further captures given.
# Builds nothing.
#
# Usage: .ci/dissectors.sh [--installed] [CAPTURE | FOLDER]...
#
#   CAPTURE      a pcap or pcapng file; its expected values are in the CSV file beside it with
#                the same name (tools.pcap: tools.csv). The CSV format is described in
#                wireshark/tests/check_capture.py.
#   FOLDER       every *.pcap and *.pcapng in it, each with its CSV file
#   --installed  check the dissectors Wireshark loads from its global Lua plugin folder (after
#                `cmake --install` or the Debian package), not the ones in wireshark/
#
# Each capture fails on a value that differs, on a field tshark does not know (a dissector
# that did not load), and on any Lua error.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

installed=false
captures=()
for argument in "$@"; do
    case $argument in
        --installed) installed=true ;;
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

status=0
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
