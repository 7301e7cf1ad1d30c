#!/usr/bin/env bash
# The standard's reference parser (../shared/opentrackio/reference/opentrackio_lib.py, beside
# the tree, read where it is) against samples of every --fields set, written to captures on
# the virtual clock (--pcap-out, so the stage takes seconds): each sample is handed to its
# getters the way a receiver calls them (tests/schema/reference_parser.py), and the table of
# what parsed and what failed, per set and per pitfall case, must be the one docs/protocol.md
# carries under "Known to break receivers built like the reference parser". A difference is
# printed as a diff and fails the stage: change the sender or the documentation, not one alone.
set -euo pipefail
cd "$(dirname "$0")/.."

reference=../shared/opentrackio/reference
send=build/tracking-data-send
python=/usr/bin/python3  # Debian's, with python3-cbor2 and python3-jsonschema
docs=docs/protocol.md
heading="### Known to break receivers built like the reference parser"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start=$SECONDS
runs=()
for fields in recommended all minimal random pitfalls; do
    for encoding in json cbor; do
        # pitfalls: one full cycle of its cases at 10 samples a second; the others 100 samples.
        duration=10
        [ "$fields" = pitfalls ] && duration=16
        capture=$work/$fields-$encoding.pcap truth=$work/$fields-$encoding.csv
        "$send" --format opentrackio --fields "$fields" --encoding "$encoding" --seed 7 \
            --rate 10 --duration "$duration" --move x --move pan --move foclen --quiet \
            --to 127.0.0.1:47900 --pcap-out "$capture" --truth "$truth" 2>/dev/null
        runs+=("$capture" "$truth" "$fields, $encoding")
    done
done
found=$work/found.md
"$python" tests/schema/reference_parser.py "$reference" "${runs[@]}" >"$found"

# The documented table: the lines after the heading that begin with "|".
documented=$work/documented.md
awk -v heading="$heading" '
    $0 == heading { inside = 1; next }
    inside && /^#/ { exit }
    inside && /^\|/ { print }
' "$docs" >"$documented"
if ! diff -u "$documented" "$found"; then
    echo "reference-parser: the table in $docs under \"${heading#\#\#\# }\" differs from what" \
        "the reference parser did (above: - documented, + found)" >&2
    exit 1
fi
echo "reference-parser: $(($(wc -l <"$found") - 2)) rows as documented in $((SECONDS - start)) s"
