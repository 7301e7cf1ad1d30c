// OpenTrackIO: the packet header and its checksum, segmentation and reassembly, the timecode,
// what a sample carries and leaves out, and that every sample the stream sends is valid
// against the format's JSON schema (checked by tests/schema/check_opentrackio.py).
// QCOMPARE of a JSON value weighs QTest's qfloat16 overload, which needs the whole type.
#include <qfloat16.h>
#include <QTest>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "Decoded.h"
#include "OpenTrackIoDatagrams.h"
#include "ToolProcess.h"
#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "wire/DatagramReader.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/opentrackio/Fields.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Pitfalls.h"
#include "wire/opentrackio/Pose.h"
#include "wire/opentrackio/Reassembler.h"
#include "wire/opentrackio/Sample.h"
#include "wire/opentrackio/Timecode.h"

namespace {

using nlohmann::json;
using wire::opentrackio::Encoding;
using wire::opentrackio::FieldSet;
using wire::opentrackio::ProtocolVersion;
using Values = std::array<double, core::channel_count>;

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr std::int64_t ns_per_day = 86'400'000'000'000;
// A whole number of days since 1970, so the time of day is exactly 0. Tests reach the day before
// or a moment after by adding to it.
constexpr std::int64_t a_midnight = 20'000 * ns_per_day;  // 2024-10-04 00:00 UTC

QByteArray bytes(std::string_view text) { return QByteArray(text.data(), int(text.size())); }

// The view does not own its bytes: the QByteArray must outlive it. A temporary argument lasts
// until the end of the full expression, which is enough for the calls that use one here.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

Values record_defaults() { return core::TrackingFrame().snapshot().values; }

// The array is taken by value, so the caller's copy stays as it was and calls can be nested to
// replace several channels.
Values with(Values values, std::string_view channel, double value) {
    values.at(core::channel_named(channel).value()) = value;
    return values;
}

// Unless a time is given, each sample is due at the same midnight, whatever its index. Tests that
// depend on time, such as those of the timecode, pass a due time that goes with the index.
wire::SampleInput input_of(const Values& values, std::uint64_t index = 0,
                           std::int64_t due_ns = a_midnight) {
    wire::SampleInput input;
    input.values = values;
    input.index = index;
    input.due_realtime_ns = due_ns;
    return input;
}

// The fixed seed makes the drawn identifiers repeat from run to run. Tests then change only the
// settings they are about, and the rest keep their defaults.
wire::opentrackio::SourceSettings seeded(Encoding encoding = Encoding::json) {
    wire::opentrackio::SourceSettings settings;
    settings.encoding = encoding;
    settings.seed = 20261216;
    return settings;
}

// A header that cannot be read ends the whole test program, because callers use this where a
// readable header is a precondition. QVERIFY would not do here: on failure it expands to a plain
// return, which a function with a result cannot have.
wire::opentrackio::Header header_of(std::string_view datagram) {
    const auto header = wire::opentrackio::read_header(datagram);
    if (const auto* fault = std::get_if<wire::Fault>(&header)) {
        qFatal("refused header: %s", fault->detail.c_str());
    }
    return std::get<wire::opentrackio::Header>(header);
}

// The payload of a sample's datagrams, put in order by their offsets (bytes 8-11).
std::string payload_of(std::vector<std::string> datagrams) {
    // The four offset bytes are compared as text. That gives numeric order because the most
    // significant byte comes first and std::string compares its chars as unsigned. A datagram too
    // short to have an offset gets an empty key and sorts first, where substr could otherwise
    // throw.
    const auto offset = [](const std::string& datagram) {
        return datagram.size() < 12 ? std::string() : datagram.substr(8, 4);
    };
    std::stable_sort(datagrams.begin(), datagrams.end(),
                     [&](const auto& a, const auto& b) { return offset(a) < offset(b); });
    std::string payload;
    for (const std::string& datagram : datagrams) {
        // What follows the header is taken as payload, without looking at the length the header
        // states. A datagram shorter than its header makes substr throw.
        payload += datagram.substr(wire::opentrackio::header_size);
    }
    return payload;
}

// The encoding must be the one the stream was set up with, as nothing here reads it from the
// header. A payload that does not parse throws, which fails the test.
json document_of(const wire::Encoded& encoded, Encoding encoding = Encoding::json) {
    const std::string payload = payload_of(encoded.datagrams);
    return encoding == Encoding::cbor ? json::from_cbor(payload) : json::parse(payload);
}

// Feeds datagrams to a reassembler and keeps what comes back.
struct Feed {
    wire::opentrackio::Reassembler reassembler;
    std::vector<wire::opentrackio::Reassembler::Sample> completed;
    std::vector<wire::Fault> dropped;

    void add(std::string_view datagram) {
        // The header is read first and handed over together with the bytes that follow it.
        // Checksums are not compared here, so tests can feed segments built by hand.
        auto outcome =
            reassembler.add(header_of(datagram), datagram.substr(wire::opentrackio::header_size));
        if (outcome.completed) {
            completed.push_back(std::move(*outcome.completed));
        }
        // Samples given up and samples reported missing go into one list, so a test that expects
        // one fault also shows that no fault of the other kind came with it.
        dropped.insert(dropped.end(), outcome.dropped.begin(), outcome.dropped.end());
        dropped.insert(dropped.end(), outcome.missing.begin(), outcome.missing.end());
    }
};

// Sample `sequence`'s payload of 30 bytes, in three segments of 10.
std::vector<std::string> three_segments(std::uint16_t sequence) {
    std::string payload = "sample " + std::to_string(sequence);
    // The sequence number at the start makes each sample's payload its own, and the padding brings
    // it to 30 bytes. Even "sample 65535" takes only 12 of them, so the resize pads and does not
    // cut.
    payload.resize(30, '.');
    return wire::opentrackio::packets(payload, Encoding::json, sequence, 10);
}

// A timecode label's frame count since midnight, counted back without the dropped numbers.
std::int64_t frame_count(const wire::opentrackio::Timecode& timecode) {
    // The rate is rounded up to the whole number of frames that a second of labels counts:
    // 30000/1001 gives 31000/1001, which is 30, and 25/2 gives 26/2, which is 13.
    const auto base = std::int64_t((timecode.rate.num + timecode.rate.den - 1) / timecode.rate.den);
    const std::int64_t minutes = timecode.hours * 60 + timecode.minutes;
    std::int64_t count = (minutes * 60 + timecode.seconds) * base + timecode.frames;
    if (timecode.drop_frame) {
        // Drop-frame labels skip base / 15 numbers in each minute, 2 at 30 and 4 at 60, except in
        // every tenth minute. For 00:10:00;00 at 30 that is 18000 - 2 * (10 - 1) = 17982, the
        // frame that timecode_data gives for this label.
        count -= (base / 15) * (minutes - minutes / 10);
    }
    return count;
}

// When frame `n` of the day begins at `num`/`den` frames a second: ceil(n·den·1e9/num).
std::int64_t frame_start(std::int64_t day_start, std::uint64_t n, std::uint64_t num,
                         std::uint64_t den) {
    // Rounding up gives the first whole nanosecond that lies in the frame. At 30000/1001, frame 1
    // begins 33,366,666.67 ns after the start, so the result is 33,366,667. Frame 1800 falls on a
    // whole number, 60,060,000,000.
    const auto scaled = static_cast<long double>(n) * den * 1e9L / num;
    return day_start + std::int64_t(std::ceil(scaled));
}

// The Python interpreter that has jsonschema and cbor2, if any.
QString schema_python() {
    for (const QString& candidate :
         {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
        QProcess probe;
        // Importing both modules is the real test of a candidate: an interpreter that starts but
        // lacks one of them exits with an error and the next is tried. A candidate that cannot be
        // started makes waitForFinished return false. If none will do, the result is empty and the
        // schema test is skipped.
        probe.start(candidate, {"-c", "import jsonschema, cbor2"});
        if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0) {
            return candidate;
        }
    }
    return {};
}

using ValuesAt = std::function<Values(int sample)>;

// The datagrams of sample 9 of source 4, which claims `claimed` as its version (nothing when
// empty), cut into segments of `segment_size` bytes, each summed as `summed_as[k]` says (the
// last entry for the rest).
std::vector<std::string> versioned_sample(const QList<int>& claimed, Encoding encoding,
                                          std::size_t segment_size,
                                          const QList<ProtocolVersion>& summed_as) {
    // Only the source number and the sequence number are set besides the version. An empty
    // `claimed` leaves out the whole protocol object, so the reader finds no version in the
    // sample.
    json document{{"sourceNumber", 4}, {"timing", {{"sequenceNumber", 9}}}};
    if (!claimed.isEmpty()) {
        document["protocol"] = {{"name", "OpenTrackIO"},
                                {"version", std::vector<int>(claimed.begin(), claimed.end())}};
    }
    std::string payload = document.dump();
    if (encoding == Encoding::cbor) {
        const std::vector<std::uint8_t> cbor = json::to_cbor(document);
        payload.assign(cbor.begin(), cbor.end());
    }
    // The same payload is cut twice at the same places, so the two lists agree in length and
    // differ only in their checksums. Datagrams can then be picked from either list, one by one,
    // and still make up one whole sample.
    const std::vector<std::string> by_1_0_1 =
        wire::opentrackio::packets(payload, encoding, 9, segment_size, ProtocolVersion::v1_0_1);
    const std::vector<std::string> by_1_0_0 =
        wire::opentrackio::packets(payload, encoding, 9, segment_size, ProtocolVersion::v1_0_0);
    std::vector<std::string> datagrams;
    for (std::size_t k = 0; k < by_1_0_1.size(); ++k) {
        // The index stops at the last entry, which then serves for the remaining datagrams: with
        // {1.0.1, 1.0.0} and three datagrams, the first is summed as 1.0.1 and the other two as
        // 1.0.0. The list must hold at least one entry.
        const int entry = std::min(int(k), summed_as.size() - 1);
        datagrams.push_back(summed_as.at(entry) == ProtocolVersion::v1_0_0 ? by_1_0_0[k]
                                                                           : by_1_0_1[k]);
    }
    return datagrams;
}

// Where the field table and the schema's node at `path` differ, one line each.
void compare_with_schema(const json& node, const wire::opentrackio::Field& field,
                         const std::string& path, QStringList& differences) {
    using wire::opentrackio::FieldKind;
    // A difference is noted and the walk goes on where it can, so one run lists them all and does
    // not stop at the first. An empty path stands for the root.
    const auto differ = [&](const std::string& what) {
        differences << QString::fromStdString((path.empty() ? "the sample" : path) + ": " + what);
    };
    // A keyword that the schema leaves out means no bound. The fallback must be the value that the
    // table uses for "no bound" in the same place, or every unbounded field would be reported.
    const auto bound = [&](const char* key, double fallback) {
        return node.contains(key) ? node[key].get<double>() : fallback;
    };
    // A node without a type gives an empty string, which matches none of the cases and ends in the
    // last branch as a difference.
    const std::string type = node.value("type", "");
    if (type == "object") {
        if (field.kind != FieldKind::object) {
            // A field of another kind has no members worth comparing, so the walk stops at this
            // node with one line and not with one for each member.
            return differ("an object in the schema, not in the table");
        }
        const json& properties = node.value("properties", json::object());
        const json& required = node.value("required", json::array());
        for (const auto& [key, member] : properties.items()) {
            const wire::opentrackio::Field* known = field.member(key);
            // The path grows by the member's name, with a dot unless it is the first, and lists
            // add "[]", so a difference deep in the sample reads like
            // "lens.distortion[].radial[]".
            std::string inner = path;
            if (!inner.empty()) {
                inner += ".";
            }
            inner += key;
            if (!known) {
                differ("the table has no " + key);
                continue;
            }
            // The schema lists the required names in the parent object, while the table marks the
            // member itself, so the two are brought together here.
            const bool is_required =
                std::find(required.begin(), required.end(), key) != required.end();
            if (known->required != is_required) {
                differ(key + (is_required ? " is" : " is not") + " required in the schema");
            }
            compare_with_schema(member, *known, inner, differences);
        }
        // The loop above finds members that the table lacks; this one goes the other way and finds
        // members that the schema does not have.
        for (const wire::opentrackio::Field& member : field.members) {
            if (!properties.contains(member.key)) {
                differ("the schema has no " + std::string(member.key));
            }
        }
        // Only the presence of "anyOf" is compared with the table's mark. What its alternatives
        // say is not looked at.
        if (field.needs_member != node.contains("anyOf")) {
            differ("at least one member is asked for in one and not the other");
        }
    } else if (type == "array") {
        // A list in the table has exactly one member, which describes every item, and its lo and
        // hi hold the bounds on the number of items. The size is tested before front() is used
        // below.
        if (field.kind != FieldKind::list || field.members.size() != 1) {
            return differ("a list in the schema, not in the table");
        }
        if (field.lo != bound("minItems", 0.0) ||
            field.hi != bound("maxItems", wire::opentrackio::unbounded)) {
            differ("other bounds on the number of items");
        }
        compare_with_schema(node["items"], field.members.front(), path + "[]", differences);
    } else if (type == "number" || type == "integer") {
        // A lower bound may or may not include its limit. "exclusiveMinimum": 0 must match lo 0
        // with above_lo set, and "minimum": 0 must match lo 0 without it. With neither keyword, lo
        // must be minus infinity.
        const bool exclusive = node.contains("exclusiveMinimum");
        const double lo =
            exclusive ? node["exclusiveMinimum"].get<double>() : bound("minimum", -infinity);
        if (field.kind != (type == "number" ? FieldKind::number : FieldKind::whole) ||
            field.lo != lo || field.above_lo != exclusive ||
            field.hi != bound("maximum", infinity)) {
            differ((type == "integer" ? "an integer" : "a number") +
                   std::string(" of other bounds"));
        }
    } else if (type == "boolean") {
        if (field.kind != FieldKind::boolean) {
            differ("a boolean in the schema, not in the table");
        }
    } else if (type == "string") {
        const std::string pattern = node.value("pattern", "");
        if (node.contains("enum")) {
            const std::vector<std::string> choices(field.choices.begin(), field.choices.end());
            // JSON arrays compare in order, so the table must list its choices in the schema's
            // order as well as with the same names.
            if (field.kind != FieldKind::choice || node["enum"] != json(choices)) {
                differ("other choices");
            }
        } else if (pattern.find("urn:uuid:") != std::string::npos) {
            // Patterns are recognised by a telling piece and not compared as a whole. A string
            // with a pattern that fits neither form reaches the last case, where a pattern that is
            // not empty is itself a difference, so a new form in the schema does not pass
            // unnoticed.
            if (field.kind != FieldKind::urn) {
                differ("a urn:uuid in the schema, not in the table");
            }
        } else if (pattern.find("[0-9a-f]{2}") != std::string::npos) {
            if (field.kind != FieldKind::mac) {
                differ("six hexadecimal bytes in the schema, not in the table");
            }
        } else if (field.kind != FieldKind::text || !pattern.empty() ||
                   bound("minLength", 0.0) != 1.0 ||
                   bound("maxLength", infinity) != double(wire::opentrackio::longest_text)) {
            differ("text of other bounds or form");
        }
    } else {
        // This also takes in nodes without a type. The dump is cut at 80 characters to keep a
        // large node from filling the report.
        differ("a type the table has no kind for: " + node.dump().substr(0, 80));
    }
}

}  // namespace

