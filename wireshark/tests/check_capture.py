#!/usr/bin/env python3
"""Checks what tshark, with the dissectors of wireshark/, shows for a capture against a file
of expected values, in one pass over the capture and in two (tshark -2, where a dissector
sees every frame once more after the first pass). Fails on any field value that differs, on
an unknown field (a dissector that did not load), and on any Lua error tshark reports.

Usage: check_capture.py [--lua-dir DIR] CAPTURE EXPECTED

--lua-dir DIR  load every DIR/*.lua with -X lua_script: (default: the dissectors Wireshark
               loads on its own, from its plugin folders)

EXPECTED is a CSV file with the header "frame,field,value" and, optionally, "pass"; one check
per row:
  frame  a frame number (1-based); FIELD=VALUE for every frame whose FIELD has that value
         (a truth file made from a sender's own record can name its rows by the counter:
         trackgen_text.counter=17); or FIELD=VALUE#N for the Nth of those frames, in the
         capture's order (the third message of FreeD camera 7: freed.camera_id=7#3)
  field  any field tshark knows: the dissectors' own (freed.pan), Wireshark's
         (frame.protocols, json.key), or _ws.expert.message for an expert message
  value  one of the field's values in that frame must be this: numbers compare as numbers
         (relative difference up to 1e-9, as tshark prints 15 significant digits; 0xd1 and
         209 are equal), and so do the numbers after the last colon of two texts that are
         the same before it (json.path_with_value: /lens/focusDistance:0.0125); anything
         else as text. <absent>: the field must not be there.
"""

import argparse
import csv
import glob
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ABSENT = "<absent>"
AGGREGATOR = "\x1e"  # between a field's values in one frame; no field text holds it
CBOR_PATHS = "cbor_path_with_value"
EXPERT_MESSAGE = "_ws.expert.message"
PASSES = {"1": [], "2": ["-2"]}  # tshark's options for each
REFERENCE = re.compile(r"\{([^{}]*)\}")  # {SELECTOR} in a value
# Wireshark's UDP dissector takes a datagram from or to a port in 33434 to 33534 for a
# traceroute and says so; the kernel gives a tool such a port now and then, and the message is
# about the port, not about a dissector of ours.
TRACEROUTE_GUESS = re.compile(r"Possible traceroute: hop #[0-9]+, attempt #[0-9]+")
# The CBOR dissector's fields that describe an item rather than being one.
CBOR_ITEM_DETAILS = {"cbor.item.major_type", "cbor.item.size", "cbor.item.length", "cbor.item.items",
                     "cbor.item.pairs", "cbor.item.float_simple_type"}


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
    actual_path, colon, actual_value = actual.rpartition(":")
    expected_path, _, expected_value = expected.rpartition(":")
    if colon and actual_path == expected_path:
        actual, expected = actual_value, expected_value
    a, e = number(actual), number(expected)
    if a is None or e is None:
        return False
    if math.isnan(a) or math.isnan(e):
        return math.isnan(a) and math.isnan(e)
    return math.isclose(a, e, rel_tol=1e-9, abs_tol=1e-300)


def lua_problems(text):
    return [line for line in text.splitlines() if re.search(r"\blua\b", line, re.IGNORECASE)]


def cbor_paths(item, path, out):
    """Every scalar under the CBOR item (a PDML field element), as "PATH:VALUE"."""
    children = [child for child in item
                if child.get("name", "").startswith("cbor.item.") and child.get("name") not in CBOR_ITEM_DETAILS]
    kind = item.get("name")
    if kind == "cbor.item.map":
        for key, value in zip(children[0::2], children[1::2]):
            cbor_paths(value, path + "/" + key.get("showname").split(": ", 1)[1], out)
    elif kind == "cbor.item.array":
        for value in children:
            cbor_paths(value, path + "/[]", out)
    else:
        out.append(path + ":" + item.get("showname").split(": ", 1)[1])


