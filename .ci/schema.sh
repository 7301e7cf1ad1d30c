#!/usr/bin/env bash
# Samples captured from the real sender, checked against the published OpenTrackIO schema
# beside the tree (../shared/opentrackio/schema.json): 200 samples each of the defaults with
# every channel off, every channel moving between -100000 and 100000, and held values with a
# negative focal length, in JSON and in CBOR, the latter in small segments.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends python3 python3-jsonschema python3-cbor2 >/dev/null

schema=../shared/opentrackio/schema.json
send=build/tracking-data-send
python=/usr/bin/python3  # Debian's, which has the packages above
samples=200

moving=()
for channel in x y z pan tilt roll k1 k2 cx cy foclen focdist aperture; do
    moving+=(--move "$channel=-100000:100000")
done
held=(--set foclen=-35 --set focdist=-1 --set aperture=2.5 --set k1=0.5 --set cx=-3
      --set pan=720 --set x=1e308)

port=47801
check() {
    local name=$1
    shift
    "$python" tests/schema/check_opentrackio.py "$schema" "$port" "$samples" --timeout 60 &
    local checker=$!
    # The checker is listening once its port shows in the kernel's table.
    local hex
    hex=$(printf '%04X' "$port")
    for _ in $(seq 200); do grep -q ":$hex " /proc/net/udp && break; sleep 0.05; done
    "$send" --format opentrackio --to "127.0.0.1:$port" --rate 120 --duration 4 --quiet "$@"
    if wait "$checker"; then
        echo "schema: $name: $samples samples valid"
    else
        echo "schema: $name: a sample is not valid against $schema" >&2
        exit 1
    fi
    port=$((port + 1))
}

for encoding in json cbor; do
    segments=()
    if [ "$encoding" = cbor ]; then segments=(--segment-size 200); fi
    check "$encoding, every channel off" --encoding "$encoding" "${segments[@]}"
    check "$encoding, every channel moving between +-100000" --encoding "$encoding" \
        "${segments[@]}" "${moving[@]}"
    check "$encoding, held values" --encoding "$encoding" "${segments[@]}" "${held[@]}"
done