// QTest can only keep a type in a column, and QFETCH can only read it back, if the type is known
// to Qt's metatype system. The macro must stand outside any namespace. The array types go in under
// an alias, since the comma in std::array<double, 6> would split them into two macro arguments.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(Encoding)
Q_DECLARE_METATYPE(FieldSet)
Q_DECLARE_METATYPE(ProtocolVersion)
Q_DECLARE_METATYPE(std::optional<ProtocolVersion>)
Q_DECLARE_METATYPE(ValuesAt)
using TransformChain = std::vector<wire::opentrackio::TransformValues>;
using PoseValues = std::array<double, 6>;  // x, y, z, pan, tilt, roll
Q_DECLARE_METATYPE(TransformChain)
Q_DECLARE_METATYPE(PoseValues)

class tst_OpenTrackIo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The slots run in the order they are declared. A slot with a `_data` partner runs once for
    // each row the partner adds; the others run once.
    void checksum_data();
    void checksum();
    void packetBytes();
    void segmentation_data();
    void segmentation();
    void reassembly_data();
    void reassembly();
    void inconsistentSegments_data();
    void inconsistentSegments();
    void reassemblerMemoryIsBounded();
    void versionRead_data();
    void versionRead();
    void timecode_data();
    void timecode();
    void timecodeCountsEverySample_data();
    void timecodeCountsEverySample();
    void sampleFields_data();
    void sampleFields();
    void versionsOnTheWire_data();
    void versionsOnTheWire();
    void staticBlockEveryTwoSeconds();
    void seededStreamRepeats();
    void omitted_data();
    void omitted();
    void fieldTableIsTheSchemas();
    void seedDecidesTheFields_data();
    void seedDecidesTheFields();
    void cameraTransform_data();
    void cameraTransform();
    void composedPose_data();
    void composedPose();
    void integersWrittenAsFractions_data();
    void integersWrittenAsFractions();
    void pitfallCases_data();
    void pitfallCases();
    void meaningIsWhatIsDecoded_data();
    void meaningIsWhatIsDecoded();
    void settingsProblem_data();
    void settingsProblem();
    void samplesAreSchemaValid_data();
    void samplesAreSchemaValid();
};

void tst_OpenTrackIo::checksum_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<uint>("modulus");
    QTest::addColumn<uint>("expected");
    // The length is given because the bytes contain NULs, at which a plain C string would end.
    // These are the 14 header bytes before the checksum; the last two hold the last-segment flag
    // in the top bit and the payload length, so 0x80 0x12 below means the last segment, with 18
    // bytes.
    const QByteArray empty_packet("OTrk\0\x01\0\0\0\0\0\0\x80\0", 14);
    const QByteArray json_packet =
        QByteArray("OTrk\0\x01\0\x07\0\0\0\0\x80\x12", 14) + "{\"sourceNumber\":1}";
    QTest::newRow("nothing") << QByteArray() << 256u << 0x0000u;
    // The low byte is the sum of the bytes and the high byte the sum of the running sums. For
    // "abcde" these are 495 and 1475: modulo 256 that leaves 0xef and 0xc3, and modulo 255 it
    // leaves 0xf0 and 0xc8.
    QTest::newRow("abcde, 256") << QByteArray("abcde") << 256u << 0xc3efu;
    QTest::newRow("abcde, 255") << QByteArray("abcde") << 255u << 0xc8f0u;
    QTest::newRow("abcdefgh, 256") << QByteArray("abcdefgh") << 256u << 0xf824u;
    QTest::newRow("abcdefgh, 255") << QByteArray("abcdefgh") << 255u << 0x0627u;
    // A byte of 0xff is 0 modulo 255, so it adds nothing. Modulo 256 the running sums are 255, 254
    // and 253, whose total of 762 leaves 0xfa over the low byte 0xfd, as the next row expects.
    QTest::newRow("0xff wraps to 0 under 255") << QByteArray(3, '\xff') << 255u << 0x0000u;
    QTest::newRow("0xff under 256") << QByteArray(3, '\xff') << 256u << 0xfafdu;
    QTest::newRow("header of an empty payload, 256") << empty_packet << 256u << 0x9001u;
    QTest::newRow("header of an empty payload, 255") << empty_packet << 255u << 0xa303u;
    QTest::newRow("JSON sample, 256") << json_packet << 256u << 0x57bbu;
    QTest::newRow("JSON sample, 255") << json_packet << 255u << 0xd2c3u;
}

void tst_OpenTrackIo::checksum() {
    QFETCH(QByteArray, data);
    QFETCH(uint, modulus);
    QFETCH(uint, expected);
    QCOMPARE(uint(wire::opentrackio::fletcher16(view(data), modulus)), expected);
}

// The whole datagram for a small payload, byte by byte; the checksum skips bytes 14-15.
void tst_OpenTrackIo::packetBytes() {
    const std::vector<std::string> datagrams =
        wire::opentrackio::packets("{\"sourceNumber\":1}", Encoding::json, 7);
    QCOMPARE(datagrams.size(), std::size_t(1));
    // The last two header bytes, 0x57bb, are the value that checksum_data lists for this same
    // packet under modulus 256, so the default of packets() is to sum modulo 256.
    QCOMPARE(bytes(datagrams.front()),
             QByteArray("OTrk\0\x01\0\x07\0\0\0\0\x80\x12\x57\xbb", 16) + "{\"sourceNumber\":1}");
    // The expected bytes 14-15 are taken from the packet itself, so this comparison is about the
    // first 14: encoding 2 for CBOR, the sequence number with its high byte first, and a flag and
    // length of 0x8000 for an empty last segment.
    QCOMPARE(bytes(wire::opentrackio::packets("", Encoding::cbor, 0xabcd).front()),
             QByteArray("OTrk\0\x02\xab\xcd\0\0\0\0\x80\0", 14) +
                 bytes(wire::opentrackio::packets("", Encoding::cbor, 0xabcd).front()).mid(14, 2));
    // Here the full 16-byte datagram goes in and 0x9001 comes out, the value that checksum_data
    // has for the 14 bytes alone. Were bytes 14-15 summed as well, the results would differ.
    QCOMPARE(wire::opentrackio::packet_checksum(
                 wire::opentrackio::packets("", Encoding::json, 0).front(), 256),
             std::uint16_t(0x9001));
}

void tst_OpenTrackIo::segmentation_data() {
    QTest::addColumn<int>("payload_size");
    QTest::addColumn<int>("segment_size");
    QTest::newRow("empty") << 0 << 1484;
    QTest::newRow("1 byte") << 1 << 1484;
    QTest::newRow("1484 bytes, one full segment") << 1484 << 1484;
    QTest::newRow("1485 bytes, a second of one byte") << 1485 << 1484;
    QTest::newRow("10000 bytes") << 10000 << 1484;
    QTest::newRow("10000 bytes in segments of 100") << 10000 << 100;
    // The many-segment case: 10000 / 7 rounds up to 1429 segments, the last with 4 bytes. That
    // stays below the 2048 segments at which the reassembler gives a sample up.
    QTest::newRow("10000 bytes in segments of 7") << 10000 << 7;
    QTest::newRow("2 bytes in segments of 1") << 2 << 1;
}

// Offsets, flags and lengths as the header gives them; the payload back whatever the order;
// and a sample without one of its segments given up when the next completes.
void tst_OpenTrackIo::segmentation() {
    QFETCH(int, payload_size);
    QFETCH(int, segment_size);
    std::string payload(std::size_t(payload_size), '\0');
    // Seeding with the size makes each row's bytes repeatable. They are arbitrary, so NULs and
    // bytes above 0x7f must survive the cutting and joining too.
    std::mt19937 random{std::uint32_t(payload_size)};
    std::generate(payload.begin(), payload.end(), [&] { return char(random()); });

    const std::vector<std::string> datagrams = wire::opentrackio::packets(
        payload, Encoding::cbor, 300, std::size_t(segment_size), ProtocolVersion::v1_0_1);
    // This is a division rounded up, with at least one datagram: 1485 bytes in segments of 1484
    // make two, and an empty payload is still sent as one datagram with a header and nothing after
    // it.
    const std::size_t expected_count = std::max<std::size_t>(
        1, (payload.size() + std::size_t(segment_size) - 1) / std::size_t(segment_size));
    QCOMPARE(datagrams.size(), expected_count);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const wire::opentrackio::Header header = header_of(datagrams[i]);
        const std::size_t offset = i * std::size_t(segment_size);
        QCOMPARE(header.sequence, std::uint16_t(300));
        QCOMPARE(header.encoding, Encoding::cbor);
        QCOMPARE(std::size_t(header.segment_offset), offset);
        // Every segment is full except perhaps the last: with 1485 bytes, the second has min(1484,
        // 1485 - 1484) = 1. For an empty payload the length is 0.
        QCOMPARE(std::size_t(header.payload_length),
                 std::min(std::size_t(segment_size), payload.size() - offset));
        QCOMPARE(header.last_segment, i + 1 == datagrams.size());
    }
    QVERIFY(payload_of(datagrams) == payload);

    Feed reversed;
    // In reverse order the last segment comes first, so the reassembler knows where the sample
    // ends before it has the start, and completes it with the segment at offset 0.
    std::for_each(datagrams.rbegin(), datagrams.rend(), [&](const auto& d) { reversed.add(d); });
    QCOMPARE(reversed.completed.size(), std::size_t(1));
    QVERIFY(reversed.completed.front().payload == payload);
    QCOMPARE(reversed.completed.front().encoding, Encoding::cbor);
    QCOMPARE(reversed.reassembler.pending_samples(), std::size_t(0));

    // A sample of one datagram has no part that could be lost while another arrives: without it
    // nothing would be pending, and nothing could be given up.
    if (datagrams.size() > 1) {
        Feed missing;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            // The segment left out is the middle one; with two segments, that is the second, so
            // the sample's end is not known either.
            if (i != datagrams.size() / 2) {
                missing.add(datagrams[i]);
            }
        }
        // The next sample uses the default segment size, which may differ from the row's. Its
        // completion is what makes the reassembler give up sample 300, with a fault that names 301
        // as the cause.
        for (const std::string& next : wire::opentrackio::packets(payload, Encoding::cbor, 301)) {
            missing.add(next);
        }
        QCOMPARE(missing.completed.size(), std::size_t(1));
        QCOMPARE(missing.completed.front().sequence, std::uint16_t(301));
        QCOMPARE(missing.reassembler.dropped_samples(), std::uint64_t(1));
        QCOMPARE(missing.dropped.size(), std::size_t(1));
        QCOMPARE(missing.dropped.front().reason, std::string_view("incomplete_sample"));
        QVERIFY2(
            missing.dropped.front().detail.find("sample 301 completed first") != std::string::npos,
            missing.dropped.front().detail.c_str());
    }
}

