#!/usr/bin/env python3
"""Reads OpenTrackIO captures with the standard's reference parser, as a receiver would.

Usage: reference_parser.py REFERENCE_DIR CAPTURE TRUTH LABEL [CAPTURE TRUTH LABEL ...]

Each capture is a pcap file that tracking-data-send --pcap-out wrote, with the truth file of
the same run. Its datagrams are put together into samples by sequence number and segment
offset (the reference parser reads payloads, not datagrams), and each sample is handed to the
reference parser's OpenTrackIOProtocol, whose getters are called the way a receiver calls
them: the camera's translation and rotation, the timecode, the sample time (as it is and as a
timecode), the frame rate, the focal length, the focus distance and the lens encoders. A
sample whose camera values the parser reads from another transform than the camera's (the one
whose id is "Camera", else the last), or finds none where there is one, counts as misread.

Prints one Markdown table row per label, and per pitfall case for a capture of --fields
pitfalls (the case of each sample is in the truth file's adjustment): how many samples were
parsed without an exception, and every distinct failure as the getter, the exception's type
and its key or message. Exits 1 when a capture cannot be read.
"""

import csv
import importlib
import json
import struct
import sys
from collections import OrderedDict
from pathlib import Path

PITFALL_PREFIX = "pitfall: "


def load_reference(directory):
    """The reference parser's module, imported from its own folder beside the tree."""
    sys.path.insert(0, str(Path(directory)))
    return importlib.import_module("opentrackio_lib")


def udp_payloads(path):
    """The UDP payloads of a classic pcap file of Ethernet frames, in file order."""
    data = Path(path).read_bytes()
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        order = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        order = ">"
    else:
        raise ValueError(f"{path}: not a pcap file")
    offset = 24
    while offset + 16 <= len(data):
        captured = struct.unpack_from(order + "I", data, offset + 8)[0]
        frame = data[offset + 16:offset + 16 + captured]
        offset += 16 + captured
        if len(frame) < 14 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        header = (ip[0] & 0x0F) * 4
        if ip[9] != 17:
            continue
        yield ip[header + 8:]


def samples(path):
    """(header sequence, encoding, payload) of each whole sample, by segment offset."""
    pending = OrderedDict()
    for datagram in udp_payloads(path):
        if len(datagram) < 16 or datagram[:4] != b"OTrk":
            continue
        encoding = datagram[5]
        sequence, segment_offset, flags = struct.unpack_from(">HIH", datagram, 6)
        last = bool(flags & 0x8000)
        segments = pending.setdefault(sequence, {"segments": {}, "end": None})
        segments["segments"][segment_offset] = datagram[16:]
        if last:
            segments["end"] = segment_offset + len(datagram) - 16
        if segments["end"] is None:
            continue
        payload = b""
        while len(payload) in segments["segments"]:
            payload += segments["segments"][len(payload)]
        if len(payload) == segments["end"]:
            del pending[sequence]
            yield sequence, encoding, payload


def cases_by_sequence(truth):
    """The pitfall case of each header sequence number (its truth row's adjustment), if any."""
    cases = {}
    with open(truth, newline="", encoding="utf-8") as rows:
        for row in csv.DictReader(rows):
            if row["message"] != "sample" or not row["sequence"]:
                continue
            adjustment = row["adjustment"]
            if adjustment.startswith(PITFALL_PREFIX):
                # Case names hold no comma; the notes of values left out follow one.
                name = adjustment[len(PITFALL_PREFIX):].split(", ")[0]
                cases[int(row["sequence"]) & 0xFFFF] = name
    return cases


def failure(getter, error):
    if isinstance(error, KeyError):
        what = repr(error.args[0]) if error.args else ""
    else:
        what = str(getattr(error, "message", error)).splitlines()[0][:60]
    return f"{getter}: {type(error).__name__} {what}".rstrip()


def true_camera(document):
    transforms = document.get("transforms") or []
    for transform in transforms:
        if transform.get("id") == "Camera":
            return transform
    return transforms[-1] if transforms else None


def read_sample(reference, encoding, payload):
    """Every failure of the reference's getters on one sample, in getter order."""
    protocol = reference.OpenTrackIOProtocol()
    try:
        if encoding == 0x02:
            protocol.parse_cbor(payload)
        else:
            protocol.parse_json(payload.decode("utf-8"))
    except Exception as error:  # what the parser raises is what is reported
        return [failure("parse", error)]
    time_format = reference.TimeFormat
    getters = [
        ("camera translation", protocol.get_camera_translations),
        ("camera rotation", protocol.get_camera_rotations),
        ("timecode", protocol.get_timecode),
        ("sample time", protocol.get_sample_time),
        ("sample time as timecode", lambda: protocol.get_sample_time(time_format.TIMECODE)),
        ("frame rate", protocol.get_timecode_framerate),
        ("focal length", protocol.get_focal_length),
        ("focus distance", protocol.get_focus_distance),
        ("lens encoders", protocol.get_lens_encoders),
    ]
    failures = []
    read = {}
    for name, getter in getters:
        try:
            read[name] = getter()
        except Exception as error:  # each getter's own failure, as a receiver meets it
            failures.append(failure(name, error))
    camera = true_camera(protocol.pd)
    translation = read.get("camera translation")
    if camera is not None and translation == (None, None, None):
        failures.append("camera translation: found no camera")
    elif camera is not None and translation is not None:
        expected = tuple(camera["translation"].get(axis) for axis in ("x", "y", "z"))
        if translation != expected:
            failures.append("camera translation: read another transform's")
    return failures


def main(arguments):
    if len(arguments) < 4 or (len(arguments) - 1) % 3 != 0:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    reference = load_reference(arguments[0])
    print("| Samples | Parsed | What failed |")
    print("|---|---|---|")
    for k in range(1, len(arguments), 3):
        capture, truth, label = arguments[k:k + 3]
        cases = cases_by_sequence(truth)
        groups = OrderedDict()
        try:
            for sequence, encoding, payload in samples(capture):
                group = label
                if sequence in cases:
                    group = f"{label}: {cases[sequence]}"
                failures = read_sample(reference, encoding, payload)
                entry = groups.setdefault(group, [0, 0, OrderedDict()])
                entry[0] += 1
                entry[1] += 0 if failures else 1
                for text in failures:
                    entry[2][text] = None
        except (OSError, ValueError, IndexError, struct.error) as error:
            print(f"reference_parser.py: {capture}: {error}", file=sys.stderr)
            return 1
        if not groups:
            print(f"reference_parser.py: {capture}: no OpenTrackIO samples", file=sys.stderr)
            return 1
        for group, (count, parsed, failures) in groups.items():
            what = "; ".join(sorted(failures)) or "-"
            print(f"| {group} | {parsed} of {count} | {what} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
