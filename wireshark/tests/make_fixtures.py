#!/usr/bin/env python3
"""Writes fixtures.pcap and fixtures.csv into a folder: hand-made datagrams of the three
formats the dissectors in wireshark/ read, and the field values tshark must show for them.

Usage: make_fixtures.py FOLDER

Each datagram goes to one of its format's default ports or, to prove the heuristic, to a port
no dissector claims. Some are broken on purpose (a FreeD checksum, an OpenTrackIO checksum
made with modulus 255 as version 1.0.0 did in a payload that claims 1.0.1, and one made with
modulus 256 in a payload that claims 1.0.0, text messages that break the format's rules), and
the expected file names the expert warning each must raise. OpenTrackIO samples cut into
segments come in the cases of reassembly_cases(): in order, out of order, with one missing,
repeated, from two senders at once, disagreeing, corrupted, and more at once than the
dissector holds, in JSON and CBOR, versions 1.0.1 and 1.0.0, each datagram with every header
field and what the dissector makes of it in one pass and in two. The datagrams are written here byte by byte, independently of the program's
own encoders.

fixtures.csv has the columns of check_capture.py: frame, field, value, pass; and case, which
names the reassembly case a datagram belongs to on its first row, for a reader.
"""

import collections
import csv
import json
import math
import os
import struct
import sys

# A port no Wireshark dissector claims, for datagrams that only a heuristic can find, and the
# source port every datagram comes from (also unclaimed, so that UDP tries the destination).
FREE_PORTS = iter(range(47101, 47200))
SOURCE_PORT = 47001
ABSENT = "<absent>"  # check_capture.py: the field must not be there