// Feeds of three-segment samples: "sequence:segment ..." in arrival order.
void tst_OpenTrackIo::reassembly_data() {
    QTest::addColumn<QString>("feed");
    QTest::addColumn<QList<int>>("completed");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("ignored");
    QTest::addColumn<int>("pending");

    QTest::newRow("in order") << "1:0 1:1 1:2" << QList<int>{1} << 0 << 0 << 0;
    QTest::newRow("reversed") << "1:2 1:1 1:0" << QList<int>{1} << 0 << 0 << 0;
    // Three segments are ignored: the second 1:0 before completion, then 1:2 and 1:0 after it.
    // Those late ones must not start sample 1 again, which would leave something pending.
    QTest::newRow("repeats before and after completion")
        << "1:0 1:0 1:2 1:1 1:2 1:0" << QList<int>{1} << 0 << 3 << 0;
    QTest::newRow("a segment lost, the next sample completes")
        << "1:0 1:2 2:0 2:1 2:2" << QList<int>{2} << 1 << 0 << 0;
    // Sample 1 is given up as soon as sample 2 completes, so its missing segment, when it comes,
    // is counted as ignored and does not complete it.
    QTest::newRow("the lost segment comes after all")
        << "1:0 1:2 2:0 2:1 2:2 1:1" << QList<int>{2} << 1 << 1 << 0;
    QTest::newRow("interleaved, the earlier completes first")
        << "1:0 2:0 1:1 2:1 1:2 2:2" << QList<int>{1, 2} << 0 << 0 << 0;
    // Sample 1 lacks only one segment when sample 2 completes, and is given up all the same. Its
    // last segment then counts as ignored.
    QTest::newRow("interleaved, the later completes first")
        << "1:0 1:1 2:0 2:1 2:2 1:2" << QList<int>{2} << 1 << 1 << 0;
    // An older number is not refused as such: nothing of sample 1 was pending when sample 2
    // completed, so nothing was given up, and sample 1 can still complete afterwards.
    QTest::newRow("an earlier sample whole after a later one")
        << "2:0 2:1 2:2 1:0 1:1 1:2" << QList<int>{2, 1} << 0 << 0 << 0;
    // Completing a sample gives up only the earlier ones that are pending. Sample 3 comes later
    // than sample 1 and keeps its place.
    QTest::newRow("a later pending sample stays")
        << "3:0 1:0 1:1 1:2" << QList<int>{1} << 0 << 0 << 1;
    // Four samples may be pending at once, so the first segment of a fifth costs one of them.
    QTest::newRow("more samples pending than allowed")
        << "1:0 2:0 3:0 4:0 5:0" << QList<int>{} << 1 << 0 << 4;
    QTest::newRow("across the wrap")
        << "65535:0 65535:1 65535:2 0:0 0:1 0:2" << QList<int>{65535, 0} << 0 << 0 << 0;
    // Sequence numbers are compared across the 16-bit wrap: 0 counts as later than 65534, so
    // completing it gives up the older sample. Compared as plain numbers, 65534 would be the later
    // one and would stay pending.
    QTest::newRow("across the wrap, a segment lost")
        << "65534:0 65534:2 0:0 0:1 0:2" << QList<int>{0} << 1 << 0 << 0;
}

void tst_OpenTrackIo::reassembly() {
    QFETCH(QString, feed);
    QFETCH(QList<int>, completed);
    QFETCH(int, dropped);
    QFETCH(int, ignored);
    QFETCH(int, pending);
    Feed fed;
    for (const QString& item : feed.split(' ')) {
        const auto sequence = std::uint16_t(item.section(':', 0, 0).toUInt());
        // The item "2:1" stands for the middle segment of sample 2. The segments are made anew for
        // each item, so a repeated item brings exactly the same bytes.
        fed.add(three_segments(sequence).at(std::size_t(item.section(':', 1, 1).toInt())));
    }
    QList<int> got;
    for (const auto& sample : fed.completed) {
        got.append(sample.sequence);
        // The payload is compared as well as the number, so a sample put together with bytes of
        // another would not pass.
        QVERIFY(sample.payload == payload_of(three_segments(sample.sequence)));
    }
    QCOMPARE(got, completed);
    QCOMPARE(fed.reassembler.dropped_samples(), std::uint64_t(dropped));
    // The reassembler's own count and the faults it handed out must agree: a sample may not
    // disappear without a report.
    QCOMPARE(fed.dropped.size(), std::size_t(dropped));
    QCOMPARE(fed.reassembler.ignored_segments(), std::uint64_t(ignored));
    QCOMPARE(fed.reassembler.pending_samples(), std::size_t(pending));
}

// Segments that no correct sender makes give their sample up, with a reason.
void tst_OpenTrackIo::inconsistentSegments_data() {
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QByteArray>("detail");
    // The datagram is built from its parts, with any offset, encoding and flag, as packets() cuts
    // a payload into segments that agree with each other. All belong to sample 9, so two in one
    // row meet in the same sample.
    const auto segment = [](std::string_view payload, std::uint8_t encoding, std::uint32_t offset,
                            bool last) {
        return bytes(opentrackio_datagram(payload, encoding, 9, offset, last));
    };
    QTest::newRow("two encodings") << QList{segment("abc", 1, 0, false), segment("def", 2, 3, true)}
                                   << QByteArray("the segment at 3 names another encoding");
    // "abcd" covers offsets 0 to 3 and the next segment starts at 3, so one byte is claimed twice.
    QTest::newRow("overlapping bytes")
        << QList{segment("abcd", 1, 0, false), segment("def", 1, 3, true)}
        << QByteArray("the segment at 3 overlaps another");
    // Another text at an offset already held is a contradiction and gives the sample up. An exact
    // repeat is merely ignored, as the reassembly rows show.
    QTest::newRow("same offset, other bytes")
        << QList{segment("abc", 1, 0, false), segment("abd", 1, 0, false)}
        << QByteArray("the segment at 0 overlaps another");
    // Both claim to be the last: 6 + 3 ends the sample at 9 and 6 + 4 ends it at 10.
    QTest::newRow("two different ends")
        << QList{segment("abc", 1, 6, true), segment("abcd", 1, 6, true)}
        << QByteArray("ends the sample at 10, not 9");
    // The last segment covers 3 to 5 and so ends the sample at 6, which leaves no room for a
    // segment that starts there.
    QTest::newRow("a segment after the last")
        << QList{segment("abc", 1, 3, true), segment("def", 1, 6, false)}
        << QByteArray("the segment at 6 reaches past the last segment");
    // The bytes at 3 to 5 are already held when a segment claims to end the sample at 3, so the
    // end itself is what contradicts them.
    QTest::newRow("the last before bytes held")
        << QList{segment("def", 1, 3, false), segment("abc", 1, 0, true)}
        << QByteArray("the segment at 0 is the last, but bytes after it came");
    QTest::newRow("an empty segment not the last")
        << QList{segment("", 1, 0, false)}
        << QByteArray("the segment at 0 is empty and not the last");
    // Three bytes from max_payload_size - 2 end one byte past the limit, the smallest step beyond
    // it.
    QTest::newRow("beyond the largest payload")
        << QList{segment("abc", 1,
                         std::uint32_t(wire::opentrackio::Reassembler::max_payload_size - 2), true)}
        << QByteArray("ends beyond 1048576 bytes");
}

void tst_OpenTrackIo::inconsistentSegments() {
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QByteArray, detail);
    Feed fed;
    for (const QByteArray& datagram : datagrams) {
        fed.add(view(datagram));
    }
    QVERIFY(fed.completed.empty());
    QCOMPARE(fed.dropped.size(), std::size_t(1));
    QCOMPARE(fed.dropped.front().reason, std::string_view("incomplete_sample"));
    QVERIFY2(bytes(fed.dropped.front().detail).contains(detail),
             fed.dropped.front().detail.c_str());
    QCOMPARE(fed.reassembler.pending_samples(), std::size_t(0));
    // A sample given up stays given up: its segments are ignored, not a new sample.
    fed.add(view(datagrams.front()));
    QCOMPARE(fed.reassembler.pending_samples(), std::size_t(0));
}

// Whatever arrives, the reassembler holds no more than its bound: samples that never complete,
// each reaching for the largest payload, and samples of more segments than allowed.
void tst_OpenTrackIo::reassemblerMemoryIsBounded() {
    using wire::opentrackio::Reassembler;
    Feed fed;
    const std::string full(wire::opentrackio::max_segment_payload, 'x');
    std::size_t most = 0;
    for (std::uint16_t sequence = 0; sequence < 40; ++sequence) {
        // One segment in eight is sent and none is marked as the last, so no sample can complete,
        // yet each reaches towards the largest payload. That tries the bound on what is really
        // held, not just the one on a sample's length.
        for (std::size_t offset = 0; offset + full.size() <= Reassembler::max_payload_size;
             offset += full.size() * 8) {
            fed.add(opentrackio_datagram(full, 1, sequence, std::uint32_t(offset), false));
        }
        // The peak is taken after each sample and not only at the end, because samples given up on
        // the way free their bytes again.
        most = std::max(most, fed.reassembler.buffered_bytes());
        QVERIFY(fed.reassembler.pending_samples() <= Reassembler::max_pending_samples);
    }
    QVERIFY2(most <= Reassembler::max_buffered_bytes, qPrintable(QString::number(most)));
    // Without a lower bound the test would also pass if the reassembler kept nothing at all.
    QVERIFY(most > Reassembler::max_buffered_bytes / 16);  // the flood did fill it
    // Each new sample beyond the number allowed costs one pending sample, and the last ones are
    // still pending at the end, so the difference is what was given up.
    QCOMPARE(fed.reassembler.dropped_samples(),
             std::uint64_t(40 - Reassembler::max_pending_samples));

    Feed tiny;
    // The loop includes its limit, so one segment more than allowed is sent: offsets 0 to 2048
    // make 2049 segments of one byte. The sample is small, so it is the number of segments that
    // ends it and not its size.
    for (std::uint32_t offset = 0; offset <= Reassembler::max_segments_per_sample; ++offset) {
        tiny.add(opentrackio_datagram("x", 1, 5, offset, false));
    }
    QCOMPARE(tiny.reassembler.dropped_samples(), std::uint64_t(1));
    QVERIFY(bytes(tiny.dropped.front().detail).contains("more than 2048 segments"));
    // Giving a sample up must also free what it held, or many small samples could add up.
    QCOMPARE(tiny.reassembler.buffered_bytes(), std::size_t(0));
}

void tst_OpenTrackIo::versionRead_data() {
    QTest::addColumn<QList<int>>("claimed");  // protocol.version; empty: none
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<int>("segment_size");
    QTest::addColumn<QList<ProtocolVersion>>("summed_as");  // per datagram, the last for the rest
    QTest::addColumn<std::optional<ProtocolVersion>>("forced");
    QTest::addColumn<QString>("expected");  // the version read as, else the fault's reason

    const QList<int> v100{1, 0, 0};
    const QList<int> v101{1, 0, 1};
    const QList<ProtocolVersion> as_100{ProtocolVersion::v1_0_0};
    const QList<ProtocolVersion> as_101{ProtocolVersion::v1_0_1};
    const QList<ProtocolVersion> mixed{ProtocolVersion::v1_0_1, ProtocolVersion::v1_0_0};
    // Left empty, this tells the reader no version, so it goes by what the sample names and by its
    // checksums.
    const std::optional<ProtocolVersion> as_named;
    const std::optional<ProtocolVersion> told_100 = ProtocolVersion::v1_0_0;
    const std::optional<ProtocolVersion> told_101 = ProtocolVersion::v1_0_1;
    for (const Encoding encoding : {Encoding::json, Encoding::cbor}) {
        const QByteArray name = encoding == Encoding::json ? "json: " : "cbor: ";
        // A segment size of 20 cuts these payloads into several datagrams and 1484 leaves them
        // whole. versionRead relies on that split, so a new row should use one of the two or a
        // size on the same side of 100.
        const auto row = [&](const char* label, const QList<int>& claimed, int segment_size,
                             const QList<ProtocolVersion>& summed_as,
                             const std::optional<ProtocolVersion>& forced, const char* expected) {
            QTest::newRow(name + label)
                << claimed << encoding << segment_size << summed_as << forced << expected;
        };
        row("1.0.0", v100, 1484, as_100, as_named, "1.0.0");
        row("1.0.0 in segments", v100, 20, as_100, as_named, "1.0.0");
        row("1.0.1", v101, 20, as_101, as_named, "1.0.1");
        // A sample that names 1.0.1 but carries the sums of 1.0.0 throughout gets a reason of its
        // own. The opposite mix, and samples whose segments are summed in both ways, are reported
        // as bad_checksum.
        row("1.0.1 summed as 1.0.0", v101, 1484, as_100, as_named, "checksum_1_0_0");
        row("1.0.1 in segments summed as 1.0.0", v101, 20, as_100, as_named, "checksum_1_0_0");
        row("1.0.1 with a segment summed as 1.0.0", v101, 20, mixed, as_named, "bad_checksum");
        row("1.0.0 summed as 1.0.1", v100, 20, as_101, as_named, "bad_checksum");
        row("1.0.0 with a segment summed as 1.0.1", v100, 20, mixed, as_named, "bad_checksum");
        // A later version that the reader does not know is held to the rules of 1.0.1, checksum
        // included, and reported as 1.0.1.
        row("a later version, by 1.0.1's rules", QList<int>{1, 1, 0}, 1484, as_101, as_named,
            "1.0.1");
        row("a later version summed as 1.0.0", QList<int>{2, 0, 0}, 1484, as_100, as_named,
            "checksum_1_0_0");
        // With no version in the sample, the checksum decides. All the segments must agree on one,
        // so the mixed row below is refused.
        row("no version, summed as 1.0.0", {}, 20, as_100, as_named, "1.0.0");
        row("no version, summed as 1.0.1", {}, 1484, as_101, as_named, "1.0.1");
        row("no version, segments summed both ways", {}, 20, mixed, as_named, "bad_checksum");
        row("told 1.0.0", v100, 20, as_100, told_100, "1.0.0");
        // What the reader is told goes before what the sample claims: the sample names 1.0.1, but
        // is summed and read as 1.0.0.
        row("told 1.0.0 though it claims 1.0.1", v101, 1484, as_100, told_100, "1.0.0");
        row("told 1.0.0, summed as 1.0.1", v100, 1484, as_101, told_100, "bad_checksum");
        row("told 1.0.1, a 1.0.0 sample", v100, 1484, as_100, told_101, "checksum_1_0_0");
        row("told 1.0.1, a 1.0.0 sample in segments", v100, 20, as_100, told_101, "checksum_1_0_0");
    }
}

