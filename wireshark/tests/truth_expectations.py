#!/usr/bin/env python3
"""Turns a truth file of tracking-data-send (--truth) into the values tshark must show for a
capture of the same run: the "frame,field,value" rows that check_capture.py takes.

Usage: truth_expectations.py [--destination ADDR:PORT] [--encoding json|cbor]
                             [--segment-size BYTES] TRUTH > EXPECTED

--destination ADDR:PORT  the rows of the datagrams sent there, the ones a capture on that
                         port holds (needed when the sender had more than one destination)
--encoding json|cbor     the sender's --encoding (OpenTrackIO; default json)
--segment-size BYTES     the sender's --segment-size, if it gave one (OpenTrackIO): each
                         segment's offset and the length of all but the last are checked

The run must have had no faults (the truth file's fault column says "sent" throughout), so
that the capture holds the datagrams in the order they were sent. Every datagram the truth
file lists as taken gets a check of every field its format carries, the UDP destination
port, and no expert message unless said below:
  text   a parameters message by its counter (trackgen_text.counter=N): the type and the
         thirteen channels; a constants message by its place among them
         (trackgen_text.type=CA#N): the type and no counter
  freed  a message by its camera ID and its place among that camera's messages
         (freed.camera_id=7#N, since FreeD has no counter and the sender sends each camera's
         messages in order): the type, camera ID, the three angles and three positions,
         zoom, focus, the spare (the truth file's user bits) and a good checksum
  opentrackio  one camera's samples, a datagram by its sequence number and its place among
         the sample's segments (opentrackio.sequence=N#K): the header's identifier,
         encoding, good checksum and last-segment flag; on the datagram that holds or
         completes the whole sample, the sequence number and every channel and lens encoder
         the sample carries, in Wireshark's JSON tree (json.path_with_value) or CBOR tree
         (cbor_path_with_value, see check_capture.py), and for a segmented sample how many
         segments and which frames it came from; on each other segment the frame it is
         reassembled in (in two passes; in one it is not known yet) and the note saying so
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


def text_checks(row, context):
    """The selector and the (field, value) checks of one text-format datagram."""
    if row["message"] == "sample":
        checks = [("trackgen_text.type", "PA")]
        checks += [("trackgen_text." + channel, row[channel]) for channel in TEXT_CHANNELS]
        return "trackgen_text.counter=" + row["sequence"], checks
    context.place["CA"] += 1
    return (f"trackgen_text.type=CA#{context.place['CA']}",
            [("trackgen_text.type", "CA"), ("trackgen_text.counter", ABSENT)])


def freed_checks(row, context):
    camera = row["identity"]
    context.place[camera] += 1
    checks = [("freed.type", "0xd1"), ("freed.camera_id", camera)]
    checks += [("freed." + name, row[name]) for name in FREED_VALUES]
    checks += [("freed.spare", row["user_bits"]),
               ("freed.checksum_status", FREED_CHECKSUM_GOOD)]
    return f"freed.camera_id={camera}#{context.place[camera]}", checks


# Where a sample holds each column of the truth file, and the factor from the truth's value to
# the payload's (the truth has the focus distance in millimetres, the sample in metres).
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
# The header's encoding byte, and the field with each path and value of the payload's tree.
OPENTRACKIO_ENCODINGS = {"json": ("1", "json.path_with_value"), "cbor": ("2", "cbor_path_with_value")}
SEQUENCE_NUMBERS = 1 << 16  # the header's sequence number has 16 bits


def sample_checks(row, path_field):
    """The sample's values, as the dissector of its encoding shows them."""
    checks = [(path_field, "/timing/sequenceNumber:" + row["sequence"])]
    for column, (path, factor) in OPENTRACKIO_PATHS.items():
        if row[column]:
            checks.append((path_field, f"{path}:{repr(float(row[column]) * factor)}"))
    return checks


def opentrackio_checks(row, context):
    sequence = int(row["sequence"]) % SEQUENCE_NUMBERS
    index, count = int(row["segment"]), context.segments[row["sequence"]]
    encoding, path_field = OPENTRACKIO_ENCODINGS[context.encoding]

    def frame(place):
        return f"opentrackio.sequence={sequence}#{place}"

    checks = [("opentrackio.identifier", "OTrk"), ("opentrackio.encoding", encoding),
              ("opentrackio.checksum_status", "1"), ("opentrackio.last_segment", "1" if index == count - 1 else "0")]
    if context.segment_size:
        checks.append(("opentrackio.segment_offset", str(index * context.segment_size)))
        if index < count - 1:
            checks.append(("opentrackio.payload_length", str(context.segment_size)))
    if index == count - 1:
        checks += sample_checks(row, path_field) + [("opentrackio.reassembled_in", ABSENT)]
        if count > 1:
            checks.append(("opentrackio.segment_count", str(count)))
            checks += [("opentrackio.segment_frame", "{%s}" % frame(place)) for place in range(1, count + 1)]
    else:
        last = "{%s}" % frame(count)
        checks += [("opentrackio.reassembled_in", ABSENT, "1"),
                   ("_ws.expert.message", f"Segment of sample {sequence}, which is incomplete", "1"),
                   ("opentrackio.reassembled_in", last, "2"),
                   ("_ws.expert.message", f"Segment of sample {sequence}, reassembled in frame {last}", "2")]
    return frame(index + 1), checks


FORMATS = {"text": text_checks, "freed": freed_checks, "opentrackio": opentrackio_checks}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--destination")
    parser.add_argument("--encoding", choices=OPENTRACKIO_ENCODINGS, default="json")
    parser.add_argument("--segment-size", type=int)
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

    context = argparse.Namespace(
        place=collections.Counter(),  # per message type or camera: how many so far
        segments=collections.Counter(row["sequence"] for row in rows if row["format"] == "opentrackio"),
        encoding=arguments.encoding, segment_size=arguments.segment_size)
    writer = csv.writer(sys.stdout, lineterminator="\n")
    writer.writerow(["frame", "field", "value", "pass"])
    for row in rows:
        checks_of = FORMATS.get(row["format"])
        if checks_of is None:
            sys.exit(f"truth_expectations: {arguments.truth}: the format {row['format']!r} is "
                     f"not one of {', '.join(FORMATS)}")
        selector, checks = checks_of(row, context)
        port = row["destination"].rsplit(":", 1)[1]
        checks.append(("udp.dstport", port))
        if not any(check[0] == "_ws.expert.message" for check in checks):
            checks.append(("_ws.expert.message", ABSENT))
        for check in checks:
            writer.writerow([selector, *check])

if __name__ == "__main__":
    main()
