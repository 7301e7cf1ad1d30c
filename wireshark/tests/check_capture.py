#!/usr/bin/env python3
"""Checks what tshark, with the dissectors of wireshark/, shows for a capture against a file
of expected values. Fails on any field value that differs, on an unknown field (a dissector
that did not load), and on any Lua error tshark reports.

Usage: check_capture.py [--lua-dir DIR] CAPTURE EXPECTED

--lua-dir DIR  load every DIR/*.lua with -X lua_script: (default: the dissectors Wireshark
               loads on its own, from its plugin folders)

EXPECTED is a CSV file with the header "frame,field,value", one check per row:
  frame  a frame number (1-based), or FIELD=VALUE for every frame whose FIELD has that value
         (a truth file made from a sender's own record can name its rows by the counter:
         trackgen_text.counter=17)
  field  any field tshark knows: the dissectors' own (freed.pan), Wireshark's
         (frame.protocols, json.key), or _ws.expert.message for an expert message
  value  one of the field's values in that frame must be this: numbers compare as numbers
         (relative difference up to 1e-9, as tshark prints 15 significant digits; 0xd1 and
         209 are equal), anything else as text. <absent>: the field must not be there.
"""

import argparse
import csv
import glob
import math
import os
import re
import subprocess
import sys

ABSENT = "<absent>"
AGGREGATOR = "\x1e"  # between a field's values in one frame; no field text holds it


def number(text):
    try:
        return int(text, 0)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        return None


def matches(actual, expected):
    if actual == expected:
        return True
    a, e = number(actual), number(expected)
    if a is None or e is None:
        return False
    if math.isnan(a) or math.isnan(e):
        return math.isnan(a) and math.isnan(e)
    return math.isclose(a, e, rel_tol=1e-9, abs_tol=1e-300)


def lua_problems(text):
    return [line for line in text.splitlines() if re.search(r"\blua\b", line, re.IGNORECASE)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--lua-dir")
    parser.add_argument("capture")
    parser.add_argument("expected")
    arguments = parser.parse_args()

    tshark = ["tshark", "-n", "-r", arguments.capture]
    if arguments.lua_dir:
        scripts = sorted(glob.glob(os.path.join(arguments.lua_dir, "*.lua")))
        if not scripts:
            sys.exit(f"check_capture: no *.lua in {arguments.lua_dir}")
        for script in scripts:
            tshark += ["-X", "lua_script:" + script]

    with open(arguments.expected, newline="") as file:
        rows = list(csv.DictReader(file))
    if not rows:
        sys.exit(f"check_capture: {arguments.expected} has no checks")
    fields = ["frame.number"]
    for row in rows:
        for field in (row["field"], row["frame"].split("=", 1)[0]):
            if not field.isdigit() and field not in fields:
                fields.append(field)

    failures = []
    # The whole tree, so that a Lua error inside any item shows.
    verbose = subprocess.run(tshark + ["-V"], capture_output=True, text=True, errors="replace")
    for line in lua_problems(verbose.stdout + verbose.stderr):
        failures.append("tshark -V: " + line.strip())

    command = tshark + ["-T", "fields", "-E", "header=n", "-E", "separator=/t", "-E", "occurrence=a",
                        "-E", "aggregator=" + AGGREGATOR]
    for field in fields:
        command += ["-e", field]
    result = subprocess.run(command, capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        sys.exit(f"check_capture: {arguments.capture}: tshark failed (exit {result.returncode}); an "
                 f"unknown field means a dissector did not load:\n{result.stderr.strip()}")
    for line in lua_problems(result.stderr):
        failures.append("tshark: " + line.strip())

    frames = {}
    for line in result.stdout.split("\n"):
        if not line:
            continue
        columns = line.split("\t")
        values = {field: (text.split(AGGREGATOR) if text else [])
                  for field, text in zip(fields, columns + [""] * (len(fields) - len(columns)))}
        frames[int(columns[0])] = values

    def frames_for(selector):
        if selector.isdigit():
            return [int(selector)] if int(selector) in frames else []
        field, value = selector.split("=", 1)
        return [n for n, values in frames.items() if any(matches(v, value) for v in values[field])]

    checks = 0
    for row in rows:
        selected = frames_for(row["frame"])
        if not selected:
            failures.append(f"frame {row['frame']}: no such frame")
            continue
        for frame in selected:
            checks += 1
            values = frames[frame][row["field"]]
            if row["value"] == ABSENT:
                good = not values
            else:
                good = any(matches(value, row["value"]) for value in values)
            if not good:
                failures.append(f"frame {frame}: {row['field']} is {values or ABSENT}, "
                                f"expected {row['value']}")

    for failure in failures:
        print(f"check_capture: {arguments.capture}: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"check_capture: {arguments.capture}: {checks} checks on {len(frames)} frames passed")


if __name__ == "__main__":
    main()