// The version a sample is read as, and the checksum it is held to, through the reader that
// puts segments together: every datagram summed as either version is taken, and the sample
// then read or refused as a whole.
void tst_OpenTrackIo::versionRead() {
    QFETCH(QList<int>, claimed);
    QFETCH(Encoding, encoding);
    QFETCH(int, segment_size);
    QFETCH(QList<ProtocolVersion>, summed_as);
    QFETCH(std::optional<ProtocolVersion>, forced);
    QFETCH(QString, expected);
    const std::vector<std::string> datagrams =
        versioned_sample(claimed, encoding, std::size_t(segment_size), summed_as);
    // This guards the rows themselves: were a payload to become small enough for one segment, the
    // cases about several segments would test nothing.
    QCOMPARE(datagrams.size() > 1, segment_size < 100);
    wire::DatagramReader reader(std::nullopt, forced);
    // A segment with the sum of the wrong version must not be refused on its own, since the
    // version is known only once the sample is whole. Until then each datagram just counts as a
    // segment.
    for (std::size_t k = 0; k + 1 < datagrams.size(); ++k) {
        QCOMPARE(reader.read(datagrams[k]).kind, wire::DatagramReader::Kind::segment);
    }
    const wire::DatagramReader::Result last = reader.read(datagrams.back());
    QCOMPARE(last.reads.size(), std::size_t(1));
    const wire::Decoded& decoded = last.reads.front().decoded;
    // The column holds either a version or a fault's reason, so a fault where a version was
    // expected fails here, and a sample read where a fault was expected fails at the version
    // below.
    if (const auto* fault = std::get_if<wire::Fault>(&decoded)) {
        QVERIFY2(expected == QString::fromUtf8(fault->reason.data(), int(fault->reason.size())),
                 qPrintable(describe(decoded)));
        return;
    }
    const auto& observation = std::get<wire::Observation>(decoded);
    QCOMPARE(QString::fromUtf8(observation.protocol_version.data(),
                               int(observation.protocol_version.size())),
             expected);
    QCOMPARE(observation.identity.text(), std::string("source 4"));
    QCOMPARE(observation.sequence, std::optional<std::uint64_t>(9));
}