def ipv4_udp_frame(source_port, destination_port, payload):
    """An Ethernet II frame with an IPv4 header (checksum right) and a UDP header."""
    udp = struct.pack(">HHHH", source_port, destination_port, 8 + len(payload), 0) + payload
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    total = sum(struct.unpack(">10H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    header = header[:10] + struct.pack(">H", ~total & 0xFFFF) + header[12:]
    return bytes(12) + struct.pack(">H", 0x0800) + header + udp


def pcap(frames):
    """A classic little-endian pcap file, microsecond times, link type Ethernet."""
    data = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1)
    for number, frame in enumerate(frames):
        data += struct.pack("<IIII", 1_765_000_000 + number, 0, len(frame), len(frame)) + frame
    return data


# The text format.
def text_datagram(message):
    return b"DMC01\0" + message.encode() + b"\0"


PARAMETERS = ("PA 1 0.25 -0.5 1.0 45.0 -45.0 0.1 10.0 1e-05 -4.0 0.001 -0.00012345 10000.0 0.01 "
              "18446744073709551615")


# FreeD D1.
def signed24(value):
    return (value & 0xFFFFFF).to_bytes(3, "big")


def freed(camera, pan, tilt, roll, x, y, z, zoom, focus, spare, checksum_error=0):
    """A D1 message from raw values: angles in 1/32768 degree, positions in 1/64 mm."""
    body = bytes([0xD1, camera])
    for value in (pan, tilt, roll, x, y, z):
        body += signed24(value)
    body += zoom.to_bytes(3, "big") + focus.to_bytes(3, "big") + spare.to_bytes(2, "big")
    return body + bytes([(0x40 - sum(body) + checksum_error) % 256])


# OpenTrackIO.
def fletcher16(data, modulus):
    sum1 = sum2 = 0
    for byte in data:
        sum1 = (sum1 + byte) % modulus
        sum2 = (sum2 + sum1) % modulus
    return (sum2 << 8) | sum1


def opentrackio(encoding, sequence, payload, offset=0, last=True, modulus=256, checksum_error=0):
    head = b"OTrk" + struct.pack(">BBHIH", 0, encoding, sequence, offset,
                                 (0x8000 if last else 0) | len(payload))
    checksum = (fletcher16(head + payload, modulus) + checksum_error) & 0xFFFF
    return head + struct.pack(">H", checksum) + payload


# A minimal CBOR encoder for the samples below: maps with text keys, arrays, text, unsigned
# integers and doubles.
def cbor(value):
    def head(major, number):
        if number < 24:
            return bytes([major << 5 | number])
        for size, code in ((1, 24), (2, 25), (4, 26), (8, 27)):
            if number < 1 << (8 * size):
                return bytes([major << 5 | code]) + number.to_bytes(size, "big")
        raise ValueError(number)
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(cbor(key) + cbor(item) for key, item in value.items())
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(cbor(item) for item in value)
    if isinstance(value, str):
        return head(3, len(value.encode())) + value.encode()
    if isinstance(value, float):
        return b"\xfb" + struct.pack(">d", value)
    return head(0, value)


JSON, CBOR = 1, 2
ENCODING_NAMES = {JSON: "json", CBOR: "cbor"}
PATH_FIELDS = {JSON: "json.path_with_value", CBOR: "cbor_path_with_value"}  # see check_capture.py
MODULI = {"1.0.1": 256, "1.0.0": 255}
REASSEMBLY_PORT = 55555


class Sample(collections.namedtuple("Sample", "source sequence encoding version count source_number",
                                    defaults=(1,))):
    """A sample sent by the sender at 127.0.0.1:`source`, cut into `count` segments."""

    def value(self):
        return {"protocol": {"name": "OpenTrackIO", "version": [int(part) for part in self.version.split(".")]},
                "sampleId": "urn:uuid:5ca5f233-11b5-4f43-8815-4f7d2f1f1b21", "sourceNumber": self.source_number,
                "timing": {"sequenceNumber": self.sequence},
                "lens": {"pinholeFocalLength": 20.0 + 1.5 * self.source_number}}

    def payload(self):
        value = self.value()
        return json.dumps(value).encode() if self.encoding == JSON else cbor(value)

    def segment(self, index):
        """The offset, bytes and last flag of segment `index`."""
        payload = self.payload()
        size = math.ceil(len(payload) / self.count)
        return index * size, payload[index * size:(index + 1) * size], index == self.count - 1

    def checks(self):
        """Where the whole sample shows its values, the last one its payload's last."""
        field = PATH_FIELDS[self.encoding]
        value = self.value()
        return [(field, f"/sourceNumber:{value['sourceNumber']}"),
                (field, f"/timing/sequenceNumber:{self.sequence}"),
                (field, f"/lens/pinholeFocalLength:{value['lens']['pinholeFocalLength']}")]


# What the dissector must make of a segment; k and j are datagrams of the same case, from 1.
Held = collections.namedtuple("Held", "completed_by")  # its sample is completed by datagram k
Incomplete = collections.namedtuple("Incomplete", "")  # its sample never completes
GivenUp = collections.namedtuple("GivenUp", "by")  # its sample is given up by datagram k
Completes = collections.namedtuple("Completes", "segments")  # the sample from datagrams j..., by offset
Duplicate = collections.namedtuple("Duplicate", "of completed_by")  # a repeat of datagram j; k completes it
Refused = collections.namedtuple("Refused", "")  # it disagrees with its sample, which is given up
LeftOut = collections.namedtuple("LeftOut", "")  # its checksum is bad: not put into its sample
# A datagram of a case: segment `index` of `sample`, its fate, the warnings of the samples it
# makes the dissector give up, and what is done to it ("altered": other bytes of the same
# length; "corrupted": the checksum one off).
Arrival = collections.namedtuple("Arrival", "sample index fate warnings change", defaults=((), None))


def given_up(sample, reason):
    held = len(sample.segment(0)[1])
    return f"Sample {sample.sequence} given up with {held} bytes and no last segment: {reason}"


def pending_bound_case():
    """65 samples begun, one more than the dissector holds: the first is given up. Then sample
    727 of the same sender completes, which gives up those 64 or more before it, but not the
    one 63 before."""
    begun = [Sample(47020, 600 + n, JSON, "1.0.1", 2) for n in range(65)]
    later = Sample(47020, 727, JSON, "1.0.1", 2)
    arrivals = [Arrival(begun[0], 0, GivenUp(65)), Arrival(begun[1], 0, GivenUp(66))]
    arrivals += [Arrival(sample, 0, GivenUp(67)) for sample in begun[2:64]]
    arrivals += [Arrival(begun[64], 0, Incomplete(), [given_up(begun[0], "more than 64 samples pending")]),
                 Arrival(later, 0, Held(67), [given_up(begun[1], "more than 64 samples pending")]),
                 Arrival(later, 1, Completes([66, 67]),
                         [given_up(sample, f"sample 727, {727 - sample.sequence} later, completed")
                          for sample in begun[2:64]])]
    return arrivals


def reassembly_cases():
    in_order = Sample(47010, 100, JSON, "1.0.1", 3)
    out_of_order = Sample(47011, 1, CBOR, "1.0.0", 3)
    missing = Sample(47012, 200, JSON, "1.0.1", 3)
    repeated = Sample(47013, 300, JSON, "1.0.0", 2)
    first_sender = Sample(47014, 7, CBOR, "1.0.1", 2, source_number=1)
    second_sender = Sample(47015, 7, CBOR, "1.0.1", 2, source_number=2)
    disagreeing = Sample(47016, 400, JSON, "1.0.1", 2)
    corrupted = Sample(47017, 500, CBOR, "1.0.1", 2)
    return {
        # First, while no other sample is pending, so that the bound is reached where counted.
        "more samples pending than the bound": pending_bound_case(),
        "in order": [Arrival(in_order, 0, Held(3)), Arrival(in_order, 1, Held(3)),
                     Arrival(in_order, 2, Completes([1, 2, 3]))],
        "out of order, the last first": [Arrival(out_of_order, 2, Held(3)), Arrival(out_of_order, 0, Held(3)),
                                         Arrival(out_of_order, 1, Completes([2, 3, 1]))],
        "a segment missing": [Arrival(missing, 0, Incomplete()), Arrival(missing, 2, Incomplete())],
        "repeats before and after completion": [
            Arrival(repeated, 0, Held(3)), Arrival(repeated, 0, Duplicate(1, 3)),
            Arrival(repeated, 1, Completes([1, 3])), Arrival(repeated, 1, Duplicate(3, 3))],
        "two senders with the same sequence number, interleaved": [
            Arrival(first_sender, 0, Held(3)), Arrival(second_sender, 0, Held(4)),
            Arrival(first_sender, 1, Completes([1, 3])), Arrival(second_sender, 1, Completes([2, 4]))],
        "a segment that overlaps another": [
            Arrival(disagreeing, 0, GivenUp(2)),
            Arrival(disagreeing, 0, Refused(), [given_up(disagreeing, "the segment at 0 overlaps another")],
                    "altered")],
        "a corrupted segment, then the right one": [
            Arrival(corrupted, 0, LeftOut(), change="corrupted"), Arrival(corrupted, 0, Held(3)),
            Arrival(corrupted, 1, Completes([2, 3]))],
    }


def reassembly_datagram(arrival):
    """The datagram, its header's checks and the warning a corrupted one raises."""
    sample = arrival.sample
    offset, data, last = sample.segment(arrival.index)
    if arrival.change == "altered":
        data = b"x" * len(data)
    modulus = MODULI[sample.version]
    datagram = opentrackio(sample.encoding, sample.sequence, data, offset=offset, last=last, modulus=modulus,
                           checksum_error=1 if arrival.change == "corrupted" else 0)
    checksum = struct.unpack(">H", datagram[14:16])[0]
    calculated = fletcher16(datagram[:14] + datagram[16:], modulus)
    # The moduli must give different sums, so that the version a segment is summed as is clear.
    assert fletcher16(datagram[:14] + datagram[16:], 256) != fletcher16(datagram[:14] + datagram[16:], 255)
    checks = [("opentrackio.identifier", "OTrk"), ("opentrackio.reserved", "0x00"),
              ("opentrackio.encoding", str(sample.encoding)), ("opentrackio.sequence", str(sample.sequence)),
              ("opentrackio.segment_offset", str(offset)), ("opentrackio.last_segment", "1" if last else "0"),
              ("opentrackio.payload_length", str(len(data))), ("opentrackio.checksum", "0x%04x" % checksum),
              ("opentrackio.checksum_calculated", "0x%04x" % calculated),
              ("opentrackio.checksum_status", "1" if checksum == calculated else "0"),
              ("opentrackio.protocol_version", sample.version), ("opentrackio.payload", data.hex())]
    warnings = []
    if checksum != calculated:
        warnings.append("Bad checksum 0x%04X; the bytes give 0x%04X" % (checksum, calculated))
    return datagram, checks, warnings


def fate_checks(arrival, frame_of, number):
    """The checks (field, value, pass) and expert messages (message, pass) of a segment's fate;
    frame_of(k) is the frame of the case's datagram k. Pass "" is both."""
    fate, sample = arrival.fate, arrival.sample
    incomplete = f"Segment of sample {sample.sequence}, which is incomplete"
    if isinstance(fate, Held):
        done = frame_of(fate.completed_by)
        return ([("opentrackio.reassembled_in", ABSENT, "1"), ("opentrackio.reassembled_in", str(done), "2")],
                [(incomplete, "1"), (f"Segment of sample {sample.sequence}, reassembled in frame {done}", "2")])
    if isinstance(fate, Incomplete):
        return [("opentrackio.reassembled_in", ABSENT, "")], [(incomplete, "")]
    if isinstance(fate, GivenUp):
        return ([("opentrackio.reassembled_in", ABSENT, "")],
                [(incomplete, "1"),
                 (f"Segment of sample {sample.sequence}, which was given up in frame {frame_of(fate.by)}", "2")])
    if isinstance(fate, Completes):
        checks = [("opentrackio.segment_count", str(len(fate.segments)), ""),
                  ("opentrackio.reassembled_length", str(len(sample.payload())), ""),
                  ("opentrackio.reassembled_in", ABSENT, "")]
        checks += [("opentrackio.segment_frame", str(frame_of(j)), "") for j in fate.segments]
        checks += [(field, value, "") for field, value in sample.checks()]
        return checks, []
    if isinstance(fate, Duplicate):
        original, done = frame_of(fate.of), frame_of(fate.completed_by)
        checks = [("opentrackio.duplicate_of", str(original), ""), ("opentrackio.reassembled_in", str(done), "2")]
        checks.append(("opentrackio.reassembled_in", str(done) if done < number else ABSENT, "1"))
        return checks, [(f"Duplicate of the segment in frame {original}", "")]
    if isinstance(fate, LeftOut):
        return ([("opentrackio.reassembled_in", ABSENT, "")],
                [(f"Segment of sample {sample.sequence}, left out of the sample: its header or checksum "
                  f"is wrong", "")])
    return [("opentrackio.reassembled_in", ABSENT, "")], []


def add_reassembly_cases(add, frame_count):
    for name, arrivals in reassembly_cases().items():
        first = frame_count() + 1

        def frame_of(k, first=first):
            return first + k - 1

        for place, arrival in enumerate(arrivals, start=1):
            datagram, header_checks, warnings = reassembly_datagram(arrival)
            checks, messages = fate_checks(arrival, frame_of, frame_of(place))
            messages += [(warning, "") for warning in warnings + list(arrival.warnings)]
            protocols = "opentrackio"
            if isinstance(arrival.fate, Completes):
                protocols += ":" + ENCODING_NAMES[arrival.sample.encoding]
            add(REASSEMBLY_PORT, datagram, protocols, [(field, value, "") for field, value in header_checks] + checks,
                messages, source=arrival.sample.source, case=name)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    frames = []
    expected = []

    def add(port, payload, protocols, values, warnings=(), source=SOURCE_PORT, case=None):
        """A datagram, the protocol stack tshark must see, its fields and expert warnings: each
        (field, value) or (field, value, pass) and message or (message, pass), pass as in
        check_capture.py; `case` the reassembly case it belongs to."""
        frames.append(ipv4_udp_frame(source, port, payload))
        number = len(frames)
        expected.append((number, "frame.protocols", "eth:ethertype:ip:udp:" + protocols, "", case or ""))
        for check in values:
            field, value, passes = check if len(check) == 3 else check + ("",)
            expected.append((number, field, value, passes, ""))
        for warning in warnings:
            message, passes = (warning, "") if isinstance(warning, str) else warning
            expected.append((number, "_ws.expert.message", message, passes, ""))
        if not warnings:
            expected.append((number, "_ws.expert.message", "<absent>", "", ""))

    add(60001, text_datagram(PARAMETERS), "trackgen_text", [
        ("trackgen_text.type", "PA"), ("trackgen_text.x", "0.25"), ("trackgen_text.y", "-0.5"),
        ("trackgen_text.pan", "45"), ("trackgen_text.tilt", "-45"), ("trackgen_text.foclen", "10"),
        ("trackgen_text.cx", "1e-05"), ("trackgen_text.k2", "-0.00012345"),
        ("trackgen_text.focdist", "10000"), ("trackgen_text.aperture", "0.01"),
        ("trackgen_text.counter", "18446744073709551615")])
    add(60008, text_datagram("CA 1920 1080 0 0 0 0 9.6 5.4 0 0"), "trackgen_text", [
        ("trackgen_text.type", "CA"), ("trackgen_text.chip_size_x", "9.6"),
        ("trackgen_text.chip_size_y", "5.4")])
    add(next(FREE_PORTS),
        text_datagram("PA 1 0.0 0.0 0.0 -12.5 0.0 0.0 55.0 2.5 -3.552713678800501e-15 0.0 0.0 0.0 0.0 4711"),
        "trackgen_text", [("trackgen_text.pan", "-12.5"), ("trackgen_text.cy", "-3.552713678800501e-15"),
                          ("trackgen_text.counter", "4711")])
    add(60002, text_datagram(PARAMETERS.replace(" 45.0 ", " 45.0x ")), "trackgen_text",
        [("trackgen_text.item", "45.0x")], ['Item 6, "45.0x", is not a number text'])
    add(60003, text_datagram(PARAMETERS.rsplit(" ", 1)[0]), "trackgen_text", [],
        ["PA has 16 items; this message has 15"])
    add(60004, text_datagram(PARAMETERS)[:-1], "trackgen_text", [("trackgen_text.counter", "18446744073709551615")],
        ["No NUL ends the message"])
    add(60005, b"DMC02\0" + text_datagram(PARAMETERS)[6:], "trackgen_text", [],
        ['Does not begin with "DMC01" and NUL'])
    add(60006, text_datagram("PA 1 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 007"), "trackgen_text",
        [], ['Item 16, "007", is not a message counter'])
    doubled = text_datagram("CA 1920 1080 0 0 0 0 9.6 5.4 0  0")
    add(60007, doubled, "trackgen_text", [],
        ["An empty item at byte %d: a leading, trailing or doubled space" % (doubled.index(b"  ") + 1),
         "CA has 11 items; this message has 12", 'Item 11 is always "0", not ""'])

    add(60001, text_datagram(PARAMETERS + "6"), "trackgen_text", [],
        ['Item 16, "184467440737095516156", is not a message counter'])
    add(60001, b"DMC01\0", "trackgen_text", [],
        ["No NUL ends the message", "An empty item at byte 6: a leading, trailing or doubled space",
         'Unknown message type ""'])

    # FreeD: the sign extremes and the scaling, on a default port and on a free one.
    add(40000, freed(1, 0x800000, -1, 0x7FFFFF, 64000, -64, 0, 0x123456, 0xFFFFFF, 0xABCD), "freed", [
        ("freed.type", "0xd1"), ("freed.camera_id", "1"),
        ("freed.pan", "-256"), ("freed.pan_raw", "-8388608"),
        ("freed.tilt", repr(-1 / 32768)), ("freed.tilt_raw", "-1"),
        ("freed.roll", repr(0x7FFFFF / 32768)), ("freed.roll_raw", "8388607"),
        ("freed.x", "1"), ("freed.x_raw", "64000"), ("freed.y", "-0.001"), ("freed.z", "0"),
        ("freed.zoom", "1193046"), ("freed.focus", "16777215"), ("freed.spare", "0xabcd"),
        ("freed.checksum_status", "1")])
    add(next(FREE_PORTS), freed(7, 32768 * 90, 32768 * -10, 0, -64 * 2500, 64 * 1000, 64 * 1750, 0, 0, 0),
        "freed", [("freed.camera_id", "7"), ("freed.pan", "90"), ("freed.tilt", "-10"),
                  ("freed.x", "-2.5"), ("freed.z", "1.75"), ("freed.checksum_status", "1")])
    bad = freed(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, checksum_error=1)
    add(6301, bad, "freed", [("freed.camera_id", "2"), ("freed.checksum_status", "0"),
                             ("freed.checksum", "0x%02x" % bad[28]),
                             ("freed.checksum_calculated", "0x%02x" % ((bad[28] - 1) % 256))],
        ["Bad checksum 0x%02X; the bytes give 0x%02X" % (bad[28], (bad[28] - 1) % 256)])
    add(1111, freed(3, 0, 0, 0, 0, 0, 0, 0, 0, 0)[:28], "freed", [("freed.camera_id", "3")],
        ["A FreeD D1 message is 29 bytes; this one is 28"])

    add(40000, b"\xd1", "freed", [("freed.type", "0xd1"), ("freed.camera_id", ABSENT)],
        ["A FreeD D1 message is 29 bytes; this one is 1"])

    # Before the other OpenTrackIO segments, which stay pending.
    add_reassembly_cases(add, lambda: len(frames))

    # OpenTrackIO: JSON on the default port, CBOR on a free one, then the broken checksums.
    sample = json.dumps({"protocol": {"name": "OpenTrackIO", "version": [1, 0, 1]},
                         "sampleId": "urn:uuid:5ca5f233-11b5-4f43-8815-4f7d2f1f1b21"}).encode()
    add(55555, opentrackio(1, 42, sample), "opentrackio:json", [
        ("opentrackio.identifier", "OTrk"), ("opentrackio.encoding", "1"),
        ("opentrackio.sequence", "42"), ("opentrackio.segment_offset", "0"),
        ("opentrackio.last_segment", "1"), ("opentrackio.payload_length", str(len(sample))),
        ("opentrackio.checksum_status", "1"), ("opentrackio.protocol_version", "1.0.1"),
        ("json.key", "protocol")])
    # The CBOR map {"seq": 7}, by hand.
    add(next(FREE_PORTS), opentrackio(2, 7, bytes([0xA1, 0x63]) + b"seq" + bytes([0x07])), "opentrackio:cbor", [
        ("opentrackio.encoding", "2"), ("opentrackio.sequence", "7"), ("cbor.type.textstring", "seq")])
    # Long enough for the sums to pass 255, where the two moduli give different checksums.
    old = opentrackio(1, 43, sample, modulus=255)
    assert fletcher16(old[:14] + old[16:], 256) != struct.unpack(">H", old[14:16])[0]
    add(55555, old, "opentrackio:json", [("opentrackio.checksum_status", "0")], [
        "Checksum 0x%04X is right only with modulus 255, as OpenTrackIO 1.0.0 computed it; "
        "with modulus 256 it is 0x%04X" % (struct.unpack(">H", old[14:16])[0],
                                           fletcher16(old[:14] + old[16:], 256))])
    # Version 1.0.0 sums modulo 255: right for a payload that claims it, in JSON and in CBOR
    # ({"protocol": {"version": [1, 0, 0]}} by hand), and for a segment that names no version;
    # wrong for a payload that claims it but is summed modulo 256.
    first = json.dumps({"protocol": {"name": "OpenTrackIO", "version": [1, 0, 0]},
                        "sampleId": "urn:uuid:5ca5f233-11b5-4f43-8815-4f7d2f1f1b21"}).encode()
    first_cbor = bytes([0xA1, 0x68]) + b"protocol" + bytes([0xA1, 0x67]) + b"version" + bytes([0x83, 1, 0, 0])
    for encoding, payload, protocols in ((1, first, "opentrackio:json"), (2, first_cbor, "opentrackio:cbor")):
        datagram = opentrackio(encoding, 46, payload, modulus=255)
        assert fletcher16(datagram[:14] + datagram[16:], 256) != struct.unpack(">H", datagram[14:16])[0]
        add(55555, datagram, protocols, [("opentrackio.checksum_status", "1"),
                                         ("opentrackio.protocol_version", "1.0.0")])
    add(55555, opentrackio(1, 47, first[60:], offset=60, modulus=255), "opentrackio", [
        ("opentrackio.checksum_status", "1"), ("opentrackio.protocol_version", "1.0.0")],
        ["Segment of sample 47, which is incomplete"])
    new_sum = opentrackio(1, 48, first)
    add(55555, new_sum, "opentrackio:json", [("opentrackio.checksum_status", "0"),
                                             ("opentrackio.protocol_version", "1.0.0")], [
        "Checksum 0x%04X is right only with modulus 256, but the payload claims 1.0.0; "
        "with modulus 255 it is 0x%04X" % (struct.unpack(">H", new_sum[14:16])[0],
                                           fletcher16(new_sum[:14] + new_sum[16:], 255))])
    broken = opentrackio(1, 44, sample, checksum_error=1)
    right = fletcher16(broken[:14] + broken[16:], 256)
    add(55555, broken, "opentrackio:json", [("opentrackio.checksum_status", "0")],
        ["Bad checksum 0x%04X; the bytes give 0x%04X" % ((right + 1) & 0xFFFF, right)])
    add(55555, opentrackio(1, 45, sample[:40], last=False), "opentrackio", [
        ("opentrackio.last_segment", "0"), ("opentrackio.payload_length", "40")],
        ["Segment of sample 45, which is incomplete"])

    add(55555, b"OTr", "opentrackio", [("opentrackio.identifier", ABSENT)],
        ["The header is 16 bytes; the datagram has 3"])

    with open(os.path.join(folder, "fixtures.pcap"), "wb") as file:
        file.write(pcap(frames))
    with open(os.path.join(folder, "fixtures.csv"), "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(["frame", "field", "value", "pass", "case"])
        writer.writerows(expected)


if __name__ == "__main__":
    main()
