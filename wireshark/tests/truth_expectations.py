#!/usr/bin/env python3
"""Turns a truth file of tracking-data-send (--truth) into the values tshark must show for a
capture of the same run: the "frame,field,value" rows that check_capture.py takes.

Usage: truth_expectations.py [--destination ADDR:PORT] TRUTH > EXPECTED

--destination ADDR:PORT  the rows of the datagrams sent there, the ones a capture on that
                         port holds (needed when the sender had more than one destination)

The run must have had no faults (the truth file's fault column says "sent" throughout). Every
datagram the truth file lists as taken gets a check of every field its format carries,
the UDP destination port, and no expert message:
  text   a parameters message by its counter (trackgen_text.counter=N): the type and the
         thirteen channels; a constants message by its place among them
         (trackgen_text.type=CA#N): the type and no counter
  freed  a message by its camera ID and its place among that camera's messages
         (freed.camera_id=7#N, since FreeD has no counter and the sender sends each camera's
         messages in order): the type, camera ID, the three angles and three positions,
         zoom, focus, the spare (the truth file's user bits) and a good checksum
  opentrackio  a sample in JSON, whole in one datagram, by its sequence number
         (opentrackio.sequence=N): the header's identifier, encoding and good checksum, and
         in Wireshark's JSON tree (json.path_with_value) the sequence number and every
         channel and lens encoder the sample carries
"""

import argparse
import collections
import csv
import sys

ABSENT = "<absent>"  # check_capture.py: the field must not be there

TEXT_CHANNELS = ["x", "y", "z", "pan", "tilt", "roll", "k1", "k2", "cx", "cy", "foclen",
                 "focdist", "aperture"]
FREED_VALUES = ["pan", "tilt", "roll", "x", "y", "z", "zoom", "focus"]
FREED_CHECKSUM_GOOD = "1"


def text_checks(row, place):
    """The selector and the (field, value) checks of one text-format datagram."""
    if row["message"] == "sample":
        checks = [("trackgen_text.type", "PA")]
        checks += [("trackgen_text." + channel, row[channel]) for channel in TEXT_CHANNELS]
        return "trackgen_text.counter=" + row["sequence"], checks
    place["CA"] += 1
    return (f"trackgen_text.type=CA#{place['CA']}",
            [("trackgen_text.type", "CA"), ("trackgen_text.counter", ABSENT)])


def freed_checks(row, place):
    camera = row["identity"]
    place[camera] += 1
    checks = [("freed.type", "0xd1"), ("freed.camera_id", camera)]
    checks += [("freed." + name, row[name]) for name in FREED_VALUES]
    checks += [("freed.spare", row["user_bits"]),
               ("freed.checksum_status", FREED_CHECKSUM_GOOD)]
    return f"freed.camera_id={camera}#{place[camera]}", checks


# Where a sample in JSON holds each column of the truth file, and the factor from the truth's
# value to the payload's (the truth has the focus distance in millimetres, the sample in metres).
OPENTRACKIO_PATHS = {
    "x": ("/transforms/[]/translation/x", 1), "y": ("/transforms/[]/translation/y", 1),
    "z": ("/transforms/[]/translation/z", 1), "pan": ("/transforms/[]/rotation/pan", 1),
    "tilt": ("/transforms/[]/rotation/tilt", 1), "roll": ("/transforms/[]/rotation/roll", 1),
    "k1": ("/lens/distortion/[]/radial/[]", 1), "k2": ("/lens/distortion/[]/radial/[]", 1),
    "cx": ("/lens/projectionOffset/x", 1), "cy": ("/lens/projectionOffset/y", 1),
    "foclen": ("/lens/pinholeFocalLength", 1), "focdist": ("/lens/focusDistance", 1e-3),
    "zoom": ("/lens/encoders/zoom", 1), "focus": ("/lens/encoders/focus", 1),
    "iris": ("/lens/encoders/iris", 1),
}
OPENTRACKIO_JSON = "1"
SEQUENCE_NUMBERS = 1 << 16  # the header's sequence number has 16 bits


def opentrackio_checks(row, place):
    if row["segment"] != "0":
        sys.exit(f"truth_expectations: sample {row['sequence']} went out in segments; only "
                 f"samples whole in one datagram are expected")
    checks = [("opentrackio.identifier", "OTrk"), ("opentrackio.encoding", OPENTRACKIO_JSON),
              ("opentrackio.checksum_status", "1"),
              ("json.path_with_value", "/timing/sequenceNumber:" + row["sequence"])]
    for column, (path, factor) in OPENTRACKIO_PATHS.items():
        if row[column]:
            checks.append(("json.path_with_value", f"{path}:{repr(float(row[column]) * factor)}"))
    return f"opentrackio.sequence={int(row['sequence']) % SEQUENCE_NUMBERS}", checks


FORMATS = {"text": text_checks, "freed": freed_checks, "opentrackio": opentrackio_checks}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--destination")
    parser.add_argument("truth")
    arguments = parser.parse_args()

    with open(arguments.truth, newline="") as file:
        rows = list(csv.DictReader(file))
    for number, row in enumerate(rows, start=2):
        if row.get("fault", "sent") != "sent":
            sys.exit(f"truth_expectations: {arguments.truth}: the datagram of line {number} was "
                     f"{row['fault']!r}; only a run without faults has a capture to expect")
    rows = [row for row in rows if row["taken"] == "1"]
    destinations = sorted({row["destination"] for row in rows})
    if arguments.destination:
        rows = [row for row in rows if row["destination"] == arguments.destination]
    elif len(destinations) > 1:
        sys.exit(f"truth_expectations: {arguments.truth} has {len(destinations)} destinations "
                 f"({', '.join(destinations)}); name one with --destination")
    if not rows:
        sys.exit(f"truth_expectations: {arguments.truth} has no datagrams sent to "
                 f"{arguments.destination or 'anywhere'}")

    writer = csv.writer(sys.stdout, lineterminator="\n")
    writer.writerow(["frame", "field", "value"])
    place = collections.Counter()  # per message type or camera: how many so far
    for row in rows:
        checks_of = FORMATS.get(row["format"])
        if checks_of is None:
            sys.exit(f"truth_expectations: {arguments.truth}: the format {row['format']!r} is "
                     f"not one of {', '.join(FORMATS)}")
        selector, checks = checks_of(row, place)
        port = row["destination"].rsplit(":", 1)[1]
        for field, value in checks + [("udp.dstport", port), ("_ws.expert.message", ABSENT)]:
            writer.writerow([selector, field, value])


if __name__ == "__main__":
    main()