def cbor_frames(tshark):
    """Frame number: the cbor_path_with_value values of its CBOR payloads."""
    command = tshark + ["-Y", "cbor", "-T", "pdml", "-J", "cbor"]
    result = subprocess.run(command, capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        sys.exit(f"check_capture: tshark -T pdml failed (exit {result.returncode}):\n{result.stderr.strip()}")
    frames = {}
    for packet in ElementTree.fromstring(result.stdout).iter("packet"):
        number = int(packet.find("proto[@name='geninfo']/field[@name='num']").get("show"))
        paths = frames.setdefault(number, [])
        for proto in packet.findall("proto[@name='cbor']"):
            for item in proto.findall("field"):
                cbor_paths(item, "", paths)
    return frames


def dissect(tshark, fields):
    """Lua problems, and frame number: {field: its values}, for every frame."""
    # A Lua error in a dissector becomes an expert message of its frame, so every frame's
    # are read, wanted or not.
    tshark_fields = [field for field in fields if field != CBOR_PATHS]
    if EXPERT_MESSAGE not in tshark_fields:
        tshark_fields.append(EXPERT_MESSAGE)
    command = tshark + ["-T", "fields", "-E", "header=n", "-E", "separator=/t", "-E", "occurrence=a",
                        "-E", "aggregator=" + AGGREGATOR]
    for field in tshark_fields:
        command += ["-e", field]
    result = subprocess.run(command, capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        sys.exit(f"check_capture: tshark failed (exit {result.returncode}); an unknown field means a "
                 f"dissector did not load:\n{result.stderr.strip()}")
    problems = ["tshark: " + line.strip() for line in lua_problems(result.stderr)]

    frames = {}
    for line in result.stdout.split("\n"):
        if not line:
            continue
        columns = line.split("\t")
        values = {field: (text.split(AGGREGATOR) if text else [])
                  for field, text in zip(tshark_fields, columns + [""] * (len(tshark_fields) - len(columns)))}
        values[EXPERT_MESSAGE] = [message for message in values[EXPERT_MESSAGE]
                                  if not TRACEROUTE_GUESS.fullmatch(message)]
        frames[int(columns[0])] = values
        problems += [f"frame {columns[0]}: {message}" for message in values[EXPERT_MESSAGE]
                     if lua_problems(message)]
    if CBOR_PATHS in fields:
        for number, paths in cbor_frames(tshark).items():
            frames[number][CBOR_PATHS] = paths
    return problems, frames


def selector_fields(selectors):
    """The fields the frame selectors select by."""
    return [selector.split("=", 1)[0] for selector in selectors if not selector.isdigit()]


def frames_for(frames, selector):
    if selector.isdigit():
        return [int(selector)] if int(selector) in frames else []
    field, value = selector.split("=", 1)
    ordinal = re.fullmatch(r"(.*)#([1-9][0-9]*)", value)
    if ordinal:
        value = ordinal.group(1)
    selected = [n for n, values in sorted(frames.items())
                if any(matches(v, value) for v in values.get(field, []))]
    if ordinal:
        nth = int(ordinal.group(2))
        return selected[nth - 1:nth]
    return selected


def resolve(select, value):
    """The value with each {SELECTOR} replaced by its frame's number, or None if one selects
    no frame or several."""
    def frame_number(reference):
        selected = select(reference.group(1))
        if len(selected) != 1:
            raise LookupError(reference.group(1))
        return str(selected[0])
    try:
        return REFERENCE.sub(frame_number, value)
    except LookupError:
        return None


def check(rows, frames):
    """The number of checks made, and the failures."""
    checks, failures = 0, []
    selections = {}  # selector: its frames; many rows share one

    def select(selector):
        if selector not in selections:
            selections[selector] = frames_for(frames, selector)
        return selections[selector]

    for row in rows:
        selected = select(row["frame"])
        if not selected:
            failures.append(f"frame {row['frame']}: no such frame")
            continue
        expected = resolve(select, row["value"])
        if expected is None:
            failures.append(f"frame {row['frame']}: {row['value']} does not name one frame")
            continue
        for frame in selected:
            checks += 1
            values = frames[frame].get(row["field"], [])
            if expected == ABSENT:
                good = not values
            else:
                good = any(matches(value, expected) for value in values)
            if not good:
                failures.append(f"frame {frame}: {row['field']} is {values or ABSENT}, expected {expected}")
    return checks, failures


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
        for field in [row["field"]] + selector_fields([row["frame"]] + REFERENCE.findall(row["value"])):
            if field not in fields:
                fields.append(field)

    failures = []
    checks = 0
    for name, options in PASSES.items():
        problems, frames = dissect(tshark + options, fields)
        made, failed = check([row for row in rows if row.get("pass") in (None, "", name)], frames)
        checks += made
        failures += [f"{name} pass{'es' if name != '1' else ''}: {text}" for text in problems + failed]

    for failure in failures:
        print(f"check_capture: {arguments.capture}: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"check_capture: {arguments.capture}: {checks} checks on {len(frames)} frames passed, in one pass "
          f"and in two")


if __name__ == "__main__":
    main()