void tst_OpenTrackIo::timecode_data() {
    QTest::addColumn<qint64>("unix_ns");
    QTest::addColumn<quint64>("num");
    QTest::addColumn<quint64>("den");
    QTest::addColumn<QString>("expected");  // "HH:MM:SS:FF", ';' before drop-frame frames
    QTest::addColumn<int>("sub_frame");     // -1: none

    const auto at = [](std::int64_t day_start, std::uint64_t n, std::uint64_t num,
                       std::uint64_t den) { return qint64(frame_start(day_start, n, num, den)); };
    const std::int64_t day_before = a_midnight - ns_per_day;
    for (const std::uint64_t rate : {24u, 25u, 30u}) {
        const QByteArray name = QByteArray::number(quint64(rate));
        const QString last = QString("23:59:59:%1").arg(rate - 1);
        // The frame is counted from the midnight before, so the last one of that day is 86400 *
        // rate - 1. At 25 that is 2,159,999, labelled 23:59:59:24.
        QTest::newRow(name + ": the day's last frame") << at(day_before, 86400 * rate - 1, rate, 1)
                                                       << quint64(rate) << quint64(1) << last << -1;
        QTest::newRow(name + ": midnight")
            << at(a_midnight, 0, rate, 1) << quint64(rate) << quint64(1) << "00:00:00:00" << -1;
        // A moment 1000 ns into the frame must give the same label as its start: frame rate + 1 is
        // one second and one frame after midnight.
        QTest::newRow(name + ": after midnight")
            << at(a_midnight, rate + 1, rate, 1) + 1000 << quint64(rate) << quint64(1)
            << "00:00:01:01" << -1;
    }
    // Each row gives the real frame since midnight and its label. At 29.97, frame 1800 would be
    // 00:01:00:00 without the skip and becomes 00:01:00;02. In ten minutes nine skip two numbers,
    // so the tenth begins at 18000 - 18 = 17982; at 59.94, with four numbers, at 36000 - 36 =
    // 35964. A day has 2,592,000 - 2592 = 2,589,408 labels at 29.97, so frame 2,589,410, which
    // begins 86,399.98 s after midnight, is labelled from the start again, as 00:00:00;02.
    const struct {
        const char* name;
        std::uint64_t num;
        std::uint64_t frame;
        const char* label;
    } drop_frame[] = {
        {"29.97: before the first minute", 30000, 1799, "00:00:59;29"},
        {"29.97: the first minute skips 00 and 01", 30000, 1800, "00:01:00;02"},
        {"29.97: before the tenth minute", 30000, 17981, "00:09:59;29"},
        {"29.97: the tenth minute keeps 00", 30000, 17982, "00:10:00;00"},
        {"29.97: the eleventh minute skips", 30000, 17982 + 1800, "00:11:00;02"},
        {"29.97: the day's last frames wrap", 30000, 2589410, "00:00:00;02"},
        {"59.94: before the first minute", 60000, 3599, "00:00:59;59"},
        {"59.94: the first minute skips 00 to 03", 60000, 3600, "00:01:00;04"},
        {"59.94: before the tenth minute", 60000, 35963, "00:09:59;59"},
        {"59.94: the tenth minute keeps 00", 60000, 35964, "00:10:00;00"},
    };
    for (const auto& row : drop_frame) {
        QTest::newRow(row.name) << at(a_midnight, row.frame, row.num, 1001) << quint64(row.num)
                                << quint64(1001) << row.label << -1;
    }
    // This rate drops no numbers, so its labels run behind the clock: frame 1440 is 60 * 24 and
    // reads one minute, though 60.06 s have passed.
    QTest::newRow("23.976 counts 24 a second")
        << at(a_midnight, 1440, 24000, 1001) << quint64(24000) << quint64(1001) << "00:01:00:00"
        << -1;
    // At 1.234567 s the sample is 1234, the 234th after the full second. Ten samples share a frame
    // number, so it is frame 23 with sub-frame 4.
    QTest::newRow("1000 a second: frames of 10")
        << qint64(a_midnight + 1'234'567'000) << quint64(1000) << quint64(1) << "00:00:01:23" << 4;
    // 12.5 ms into the hour is sample 3: the second sample of frame 1.
    QTest::newRow("240 a second: frames of 2")
        << qint64(a_midnight + 3'600'000'000'000 + 12'500'001) << quint64(240) << quint64(1)
        << "01:00:00:01" << 1;
    // A time before 1970 has no timecode at all; the empty label stands for that.
    QTest::newRow("before 1970") << qint64(-1) << quint64(25) << quint64(1) << "" << -1;
}

void tst_OpenTrackIo::timecode() {
    QFETCH(qint64, unix_ns);
    QFETCH(quint64, num);
    QFETCH(quint64, den);
    QFETCH(QString, expected);
    QFETCH(int, sub_frame);
    const auto timecode = wire::opentrackio::timecode_at(unix_ns, core::Rate{num, den});
    if (expected.isEmpty()) {
        QVERIFY(!timecode);
        return;
    }
    QVERIFY(timecode);
    const QString label = QString("%1:%2:%3%4%5")
                              .arg(timecode->hours, 2, 10, QChar('0'))
                              .arg(timecode->minutes, 2, 10, QChar('0'))
                              .arg(timecode->seconds, 2, 10, QChar('0'))
                              .arg(timecode->drop_frame ? ';' : ':')
                              .arg(timecode->frames, 2, 10, QChar('0'));
    QCOMPARE(label, expected);
    // No sub-frame and sub-frame 0 are different results, so -1 in the column is turned into an
    // empty optional and not into a number.
    QCOMPARE(timecode->sub_frame,
             sub_frame < 0 ? std::nullopt : std::optional<std::uint32_t>(sub_frame));
    // Fast rates are grouped into frames of several samples, which keeps the frame number within
    // this bound at 240 and 1000 a second too.
    QVERIFY(timecode->frames <= 119);
}

// Samples due at a stream's exact period, rounded down to the nanosecond, get one frame
// each: a stream that starts on a frame boundary must not see a frame twice or skip one.
void tst_OpenTrackIo::timecodeCountsEverySample_data() {
    QTest::addColumn<quint64>("num");
    QTest::addColumn<quint64>("den");
    QTest::addColumn<qint64>("start_ns");
    // 1001 s after midnight is a frame boundary at every rate here.
    const qint64 on_boundary = a_midnight + 1001 * qint64(1'000'000'000);
    QTest::newRow("23.976 from a frame boundary") << quint64(24000) << quint64(1001) << on_boundary;
    QTest::newRow("29.97 drop-frame from a frame boundary")
        << quint64(30000) << quint64(1001) << on_boundary;
    // 7 ms is less than the 16.68 ms of a frame at this rate, so the stream starts inside a frame
    // and each later sample falls at about the same place in its own.
    QTest::newRow("59.94 drop-frame, mid-frame")
        << quint64(60000) << quint64(1001) << on_boundary + 7'000'000;
    QTest::newRow("25 from a frame boundary") << quint64(25) << quint64(1) << on_boundary;
    QTest::newRow("12.5 mid-frame") << quint64(25) << quint64(2) << on_boundary + 123;
}

void tst_OpenTrackIo::timecodeCountsEverySample() {
    QFETCH(quint64, num);
    QFETCH(quint64, den);
    QFETCH(qint64, start_ns);
    std::optional<std::int64_t> previous;
    // The run is long enough to pass several minutes and, at both drop-frame rates, a tenth
    // minute: at 59.94 it lasts 667 s, from 00:16:41 to about 00:27:48. It does not reach midnight
    // at any of these rates, so the counts need no wrap.
    for (std::uint64_t n = 0; n < 40'000; ++n) {
        // Each time is computed from the sample's index and not from the time before it, so the
        // rounding to nanoseconds does not add up over the run.
        const auto timecode = wire::opentrackio::timecode_at(
            start_ns + core::sample_offset_ns(core::Rate{num, den}, n), core::Rate{num, den});
        QVERIFY(timecode);
        const std::int64_t count = frame_count(*timecode);
        // The labels are turned back into plain counts, so the numbers that drop-frame skips are
        // not taken for lost frames. A repeated frame shows as the same count and a lost one as a
        // step of two.
        if (previous && count != *previous + 1) {
            QFAIL(qPrintable(
                QString("sample %1: frame %2 after %3").arg(n).arg(count).arg(*previous)));
        }
        previous = count;
    }
}

// The timestamp is the due time moved by the offset (TAI − UTC for PTP's timescale); the
// timecode is the time of day in UTC whatever the offset, even where TAI is a day further.
void tst_OpenTrackIo::sampleFields_data() {
    QTest::addColumn<qint64>("offset_s");
    QTest::addColumn<qint64>("due_ns");
    // Hours, minutes, seconds, frames; drop-frame labels run two frames ahead by day's end.
    QTest::addColumn<QList<int>>("timecode");
    // At 30000/1001, 1.5 s are 44.96 frames, so frame 44 is showing: one second and 14 frames.
    QTest::newRow("UTC") << qint64(0) << qint64(a_midnight + 1'500'000'000)
                         << QList<int>{0, 0, 1, 14};
    QTest::newRow("TAI") << qint64(37) << qint64(a_midnight + 1'500'000'000)
                         << QList<int>{0, 0, 1, 14};
    // Ten seconds before midnight the frame is 2,589,110. The label 23:59:50;02 counts 86390 * 30
    // + 2 = 2,591,702 numbers, less the 2592 dropped by then, which is the same frame. With 37 s
    // added the timestamp is already in the next day, but the timecode must not follow it.
    QTest::newRow("TAI, past midnight in TAI but not in UTC")
        << qint64(37) << qint64(a_midnight - 10'000'000'000) << QList<int>{23, 59, 50, 2};
}

void tst_OpenTrackIo::sampleFields() {
    QFETCH(qint64, offset_s);
    QFETCH(qint64, due_ns);
    QFETCH(QList<int>, timecode);
    wire::opentrackio::SourceSettings settings = seeded();
    settings.rate.num = 30000;
    settings.rate.den = 1001;
    settings.source_number = 7;
    settings.source_id = "urn:uuid:0123abcd-0000-4000-8000-00000000beef";
    settings.timestamp_offset_s = offset_s;
    wire::opentrackio::OpenTrackIoStream stream(settings);
    // The values stand in channel order, and the expectations below show which field each goes to.
    // They differ from one another, so two channels swapped on the way would show.
    const Values values{0.5,    -0.25, 2.0,  10.0, -20.0,  30.0, 0.001,
                        -0.002, 1.5,   -1.5, 55.0, 2500.0, 0.4};
    const wire::Encoded encoded =
        stream.sample(input_of(values, 3, due_ns), wire::Meaning::include);
    const json sample = document_of(encoded);

    QCOMPARE(sample["protocol"], json({{"name", "OpenTrackIO"}, {"version", {1, 0, 1}}}));
    QCOMPARE(sample["sourceId"], json("urn:uuid:0123abcd-0000-4000-8000-00000000beef"));
    QCOMPARE(sample["sourceNumber"], json(7));
    QVERIFY(wire::opentrackio::is_urn_uuid(sample["sampleId"].get<std::string>()));
    // "urn:uuid:" takes 9 characters, so the version digit, at position 14 of the UUID, is at 23.
    // The variant digit, at position 19, is at 28 and is one of 8, 9, a and b.
    QCOMPARE(sample["sampleId"].get<std::string>().at(23), '4');  // version 4
    QVERIFY(QByteArray("89ab").contains(sample["sampleId"].get<std::string>().at(28)));

    const json& timing = sample["timing"];
    QCOMPARE(timing["mode"], json("internal"));
    QCOMPARE(timing["sampleRate"], json({{"num", 30000}, {"denom", 1001}}));
    // The offset moves only the whole seconds; the nanoseconds are those of the due time.
    QCOMPARE(timing["sampleTimestamp"], json({{"seconds", due_ns / 1'000'000'000 + offset_s},
                                              {"nanoseconds", due_ns % 1'000'000'000}}));
    // Under the default version the sequence number is the sample's index.
    QCOMPARE(timing["sequenceNumber"], json(3));
    QCOMPARE(timing["timecode"], json({{"hours", timecode[0]},
                                       {"minutes", timecode[1]},
                                       {"seconds", timecode[2]},
                                       {"frames", timecode[3]},
                                       {"frameRate", {{"num", 30000}, {"denom", 1001}}},
                                       {"dropFrame", true}}));

    QCOMPARE(sample["transforms"],
             json::array({{{"id", "Camera"},
                           {"translation", {{"x", 0.5}, {"y", -0.25}, {"z", 2.0}}},
                           {"rotation", {{"pan", 10.0}, {"tilt", -20.0}, {"roll", 30.0}}}}}));
    const json& lens = sample["lens"];
    QCOMPARE(lens["pinholeFocalLength"], json(55.0));
    // The channel's 2500 is written as 2.5: the field is in metres, a thousandth of the channel's
    // number.
    QCOMPARE(lens["focusDistance"], json(2.5));
    QCOMPARE(lens["projectionOffset"], json({{"x", 1.5}, {"y", -1.5}}));
    QCOMPARE(lens["distortion"], json::array({{{"radial", {0.001, -0.002}}}}));
    QCOMPARE(lens["encoders"]["zoom"].get<double>(), 0.5);  // 55 between 10 and 100
    // The encoder's value is the place of the channel's value between its limits, here 1 and
    // 10000, so 2500 gives 2499 / 9999, about 0.25. It uses the channel's own unit and not metres.
    QCOMPARE(lens["encoders"]["focus"].get<double>(), (2500.0 - 1.0) / (10000.0 - 1.0));
    QCOMPARE(lens["encoders"]["iris"].get<double>(), 0.4);

    QCOMPARE(sample["static"]["camera"],
             json({{"activeSensorPhysicalDimensions", {{"width", 9.6}, {"height", 5.4}}},
                   {"activeSensorResolution", {{"width", 1920}, {"height", 1080}}},
                   {"captureFrameRate", {{"num", 30000}, {"denom", 1001}}}}));
    QCOMPARE(sample["static"]["tracker"]["make"], json("tracking-data-generator"));
    // All the values can be carried as they are, so there is nothing to say about fields left out
    // or clamped.
    QVERIFY(encoded.adjustment.empty());

    // The next sample shows what changes and what stays: the sample's identifier is new, the
    // source's is the same, and the static block, which the first sample had, is left out.
    const wire::Encoded next =
        stream.sample(input_of(values, 4, a_midnight + 1'533'366'667), wire::Meaning::include);
    const json following = document_of(next);
    QVERIFY(following["sampleId"] != sample["sampleId"]);
    QCOMPARE(following["sourceId"], sample["sourceId"]);
    QVERIFY(!following.contains("static"));
}

void tst_OpenTrackIo::versionsOnTheWire_data() {
    QTest::addColumn<ProtocolVersion>("version");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<uint>("header_sequence");
    QTest::addColumn<quint64>("sample_sequence");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QList<int>>("numbers");
    QTest::newRow("1.0.1, first") << ProtocolVersion::v1_0_1 << quint64(0) << 0u << quint64(0)
                                  << "239.135.1.7" << QList<int>{1, 0, 1};
    // The header has room for only the low 16 bits, so 65537 is sent there as 1, while the sample
    // itself carries the number in full.
    QTest::newRow("1.0.1, past 16 bits") << ProtocolVersion::v1_0_1 << quint64(65537) << 1u
                                         << quint64(65537) << "239.135.1.7" << QList<int>{1, 0, 1};
    // The sample's own number wraps as well, at 32 bits: 0x100000002 leaves 2 in both places.
    QTest::newRow("1.0.1, past 32 bits") << ProtocolVersion::v1_0_1 << quint64(0x1'0000'0002) << 2u
                                         << quint64(2) << "239.135.1.7" << QList<int>{1, 0, 1};
    QTest::newRow("1.0.0, first") << ProtocolVersion::v1_0_0 << quint64(0) << 1u << quint64(1)
                                  << "235.135.1.7" << QList<int>{1, 0, 0};
    // Version 1.0.0 numbers its samples from 1, so index 65535 is sample 65536, which wraps to 0
    // in the header.
    QTest::newRow("1.0.0, wrapping") << ProtocolVersion::v1_0_0 << quint64(65535) << 0u
                                     << quint64(65536) << "235.135.1.7" << QList<int>{1, 0, 0};
}

// What the two versions put on the wire: the first sequence number, the checksum's modulus,
// the version the sample names and the multicast group.
void tst_OpenTrackIo::versionsOnTheWire() {
    QFETCH(ProtocolVersion, version);
    QFETCH(quint64, index);
    QFETCH(uint, header_sequence);
    QFETCH(quint64, sample_sequence);
    QFETCH(QString, group);
    QFETCH(QList<int>, numbers);
    wire::opentrackio::SourceSettings settings = seeded();
    settings.version = version;
    settings.source_number = 7;
    wire::opentrackio::OpenTrackIoStream stream(settings);
    const wire::Encoded encoded =
        stream.sample(input_of(record_defaults(), index), wire::Meaning::include);
    const std::string& datagram = encoded.datagrams.front();
    // The bytes are taken straight from the datagram, high byte first, so the layout on the wire
    // is tested without relying on read_header.
    const auto sequence =
        std::uint16_t((std::uint8_t(datagram[6]) << 8) | std::uint8_t(datagram[7]));
    QCOMPARE(uint(sequence), header_sequence);
    const auto carried =
        std::uint16_t((std::uint8_t(datagram[14]) << 8) | std::uint8_t(datagram[15]));
    // The sum is computed again with the modulus of the version under test, so a stream that kept
    // the other version's modulus would fail here even if its payload named the right version.
    QCOMPARE(carried, wire::opentrackio::packet_checksum(
                          datagram, wire::opentrackio::checksum_modulus(version)));
    const json sample = document_of(encoded);
    QCOMPARE(sample["timing"]["sequenceNumber"].get<quint64>(), sample_sequence);
    QCOMPARE(encoded.meaning.sequence, std::optional<std::uint64_t>(sample_sequence));
    QCOMPARE(sample["protocol"]["version"], json(std::vector<int>(numbers.begin(), numbers.end())));
    // The first byte of the group, 239 or 235, tells the versions apart, and the last one is the
    // source number. The address is a number whose top byte comes first in the dotted form.
    const std::uint32_t address = wire::opentrackio::multicast_group(7, version).value();
    QCOMPARE(QString("%1.%2.%3.%4")
                 .arg(address >> 24)
                 .arg((address >> 16) & 0xff)
                 .arg((address >> 8) & 0xff)
                 .arg(address & 0xff),
             group);
    // Source numbers run from 1 to 200, so the values just outside have no group in either
    // version.
    QVERIFY(!wire::opentrackio::multicast_group(0, version));
    QVERIFY(!wire::opentrackio::multicast_group(201, version));
}

// The static block: in the first sample, then once about every 2 s of samples.
void tst_OpenTrackIo::staticBlockEveryTwoSeconds() {
    wire::opentrackio::SourceSettings settings = seeded();
    settings.rate.num = 60000;
    settings.rate.den = 1001;  // 2 s is 119.88 samples: every 120th
    wire::opentrackio::OpenTrackIoStream stream(settings);
    QList<int> with_static;
    // The stream starts at index 5, so the expected list shows that the static block goes with the
    // stream's first sample and is counted from there, not from index 0.
    for (std::uint64_t index = 5; index < 400; ++index) {
        const wire::Encoded encoded =
            stream.sample(input_of(record_defaults(), index), wire::Meaning::include);
        if (document_of(encoded).contains("static")) {
            with_static.append(int(index));
            // The chip size belongs to the static block, so the meaning may give it only in the
            // samples that carry the block. Otherwise it would claim more than a receiver can
            // read.
            QVERIFY(encoded.meaning.chip_size);
        } else {
            QVERIFY(!encoded.meaning.chip_size);
        }
    }
    QCOMPARE(with_static, (QList<int>{5, 125, 245, 365}));
}

void tst_OpenTrackIo::seededStreamRepeats() {
    for (const Encoding encoding : {Encoding::json, Encoding::cbor}) {
        wire::opentrackio::OpenTrackIoStream first(seeded(encoding));
        wire::opentrackio::OpenTrackIoStream second(seeded(encoding));
        wire::opentrackio::SourceSettings other_seed = seeded(encoding);
        other_seed.seed = 1;
        wire::opentrackio::OpenTrackIoStream third(other_seed);
        QCOMPARE(first.source_id(), second.source_id());
        QVERIFY(first.source_id() != third.source_id());
        // All three streams are asked for the same samples in the same order. A stream keeps state
        // from one sample to the next, so two with one seed stay equal only while they are stepped
        // together.
        for (std::uint64_t index = 0; index < 10; ++index) {
            const wire::SampleInput input = input_of(record_defaults(), index);
            const std::vector<std::string> datagrams =
                first.sample(input, wire::Meaning::include).datagrams;
            QVERIFY(datagrams == second.sample(input, wire::Meaning::include).datagrams);
            QVERIFY(datagrams != third.sample(input, wire::Meaning::include).datagrams);
        }
    }
}

// Whatever a channel holds, the field it cannot carry is left out and said so, the rest stays.
void tst_OpenTrackIo::omitted_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("pointer");  // the field as a JSON pointer
    QTest::addColumn<QString>("note");     // in the adjustment
    QTest::addColumn<bool>("present");     // whether the field is there after all

    const auto row = [](const char* name, const char* channel, double value, const char* pointer,
                        const char* note, bool present = false) {
        QTest::newRow(name) << channel << value << pointer << note << present;
    };
    for (const auto& [label, value] : {std::pair{"0", 0.0}, std::pair{"-0", -0.0},
                                       std::pair{"negative", -35.0}, std::pair{"NaN", not_a_number},
                                       std::pair{"inf", infinity}, std::pair{"-inf", -infinity}}) {
        // The field must be greater than 0, so both zeros and negative values are left out like
        // the values that are not finite. The same holds for the focus distance.
        row(qPrintable(QString("focal length %1").arg(label)), "foclen", value,
            "/lens/pinholeFocalLength", "omitted lens.pinholeFocalLength");
        row(qPrintable(QString("focus distance %1").arg(label)), "focdist", value,
            "/lens/focusDistance", "omitted lens.focusDistance");
    }
    // The channel's value is greater than 0, but dividing it by 1000 underflows to 0. The test for
    // a positive number must therefore look at the converted value.
    row("focus distance that is 0 in metres", "focdist", 1e-323, "/lens/focusDistance",
        "omitted lens.focusDistance");
    row("x NaN", "x", not_a_number, "/transforms/0/translation/x",
        "omitted transforms[0].translation.x");
    row("pan inf", "pan", infinity, "/transforms/0/rotation/pan",
        "omitted transforms[0].rotation.pan");
    // How much is left out depends on what the field needs: one bad centre value removes the whole
    // projection offset, and a bad k1 the whole distortion, while a bad k2 removes only the second
    // coefficient.
    row("cx NaN", "cx", not_a_number, "/lens/projectionOffset", "omitted lens.projectionOffset");
    row("cy -inf", "cy", -infinity, "/lens/projectionOffset", "omitted lens.projectionOffset");
    row("k1 NaN", "k1", not_a_number, "/lens/distortion", "omitted lens.distortion");
    row("k2 inf", "k2", infinity, "/lens/distortion/0/radial/1",
        "omitted lens.distortion[0].radial[1]");
    row("aperture NaN", "aperture", not_a_number, "/lens/encoders/iris",
        "omitted lens.encoders.iris");
    // An encoder's value has a range of 0 to 1, so a finite value outside it is moved to the
    // nearest end and the field stays. Only a value that is not a number leaves the field out.
    row("aperture above 1", "aperture", 2.0, "/lens/encoders/iris", "clamped lens.encoders.iris",
        true);
    row("aperture below 0", "aperture", -0.5, "/lens/encoders/iris", "clamped lens.encoders.iris",
        true);
    // The zoom is worked out from the focal length, whose limits are 10 and 100. At 250 it would
    // pass 1, so it is clamped.
    row("focal length beyond its limits", "foclen", 250.0, "/lens/encoders/zoom",
        "clamped lens.encoders.zoom", true);
    row("focal length NaN leaves no zoom", "foclen", not_a_number, "/lens/encoders/zoom",
        "omitted lens.encoders.zoom");
}

void tst_OpenTrackIo::omitted() {
    QFETCH(QString, channel);
    QFETCH(double, value);
    QFETCH(QString, pointer);
    QFETCH(QString, note);
    QFETCH(bool, present);
    const Values values = with(record_defaults(), channel.toStdString(), value);
    for (const Encoding encoding : {Encoding::json, Encoding::cbor}) {
        wire::opentrackio::OpenTrackIoStream stream(seeded(encoding));
        const wire::Encoded encoded = stream.sample(input_of(values), wire::Meaning::include);
        const json sample = document_of(encoded, encoding);
        const json::json_pointer field(pointer.toStdString());
        // Contains() with a JSON pointer gives false when a parent is missing too, so a field
        // counts as absent also when its whole block is gone.
        QCOMPARE(sample.contains(field), present);
        if (present) {
            QVERIFY(sample[field].get<double>() >= 0.0 && sample[field].get<double>() <= 1.0);
        }
        // The note is looked for anywhere in the text, since one bad channel can touch several
        // fields: a focal length of NaN takes away both the pinhole focal length and the zoom.
        QVERIFY2(QString::fromStdString(encoded.adjustment).contains(note),
                 encoded.adjustment.c_str());
        // Everything else of the record's defaults is still there.
        QVERIFY(sample.contains(json::json_pointer("/transforms/0/translation/y")));
        QVERIFY(sample.contains(json::json_pointer("/timing/timecode")));
    }
}

// The table of fields that the decoder checks samples against and the sender draws them from
// says what the schema says, field by field: the same members, the required ones, types,
// bounds, lengths, choices and forms. A field the schema gains or changes fails here.
void tst_OpenTrackIo::fieldTableIsTheSchemas() {
    // The schema's path is set by the build. Without the file the test is skipped and not failed,
    // as nothing could be compared.
    if (!QFile::exists(OPENTRACKIO_SCHEMA)) {
        QSKIP("no OpenTrackIO schema at " OPENTRACKIO_SCHEMA);
    }
    std::ifstream file(OPENTRACKIO_SCHEMA);
    const json schema = json::parse(file);
    QStringList differences;
    compare_with_schema(schema, wire::opentrackio::sample_field(), "", differences);
    // The differences are joined into one message, so a changed schema shows everything that needs
    // an entry in the table at once.
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join("\n")));
}

// A seeded stream sends the same bytes every run, whichever fields it draws; another seed draws
// other fields, or for the fixed sets other identifiers only.
void tst_OpenTrackIo::seedDecidesTheFields_data() {
    QTest::addColumn<FieldSet>("fields");
    // The rows come from the list of field sets itself, so a set added there is tested without a
    // change here. Whether it draws its fields must then be settled in the test below.
    for (const FieldSet fields : wire::opentrackio::field_sets) {
        QTest::newRow(field_set_name(fields).data()) << fields;
    }
}

void tst_OpenTrackIo::seedDecidesTheFields() {
    QFETCH(FieldSet, fields);
    // Each call makes a new stream, so two calls with one seed begin from the same state. The
    // meaning is skipped, because only the documents are compared.
    const auto payloads = [fields](std::uint64_t seed) {
        wire::opentrackio::SourceSettings settings = seeded();
        settings.seed = seed;
        settings.fields = fields;
        wire::opentrackio::OpenTrackIoStream stream(settings);
        std::vector<json> documents;
        for (std::uint64_t k = 0; k < 50; ++k) {
            documents.push_back(document_of(stream.sample(
                input_of(record_defaults(), k, a_midnight + std::int64_t(k) * 20'000'000),
                wire::Meaning::skip)));
        }
        return documents;
    };
    std::vector<json> first = payloads(1);
    // This comparison still includes the identifiers, so they too must repeat for the same seed.
    // They are erased only afterwards, for the comparison between two seeds.
    QVERIFY(payloads(1) == first);
    std::vector<json> other = payloads(2);
    // The identifiers aside, only the sets that draw their fields differ.
    for (std::vector<json>* documents : {&first, &other}) {
        for (json& document : *documents) {
            document.erase("sampleId");
            document.erase("sourceId");
        }
    }
    const bool drawn = fields == FieldSet::all || fields == FieldSet::random;
    // The test works in both directions: the sets that draw must differ between the seeds, and the
    // fixed sets must be equal once the identifiers are gone.
    QCOMPARE(other != first, drawn);
}

// The camera's pose is the transform named "Camera", else the last of the list; the others are
// named, in order, beside it.
void tst_OpenTrackIo::cameraTransform_data() {
    QTest::addColumn<QByteArray>("transforms");
    QTest::addColumn<double>("x");
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<QByteArray>("through");  // the transforms composed into the camera's pose
    // The object is left open on purpose, so that a row can close it with "}" or add an id first.
    const auto at = [](int x) {
        return "{\"translation\":{\"x\":" + QByteArray::number(x) + "},\"rotation\":{}";
    };
    QTest::newRow("one, without an id")
        << "[" + at(1) + "}]" << 1.0 << QByteArray("-") << QByteArray("-");
    QTest::newRow("a crane, the camera last and named")
        << "[" + at(1) + ",\"id\":\"Crane base\"}," + at(2) + ",\"id\":\"Crane arm\"}," + at(3) +
               ",\"id\":\"Camera\"}]"
        << 3.0 << QByteArray("Crane base > Crane arm > Camera")
        << QByteArray("Crane base > Crane arm > Camera");
    QTest::newRow("the last, none named Camera")
        << "[" + at(1) + ",\"id\":\"Dolly\"}," + at(2) + "}]" << 2.0 << QByteArray("Dolly > -")
        << QByteArray("Dolly > -");
    // Only the transforms up to and including the camera's are composed. The marker that follows
    // is named in the list, but does not move the camera.
    QTest::newRow("Camera first, before another")
        << "[" + at(1) + ",\"id\":\"Camera\"}," + at(2) + ",\"id\":\"Marker\"}]" << 1.0
        << QByteArray("Camera > Marker") << QByteArray("Camera");
    QTest::newRow("Camera twice: the first")
        << "[" + at(1) + ",\"id\":\"Camera\"}," + at(2) + ",\"id\":\"Camera\"}]" << 1.0
        << QByteArray("Camera > Camera") << QByteArray("Camera");
}

void tst_OpenTrackIo::cameraTransform() {
    QFETCH(QByteArray, transforms);
    QFETCH(double, x);
    QFETCH(QByteArray, named);
    // The payload goes straight to the decoder, so no header, checksum or reassembly has a part in
    // this test.
    const wire::Decoded decoded = wire::opentrackio::decode_payload(
        view("{\"transforms\":" + transforms + "}"), Encoding::json);
    QVERIFY2(std::holds_alternative<wire::Observation>(decoded), qPrintable(describe(decoded)));
    const auto& observation = std::get<wire::Observation>(decoded);
    // The observation's x is that of the camera's own transform, 3 for the crane, and not the
    // place that results from the whole chain, which is looked at below.
    QCOMPARE(observation.values[core::channel_index("x")], std::optional<double>(x));
    QCOMPARE(QByteArray::fromStdString(observation.transforms), named);
    QFETCH(QByteArray, through);
    QVERIFY(observation.details);
    const nlohmann::ordered_json& pose = (*observation.details)["pose"];
    QCOMPARE(QByteArray::fromStdString(pose["through"].get<std::string>()), through);
    // Every transform here is a translation along x alone: the pose adds them up.
    const int parts = int(through.count(">")) + 1;
    // The transforms have x values of 1, 2, 3 and so on, and those in the pose are the first ones
    // of the list. For the crane there are two ">" and so three parts, and the pose must be at 3 *
    // 4 / 2 = 6.
    QCOMPARE(pose["x"].get<double>(), double(parts * (parts + 1)) / 2);
}

// The camera's place on the stage from transforms composed in order: each translation in its
// parent's turned and scaled frame, the rotations (pan about Z, tilt about X, roll about Y,
// intrinsic) multiplied, the angles given back within +-180 degrees.
void tst_OpenTrackIo::composedPose_data() {
    using wire::opentrackio::TransformValues;
    QTest::addColumn<TransformChain>("chain");
    QTest::addColumn<PoseValues>("pose");
    const auto at = [](std::array<double, 3> translation, std::array<double, 3> rotation,
                       std::array<double, 3> scale = {1, 1, 1}) {
        return TransformValues{translation, rotation, scale};
    };
    QTest::newRow("none: the origin") << TransformChain{} << PoseValues{0, 0, 0, 0, 0, 0};
    QTest::newRow("one: as it is")
        << TransformChain{at({1, 2, 3}, {30, -20, 10})} << PoseValues{1, 2, 3, 30, -20, 10};
    // The parent stands at x = 10 and is turned by 90 degrees about Z, so the child's step of 1
    // along its own x goes along the stage's y: (10, 1, 0).
    QTest::newRow("a pan of 90 turns the child's x into y")
        << TransformChain{at({10, 0, 0}, {90, 0, 0}), at({1, 0, 0}, {0, 0, 0})}
        << PoseValues{10, 1, 0, 90, 0, 0};
    QTest::newRow("a tilt of 90 turns the child's y into z")
        << TransformChain{at({0, 0, 0}, {0, 90, 0}), at({0, 2, 0}, {0, 0, 0})}
        << PoseValues{0, 0, 2, 0, 90, 0};
    // The child's (1, 1, 1) becomes (2, 2, 2) and the parent's z of 1 is added to it unscaled. The
    // angle of 45 is not touched by the scale.
    QTest::newRow("a scale of 2 doubles the child's translation, not its turn")
        << TransformChain{at({0, 0, 1}, {0, 0, 0}, {2, 2, 2}), at({1, 1, 1}, {45, 0, 0})}
        << PoseValues{2, 2, 3, 45, 0, 0};
    // 170 + 20 = 190, which is given back as -170.
    QTest::newRow("pans add up, wrapped into +-180")
        << TransformChain{at({0, 0, 0}, {170, 0, 0}), at({0, 0, 0}, {20, 0, 0})}
        << PoseValues{0, 0, 0, -170, 0, 0};
    // Two full turns are added to -865, which leaves -145. It is a single transform, so the
    // wrapping must happen even when there is nothing to multiply.
    QTest::newRow("a full turn and more is the rest of it")
        << TransformChain{at({0, 0, 0}, {-865, 0, 0})} << PoseValues{0, 0, 0, 575 - 720, 0, 0};
    // With a tilt of 90 the axes of pan and roll fall together, so only their sum can be known.
    // The result puts it all into the pan, 10 + 25 = 35, and sets the roll to 0.
    QTest::newRow("a tilt of 90: the roll goes into the pan")
        << TransformChain{at({0, 0, 0}, {10, 90, 25})} << PoseValues{0, 0, 0, 35, 90, 0};
}

void tst_OpenTrackIo::composedPose() {
    QFETCH(TransformChain, chain);
    QFETCH(PoseValues, pose);
    const wire::opentrackio::Pose composed = wire::opentrackio::composed_pose(chain);
    const PoseValues got{composed.position[0], composed.position[1], composed.position[2],
                         composed.rotation[0], composed.rotation[1], composed.rotation[2]};
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The angles pass through sines and cosines and back, so the results are compared within a
        // small tolerance and not exactly.
        QVERIFY2(std::abs(got[i] - pose[i]) < 1e-9,
                 qPrintable(QString("value %1: %2, not %3").arg(i).arg(got[i]).arg(pose[i])));
    }
}

// An integer field may be written with a fraction of 0 or an exponent, or as a CBOR float, as
// the schema counts integers: it is read as the integer, up to the largest its field allows.
void tst_OpenTrackIo::integersWrittenAsFractions_data() {
    QTest::addColumn<QByteArray>("payload");  // JSON text
    QTest::addColumn<Encoding>("encoding");
    // The large numbers are 2^32 - 1 for the sequence number and 2^48 - 1 for the seconds. A
    // double holds both exactly, so writing them as fractions loses nothing.
    const QByteArray with_zero_fractions =
        R"({"protocol":{"name":"OpenTrackIO","version":[1.0,0.0,0.0]},"sourceNumber":7.0,)"
        R"("timing":{"sequenceNumber":4294967295.0,)"
        R"("sampleTimestamp":{"seconds":281474976710655.0,"nanoseconds":999999999.0}}})";
    QTest::newRow("json, fractions of 0") << with_zero_fractions << Encoding::json;
    QTest::newRow("json, exponents")
        << QByteArray(R"({"protocol":{"name":"OpenTrackIO","version":[1e0,0e0,0E+0]},)"
                      R"("sourceNumber":0.7e1,"timing":{"sequenceNumber":4.294967295e9,)"
                      R"("sampleTimestamp":{"seconds":2.81474976710655e14,)"
                      R"("nanoseconds":9.99999999e8}}})")
        << Encoding::json;
    // The text is the same as in the first row. The test turns it into CBOR, where the numbers are
    // then stored as floats.
    QTest::newRow("cbor, floats") << with_zero_fractions << Encoding::cbor;
}

void tst_OpenTrackIo::integersWrittenAsFractions() {
    QFETCH(QByteArray, payload);
    QFETCH(Encoding, encoding);
    std::string encoded(view(payload));
    if (encoding == Encoding::cbor) {
        const json document = json::parse(encoded);
        // The CBOR row depends on the parser keeping 7.0 as a float. Were it an integer here,
        // to_cbor would write an integer and the row would test nothing.
        QVERIFY(document["sourceNumber"].is_number_float());
        const std::vector<std::uint8_t> cbor = json::to_cbor(document);
        encoded.assign(cbor.begin(), cbor.end());
    }
    const wire::Decoded decoded = wire::opentrackio::decode_payload(encoded, encoding);
    QVERIFY2(std::holds_alternative<wire::Observation>(decoded), qPrintable(describe(decoded)));
    const auto& observation = std::get<wire::Observation>(decoded);
    QCOMPARE(observation.protocol_version, std::string_view("1.0.0"));
    QCOMPARE(observation.identity.source_number, std::optional<std::uint32_t>(7));
    QCOMPARE(observation.sequence, std::optional<std::uint64_t>(4'294'967'295));
    QVERIFY(observation.timestamp == wire::Timestamp({281'474'976'710'655, 999'999'999}));
}

// Each pitfall case, in JSON and CBOR: the fields its sample must have and must not have (JSON
// pointers), its datagrams, its note in the adjustment, and that the decoder reads what the
// meaning says, the camera's values as they are except where the case turns the angles.
void tst_OpenTrackIo::pitfallCases_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    const QStringList camera{"/transforms/0/translation/x", "/transforms/0/rotation/pan"};
    // This path goes into the absent list, where it says that there is no second transform.
    const QStringList one_transform{"/transforms/1"};
    const struct {
        const char* name;
        QStringList present;
        QStringList absent;
    } rows[]{
        {"transform without id", camera, one_transform + QStringList{"/transforms/0/id"}},
        {"translation and rotation missing members",
         {"/transforms/0/translation/x", "/transforms/0/translation/z",
          "/transforms/0/rotation/pan", "/transforms/0/rotation/roll"},
         {"/transforms/0/translation/y", "/transforms/0/rotation/tilt"}},
        {"camera after a transform whose id contains Camera",
         {"/transforms/1/translation/x", "/transforms/0/translation/x"},
         {"/transforms/2"}},
        {"several transforms and none called Camera",
         {"/transforms/0/id", "/transforms/1/id", "/transforms/1/rotation/pan"},
         {"/transforms/2"}},
        {"angles beyond +-180 degrees", camera, one_transform},
        {"angles beyond a full turn", camera, one_transform},
        {"sample rate with a large denominator",
         {"/timing/sampleRate/denom", "/timing/timecode/frameRate/denom"},
         {}},
        {"every optional block absent",
         {"/protocol", "/sampleId", "/sourceId", "/sourceNumber", "/timing/sequenceNumber"},
         {"/transforms", "/lens", "/timing/sampleRate", "/timing/timecode", "/static",
          "/timing/sampleTimestamp", "/timing/mode"}},
        {"longest strings in non-ASCII text", {"/tracker/notes", "/tracker/slate"}, {}},
        {"non-ASCII text as escapes", {"/tracker/notes"}, {"/tracker/slate"}},
        {"whole numbers without a fraction", {"/lens/fStop", "/transforms/0/scale/x"}, {}},
        {"sample timestamp without a sample rate",
         {"/timing/sampleTimestamp", "/timing/timecode"},
         {"/timing/sampleRate"}},
        {"lens without encoders", {"/lens/pinholeFocalLength"}, {"/lens/encoders"}},
        {"segments out of order", camera, {}},
        {"the other protocol version", camera, {}},
        {"drop-frame timecode across a minute",
         {"/timing/timecode/dropFrame", "/timing/sampleRate"},
         {}},
    };
    // The table must have a row for each pitfall, so one that is added to the library without its
    // expectations here fails at once.
    QCOMPARE(std::size(rows), wire::opentrackio::pitfalls().size());
    for (const auto& row : rows) {
        for (const Encoding encoding : {Encoding::json, Encoding::cbor}) {
            QTest::newRow(
                qPrintable(QString(row.name) + (encoding == Encoding::json ? ", json" : ", cbor")))
                << QString(row.name) << encoding << row.present << row.absent;
        }
    }
}

void tst_OpenTrackIo::pitfallCases() {
    QFETCH(QString, name);
    QFETCH(Encoding, encoding);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const auto cases = wire::opentrackio::pitfalls();
    // The case is looked up by name, and its place in the list is used below to find the samples
    // in which the stream shows it.
    const auto found = std::find_if(cases.begin(), cases.end(), [&](const auto& pitfall) {
        return pitfall.name == name.toStdString();
    });
    QVERIFY2(found != cases.end(), qPrintable(name));
    const wire::opentrackio::Pitfall& pitfall = *found;

    wire::opentrackio::SourceSettings settings = seeded(encoding);
    settings.fields = FieldSet::pitfalls;
    settings.rate = core::Rate{10, 1};
    // The index computed below counts on ten samples for each case at this rate.
    QCOMPARE(wire::opentrackio::pitfall_samples(settings.rate), std::uint64_t(10));
    Values values = record_defaults();
    // The values are finite and chosen for the cases: y and roll are whole numbers, so one can be
    // written without a fraction, while x and tilt have one.
    for (const auto& [channel, value] :
         {std::pair{"x", 1.5}, std::pair{"y", -2.0}, std::pair{"z", 3.25}, std::pair{"pan", 30.0},
          std::pair{"tilt", -20.5}, std::pair{"roll", 0.0}}) {
        values = with(values, channel, value);
    }
    wire::opentrackio::OpenTrackIoStream stream(settings);
    // The middle of the case: sample 5 of its 10.
    const std::uint64_t index = std::uint64_t(found - cases.begin()) * 10 + 5;
    const wire::Encoded encoded =
        stream.sample(input_of(values, index, a_midnight + std::int64_t(index) * 100'000'000),
                      wire::Meaning::include);
    QVERIFY2(encoded.adjustment.starts_with("pitfall: " + name.toStdString()),
             encoded.adjustment.c_str());

    const json document = document_of(encoded, encoding);
    for (const QString& pointer : present) {
        QVERIFY2(document.contains(json::json_pointer(pointer.toStdString())), qPrintable(pointer));
    }
    for (const QString& pointer : absent) {
        QVERIFY2(!document.contains(json::json_pointer(pointer.toStdString())),
                 qPrintable(pointer));
    }

    // Three datagrams or more are expected in just two cases: the one whose segments go out of
    // order and the one with the longest strings. The first datagram carries the last-segment flag
    // if it is sent first on purpose, or if it is the only one.
    const bool last_first =
        pitfall.packets == wire::opentrackio::PitfallPackets::last_segment_first;
    QCOMPARE(encoded.datagrams.size() >= 3, last_first || name.startsWith("longest"));
    QCOMPARE(header_of(encoded.datagrams.front()).last_segment,
             last_first || encoded.datagrams.size() == 1);
    const ProtocolVersion version =
        pitfall.other_version ? ProtocolVersion::v1_0_0 : ProtocolVersion::v1_0_1;
    for (const std::string& datagram : encoded.datagrams) {
        // The header records which versions' sums fit the datagram. Each one must fit the version
        // that the sample names, also where that is the other version.
        QVERIFY(header_of(datagram).summed_as.holds(version));
    }

    const wire::Decoded decoded =
        wire::opentrackio::decode_payload(payload_of(encoded.datagrams), encoding);
    QVERIFY2(std::holds_alternative<wire::Observation>(decoded), qPrintable(describe(decoded)));
    const auto& observation = std::get<wire::Observation>(decoded);
    QCOMPARE(observation.protocol_version,
             std::string_view(pitfall.other_version ? "1.0.0" : "1.0.1"));
    QCOMPARE(observation.protocol_version, encoded.meaning.protocol_version);
    QCOMPARE(observation.encoders.has_value(), encoded.meaning.encoders.has_value());
    QVERIFY(observation.timestamp == encoded.meaning.timestamp);
    const bool turned = name.startsWith("angles");
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        const char* channel = core::channels[i].name.data();
        // Both sides are optionals, so a value that is absent from one must be absent from the
        // other. All the inputs are finite, so plain equality is enough here.
        QVERIFY2(observation.values[i] == encoded.meaning.values[i], channel);
        const std::optional<double>& read = observation.values[i];
        if (!read) {
            continue;
        }
        if (turned && core::channels[i].kind == core::ChannelKind::angle) {
            // The same direction, one turn or two away from 0.
            const double turns = name.endsWith("full turn") ? 2.0 : 1.0;
            // One turn away from a value within +-180 must lie beyond 180, and two turns away
            // beyond 360; this also holds for the roll of 0.
            QVERIFY2(std::fabs(*read) > 180.0 * turns, channel);
            // What is left after taking away whole turns must be exactly 0, so the direction is
            // unchanged. Adding 0.0 turns a remainder of -0 into 0.
            QCOMPARE(std::remainder(*read - values[i], 360.0) + 0.0, 0.0);
        } else if (core::channels[i].name != "focdist") {
            // The focus distance is left out of this comparison because it travels in metres, and
            // the way there and back can change its last bits. It was compared with the meaning
            // above.
            QCOMPARE(*read, values[i]);
        }
    }
    if (name.startsWith("longest")) {
        const std::string notes = document["tracker"]["notes"].get<std::string>();
        // Bytes of the form 10xxxxxx continue a character in UTF-8, so counting the others counts
        // characters. The limit on the text is in characters, and the size in bytes must be more
        // than twice that, which shows that the text really is made of long characters.
        QCOMPARE(std::count_if(notes.begin(), notes.end(),
                               [](char c) { return (std::uint8_t(c) & 0xC0) != 0x80; }),
                 std::ptrdiff_t(wire::opentrackio::longest_text));
        QVERIFY(notes.size() > 2 * wire::opentrackio::longest_text);
    }
    if (name.startsWith("non-ASCII")) {
        // JSON: ASCII alone, with escapes and a surrogate pair; CBOR: the UTF-8 as it is.
        const std::string payload = payload_of(encoded.datagrams);
        const bool ascii = std::all_of(payload.begin(), payload.end(),
                                       [](char c) { return (std::uint8_t(c) & 0x80) == 0; });
        QCOMPARE(ascii, encoding == Encoding::json);
        QCOMPARE(payload.find("\\ud83c\\udfa5") != std::string::npos, encoding == Encoding::json);
        QCOMPARE(document["tracker"]["notes"].get<std::string>().find("\xf0\x9f\x8e\xa5") !=
                     std::string::npos,
                 true);
    }
    if (name.startsWith("whole numbers")) {
        // The y of -2.0 must be written as the integer -2, while the x of 1.5 shows that numbers
        // with a fraction stay as they are.
        QVERIFY(document["lens"]["fStop"].is_number_integer());
        QVERIFY(document["transforms"][0]["translation"]["y"].is_number_integer());
        QVERIFY(document["transforms"][0]["translation"]["x"].is_number_float());
    }
    if (name.startsWith("sample rate")) {
        const json& rate = document["timing"]["sampleRate"];
        QVERIFY(rate["denom"].get<std::uint64_t>() > 100'000'000);
        // The fraction is extended and not changed: with the numerator at ten times the
        // denominator, the rate is still exactly 10.
        QCOMPARE(rate["num"].get<std::uint64_t>(), 10 * rate["denom"].get<std::uint64_t>());
    }
    if (name.startsWith("drop-frame")) {
        // Sample 5 of 10 is the first past the minute: frames 0 and 1 are skipped.
        const json& timecode = document["timing"]["timecode"];
        QCOMPARE(timecode["minutes"].get<int>(), 1);
        QCOMPARE(timecode["seconds"].get<int>(), 0);
        QCOMPARE(timecode["frames"].get<int>(), 2);
    }
}

// The meaning a stream gives is exactly what the decoder reads from its datagrams, with every
// set of fields, over samples that draw different fields.
void tst_OpenTrackIo::meaningIsWhatIsDecoded_data() {
    QTest::addColumn<Values>("values");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<FieldSet>("fields");
    // The numbers are picked to show what a conversion would lose: the sign of -0, very large and
    // very small magnitudes, angles near or beyond a turn, and a sum that needs 17 digits.
    const Values odd{-0.0, 1e300, -1e-300, 359.9,  -720.0, 0.1 + 0.2, 2.5e-05,
                     -1e5, 1e5,   -1e5,    1e-300, 3.0,    0.5};
    Values all_nan;
    all_nan.fill(not_a_number);
    for (const FieldSet fields : wire::opentrackio::field_sets) {
        for (const Encoding encoding : {Encoding::json, Encoding::cbor}) {
            const QByteArray name = QByteArray(field_set_name(fields).data()) +
                                    (encoding == Encoding::json ? ", json: " : ", cbor: ");
            QTest::newRow(name + "record defaults") << record_defaults() << encoding << fields;
            QTest::newRow(name + "odd numbers") << odd << encoding << fields;
            QTest::newRow(name + "all NaN") << all_nan << encoding << fields;
            // 0.1 + 0.2 does not come back the same from a division by 1000, so the meaning must
            // give the value as the receiver gets it and not the channel's own.
            QTest::newRow(name + "focus distance that changes in metres")
                << with(record_defaults(), "focdist", 0.1 + 0.2) << encoding << fields;
        }
    }
}

void tst_OpenTrackIo::meaningIsWhatIsDecoded() {
    QFETCH(Values, values);
    QFETCH(Encoding, encoding);
    QFETCH(FieldSet, fields);
    wire::opentrackio::SourceSettings settings = seeded(encoding);
    settings.fields = fields;
    wire::opentrackio::OpenTrackIoStream stream(settings);
    // Several samples in a row are needed because the sets that draw their fields choose others
    // for each sample, and the static block is not in all of them.
    for (std::uint64_t index = 77; index < 77 + 20; ++index) {
        const wire::Encoded encoded =
            stream.sample(input_of(values, index), wire::Meaning::include);
        const wire::Decoded decoded =
            wire::opentrackio::decode_payload(payload_of(encoded.datagrams), encoding);
        QVERIFY2(std::holds_alternative<wire::Observation>(decoded), qPrintable(describe(decoded)));
        const auto& observation = std::get<wire::Observation>(decoded);
        const wire::Observation& meaning = encoded.meaning;
        QCOMPARE(observation.sequence, std::optional<std::uint64_t>(index));
        QCOMPARE(observation.sequence, meaning.sequence);
        QCOMPARE(observation.identity.text(), std::string("source 1"));
        QCOMPARE(observation.identity, meaning.identity);
        QVERIFY(observation.timestamp == meaning.timestamp);
        QCOMPARE(observation.protocol_version, meaning.protocol_version);
        QCOMPARE(observation.encoding, meaning.encoding);
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            // Presence is compared before the values are, so the decoded optional can be read
            // safely below.
            QCOMPARE(observation.values[i].has_value(), meaning.values[i].has_value());
            if (meaning.values[i]) {
                // Comparing the bits also tells -0 from 0, which a plain comparison of doubles
                // would let pass.
                QVERIFY2(std::bit_cast<std::uint64_t>(*observation.values[i]) ==
                             std::bit_cast<std::uint64_t>(*meaning.values[i]),
                         core::channels[i].name.data());
            }
        }
        QCOMPARE(observation.encoders.has_value(), meaning.encoders.has_value());
        if (meaning.encoders) {
            QCOMPARE(observation.encoders->zoom, meaning.encoders->zoom);
            QCOMPARE(observation.encoders->focus, meaning.encoders->focus);
            QCOMPARE(observation.encoders->iris, meaning.encoders->iris);
        }
        QCOMPARE(observation.chip_size.has_value(), meaning.chip_size.has_value());
        if (meaning.chip_size) {
            QCOMPARE(observation.chip_size->x, meaning.chip_size->x);
            QCOMPARE(observation.chip_size->y, meaning.chip_size->y);
        }
    }
}

void tst_OpenTrackIo::settingsProblem_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problem");  // empty: none
    // The row names no field, so the settings keep their defaults, which must be free of problems.
    QTest::newRow("defaults") << ""
                              << ""
                              << "";
    QTest::newRow("source number 0") << "source_number"
                                     << "0"
                                     << "source number 0 is not 1-200";
    QTest::newRow("source number 200") << "source_number"
                                       << "200"
                                       << "";
    QTest::newRow("source number 201") << "source_number"
                                       << "201"
                                       << "source number 201 is not 1-200";
    QTest::newRow("upper-case source id")
        << "source_id"
        << "urn:uuid:0123ABCD-0000-4000-8000-00000000beef"
        << "source id \"urn:uuid:0123ABCD-0000-4000-8000-00000000beef\" is not";
    // The escape character in the value must come back spelt out in the message, as \x1b, so that
    // printing the problem does not send a control sequence to a terminal.
    QTest::newRow("source id with an escape") << "source_id"
                                              << "urn:\x1b[2J"
                                              << "source id \"urn:\\x1b[2J\" is not";
    QTest::newRow("segment size 0") << "segment_size"
                                    << "0"
                                    << "segment size 0 is not 1-1484";
    QTest::newRow("segment size 1485") << "segment_size"
                                       << "1485"
                                       << "segment size 1485 is not 1-1484";
    // A rate of 0 means that the rate is not known and is allowed, although it could not be a
    // divisor.
    QTest::newRow("rate of 0, unknown") << "rate_num"
                                        << "0"
                                        << "";
    // This is 2^31, one more than a signed 32-bit number holds.
    QTest::newRow("rate beyond the schema") << "rate_num"
                                            << "2147483648"
                                            << "rate 2147483648/1 is not a fraction";
}

void tst_OpenTrackIo::settingsProblem() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    wire::opentrackio::SourceSettings settings;
    if (field == "source_number") {
        settings.source_number = value.toUInt();
    } else if (field == "source_id") {
        settings.source_id = value.toStdString();
    } else if (field == "segment_size") {
        settings.segment_size = value.toUInt();
    } else if (field == "rate_num") {
        settings.rate.num = value.toULongLong();
    }
    const auto found = wire::opentrackio::settings_problem(settings);
    if (problem.isEmpty()) {
        QVERIFY2(!found, found ? found->c_str() : "");
        return;
    }
    QVERIFY(found);
    // Only the start of the message is compared, so what follows it may be worded differently.
    QVERIFY2(QString::fromStdString(*found).startsWith(problem), found->c_str());
    // The stream's constructor must refuse the same settings with an exception, so a caller that
    // did not ask for the problem first still cannot get a stream from them.
    QVERIFY_EXCEPTION_THROWN(wire::opentrackio::OpenTrackIoStream{settings}, std::invalid_argument);
}

void tst_OpenTrackIo::samplesAreSchemaValid_data() {
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<quint64>("num");
    QTest::addColumn<quint64>("den");
    QTest::addColumn<qint64>("start_ns");
    QTest::addColumn<int>("segment_size");
    QTest::addColumn<ValuesAt>("values_at");
    QTest::addColumn<FieldSet>("fields");

    // Value-initialising the array sets every channel to 0, which also leaves the focal length and
    // the focus distance without a value the format can carry.
    const ValuesAt zeros = [](int) { return Values{}; };
    const ValuesAt moving = [](int k) {
        Values values;
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            // The channels follow one sine curve, each a radian further on, so in any sample they
            // hold different values of either sign within +-100000.
            values[i] = 100000.0 * std::sin(0.37 * k + double(i));
        }
        return values;
    };
    const ValuesAt negative_lens = [](int k) {
        // Sample 0 has a focal length of -1 and a focus distance of -0, and both go further below
        // zero from there, so no sample of the row has a usable one.
        return with(with(record_defaults(), "foclen", -1.0 - k), "focdist", -double(k));
    };
    // Every channel runs through NaN, the infinities, -0 and a number, out of step.
    const ValuesAt not_finite = [](int k) {
        constexpr std::array<double, 5> cycle{not_a_number, infinity, -infinity, -0.0, 5.0};
        Values values;
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            // The offsets of the channels are 0, 1, 3, 6, 10 and so on, so at k = 0 the first four
            // hold NaN, inf, -0 and inf. Channels thus fail in changing combinations and not all
            // in the same way at once.
            values[i] = cycle[(std::size_t(k) + i * (i + 1) / 2) % cycle.size()];
        }
        return values;
    };
    // Starting 2 s early, the 140 samples pass midnight at 50 a second, where they last 2.8 s, and
    // at the slower rates and 59.94 too. At 1000 a second they last only 0.14 s and stay in the
    // old day.
    const qint64 before_midnight = a_midnight - 2'000'000'000;
    for (const Encoding encoding : {Encoding::json, Encoding::cbor}) {
        const QByteArray name = encoding == Encoding::json ? "json: " : "cbor: ";
        const FieldSet recommended = FieldSet::recommended;
        QTest::newRow(name + "all zero") << encoding << quint64(50) << quint64(1) << before_midnight
                                         << 1484 << zeros << recommended;
        QTest::newRow(name + "moving within 100000, 29.97 across midnight")
            << encoding << quint64(30000) << quint64(1001) << before_midnight << 1484 << moving
            << recommended;
        QTest::newRow(name + "negative focal lengths, in segments of 100")
            << encoding << quint64(60000) << quint64(1001) << before_midnight << 100
            << negative_lens << recommended;
        QTest::newRow(name + "NaN and infinities, 1000 a second")
            << encoding << quint64(1000) << quint64(1) << before_midnight << 1484 << not_finite
            << recommended;
        for (const FieldSet fields : {FieldSet::all, FieldSet::minimal, FieldSet::random}) {
            const QByteArray set = QByteArray(field_set_name(fields).data()) + " fields, ";
            QTest::newRow(name + set + "moving, 29.97 across midnight")
                << encoding << quint64(30000) << quint64(1001) << before_midnight << 1484 << moving
                << fields;
            QTest::newRow(name + set + "NaN and infinities, in segments of 100")
                << encoding << quint64(1000) << quint64(1) << before_midnight << 100 << not_finite
                << fields;
        }
        // Every case at 5 a second, 5 samples each, over 140 samples.
        QTest::newRow(name + "pitfalls fields, moving, 5 a second")
            << encoding << quint64(5) << quint64(1) << before_midnight << 1484 << moving
            << FieldSet::pitfalls;
        QTest::newRow(name + "pitfalls fields, NaN and infinities, in segments of 100")
            << encoding << quint64(5) << quint64(1) << before_midnight << 100 << not_finite
            << FieldSet::pitfalls;
    }
}

// Each row's samples go to the schema check over loopback, 20 at a time (5 for the larger
// samples of drawn fields): the next only once the check has passed all before them, so no
// datagram waits in a full socket buffer.
void tst_OpenTrackIo::samplesAreSchemaValid() {
    QFETCH(Encoding, encoding);
    QFETCH(quint64, num);
    QFETCH(quint64, den);
    QFETCH(qint64, start_ns);
    QFETCH(int, segment_size);
    QFETCH(ValuesAt, values_at);
    QFETCH(FieldSet, fields);
    // Every path of the schema in some sample of every field; each optional one present in
    // some random sample and absent from another, but those every sample keeps.
    QStringList coverage;
    if (fields == FieldSet::all) {
        coverage << "--every-path";
    } else if (fields == FieldSet::random) {
        coverage << "--cover-optional";
        for (const char* kept :
             {"protocol", "sampleId", "sourceId", "sourceNumber", "timing.sequenceNumber"}) {
            coverage << "--require" << kept;
        }
    }
    if (!QFile::exists(OPENTRACKIO_SCHEMA)) {
        QSKIP("no OpenTrackIO schema at " OPENTRACKIO_SCHEMA);
    }
    // Looking for the interpreter starts a process and imports modules, so it is done once and the
    // result is kept for all the rows.
    static const QString python = schema_python();
    if (python.isEmpty()) {
        QSKIP("no python3 with jsonschema and cbor2");
    }
    constexpr int sample_count = 140;  // the static block twice at 60 a second
    // Drawn fields make samples of up to tens of kilobytes: fewer at a time.
    const int batch = fields == FieldSet::recommended ? 20 : 5;

    QProcess check;
    // The lines on standard output steer the loop below, so the error text must not be mixed in
    // with them. It is read separately for the failure messages.
    check.setProcessChannelMode(QProcess::SeparateChannels);
    check.start(python,
                QStringList{CHECK_OPENTRACKIO, OPENTRACKIO_SCHEMA, "0",
                            QString::number(sample_count), "--timeout", "120", "--progress"} +
                    coverage);
    QVERIFY(check.waitForStarted());
    // Nothing may be sent before this line has come: a datagram sent to a port that nobody listens
    // on yet is lost. The line also tells the port, which is why it is not fixed here.
    QVERIFY(check.waitForReadyRead(60000));
    const QByteArray listening = check.readLine().trimmed();
    QVERIFY2(listening.startsWith("listening on 127.0.0.1:"), listening.constData());
    const auto port = quint16(listening.mid(listening.lastIndexOf(':') + 1).toUInt());

    wire::opentrackio::SourceSettings settings = seeded(encoding);
    settings.rate.num = num;
    settings.rate.den = den;
    settings.segment_size = std::size_t(segment_size);
    settings.fields = fields;
    wire::opentrackio::OpenTrackIoStream stream(settings);
    const UdpSender sender;
    int valid = 0;
    for (int k = 0; k < sample_count; ++k) {
        const std::int64_t due =
            start_ns + core::sample_offset_ns(core::Rate{num, den}, std::uint64_t(k));
        // The vector belongs to the temporary that sample() returns, which is bound to the loop
        // only through its member; the range form extends the life of the whole object for the
        // length of the loop.
        for (const std::string& datagram :
             stream.sample(input_of(values_at(k), std::uint64_t(k), due), wire::Meaning::include)
                 .datagrams) {
            sender.send(bytes(datagram), port);
        }
        if ((k + 1) % batch != 0) {
            continue;
        }
        // The count is of all the valid samples since the start, so it must reach k + 1. The loop
        // also ends when the check stops running, which happens when it finds a fault or its own
        // timeout of 120 s passes; the comparison after it then fails with the error text.
        while (valid < k + 1 && check.state() == QProcess::Running) {
            // Output can arrive in pieces, so a line is read only once it is complete. Lines other
            // than those that begin with "valid " are passed over.
            if (!check.canReadLine()) {
                check.waitForReadyRead(1000);
                continue;
            }
            if (check.readLine().startsWith("valid ")) {
                ++valid;
            }
        }
        QVERIFY2(valid == k + 1, check.readAllStandardError().constData());
    }
    QVERIFY(check.waitForFinished(60000));
    // The exit code covers what can be known only at the end, such as whether the optional fields
    // were each seen present and absent.
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
}

// The samples are sent and checked without a GUI, so a QCoreApplication is enough for the
// processes and the sockets. The .moc is included because the class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(tst_OpenTrackIo)
#include "tst_opentrackio.moc"
