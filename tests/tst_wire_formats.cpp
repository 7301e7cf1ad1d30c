// The wire formats' bytes, written once with a format column: what each encoder writes for
// a snapshot, that whatever it writes reads back exactly, and that everything else is refused
// with one of the decoder's named reasons and its bytes escaped.
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <span>

#include "Decoded.h"
#include "OpenTrackIoDatagrams.h"
#include "TextDatagrams.h"
#include "core/TrackingFrame.h"
#include "wire/DatagramReader.h"
#include "wire/Encoders.h"
#include "wire/Observation.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/text/Decoder.h"
#include "wire/text/Encoder.h"

namespace {

using Kind = wire::Observation::Kind;
using Values = std::array<double, core::channel_count>;

// What the tests need of a wire format.
struct Format {
    // Looks an entry up in format_named and prefixes the round-trip row names, so it has to be
    // unique within the table and match the string in each test's format column.
    const char* name;
    // The datagram of `kind` for `snapshot`.
    std::function<std::string(Kind kind, const core::FrameSnapshot& snapshot)> encode;
    // The datagram comes in as a view with its own length, because NUL bytes are part of it. The
    // result holds either a wire::Observation or a wire::Fault, and the tests tell which with
    // std::get_if.
    std::function<wire::Decoded(std::string_view datagram)> decode;
    // Every reason the decoder may name. fault() fails when a refusal gives a reason that is not
    // listed here, so a new reason in a decoder has to be added to its list too.
    std::span<const std::string_view> fault_reasons;
    // What a receiver reads of a channel of a sample's values, within `tolerance`; empty if
    // the format leaves it out.
    std::function<std::optional<double>(const Values& values, std::size_t channel)> carried;
    // How far a carried channel may read back from what `carried` says: zero for the same
    // bits, half a unit for a format that quantises.
    std::function<double(std::size_t channel)> tolerance;
    // Whether a sample of `values` reads back as `carried` says: FreeD has a range for each
    // channel and wraps what lies outside it.
    std::function<bool(const Values& values)> represents;
    // The sequence a receiver reads for a snapshot's counter; empty if the format has none.
    std::function<std::optional<std::uint64_t>(std::uint64_t counter)> sequence;
    // Whether the format has a constants message, and whether that carries the chip size.
    bool sends_constants;
    // Read only for a constants message. Where it is false, check_round_trip stops at the
    // observation's kind and compares no sizes.
    bool carries_chip_size;
};

// FreeD carries the camera's angles and position, each in 24 bits.
constexpr auto freed_angles = core::channels_of_kind<core::ChannelKind::angle>();
constexpr auto freed_positions = core::channels_of_kind<core::ChannelKind::position>();

// Linear search over the positions listed for the angle kind. A channel that moves in
// core::channels needs no change here, because the list is built from its kind.
bool is_freed_angle(std::size_t channel) {
    return std::find(freed_angles.begin(), freed_angles.end(), channel) != freed_angles.end();
}

// The same test for positions. A channel that is neither this nor an angle is one the lens kind
// lists, and FreeD's entry in the table below treats it as not carried.
bool is_freed_position(std::size_t channel) {
    return std::find(freed_positions.begin(), freed_positions.end(), channel) !=
           freed_positions.end();
}

// Angles in [-180, 180) and positions within 24 bits, once rounded to whole units: what
// reads back without wrapping or saturating.
bool freed_represents(const Values& values) {
    // Rounds before comparing, because it is the whole unit that has to fit. An angle just under
    // 180 degrees can still round up to 180 * 32768 = 0x5A0000, which is one past the end. NaN
    // fails both comparisons and an infinity fails one, so neither is ever taken as represented.
    const auto within = [](double units, double lo, double hi) {
        const double rounded = std::round(units);
        return rounded >= lo && rounded <= hi;
    };
    // At 32768 units per degree -180 degrees is -5898240, or -0x5A0000, and belongs to the range.
    // The upper end is one unit below +180 degrees, because +180 would wrap to -180.
    const bool angles_fit = std::all_of(freed_angles.begin(), freed_angles.end(), [&](auto i) {
        return within(values[i] * wire::freed::angle_units_per_degree, -0x5A0000, 0x59FFFF);
    });
    // At 64000 units per metre the largest 24-bit value, 8388607, is about 131.07 m. Anything
    // beyond it would read back as a different position.
    const bool positions_fit =
        std::all_of(freed_positions.begin(), freed_positions.end(), [&](auto i) {
            return within(values[i] * wire::freed::position_units_per_metre, wire::freed::raw_min,
                          wire::freed::raw_max);
        });
    // Only angles and positions count. The lens channels may hold any value, since the format's
    // `carried` leaves them out of the comparison.
    return angles_fit && positions_fit;
}

// An OpenTrackIO stream's first sample of `snapshot`, its index the counter: one datagram.
std::string opentrackio_sample(wire::opentrackio::Encoding encoding,
                               const core::FrameSnapshot& snapshot) {
    // A new stream for each call keeps one snapshot's datagram independent of those before it. The
    // fixed seed makes whatever the stream draws the same on every run.
    wire::opentrackio::SourceSettings settings;
    settings.encoding = encoding;
    settings.seed = 1;
    wire::opentrackio::OpenTrackIoStream stream(settings);
    wire::SampleInput input;
    input.values = snapshot.values;
    input.index = snapshot.counter;
    // A fixed time instead of the clock, so the encoded bytes do not depend on when the test runs.
    input.due_realtime_ns = 1'765'868'400'000'000'000;
    const std::vector<std::string> datagrams =
        stream.sample(input, wire::Meaning::include).datagrams;
    // A sample split over several datagrams gives an empty string. The decoder refuses that as
    // bad_identifier, so the round trip fails visibly instead of comparing a single segment.
    return datagrams.size() == 1 ? datagrams.front() : std::string();
}

// What OpenTrackIO carries: each number the schema allows where it goes, the focus distance
// through metres, the projection offset as a pair, k2 only after k1, and never the aperture.
std::optional<double> opentrackio_carried(const Values& values, std::size_t channel) {
    // The tests below mirror what the encoder has to leave out to stay within the schema. Where
    // this returns empty, check_round_trip demands that the decoder reads nothing for the channel,
    // so a value written wrongly fails as surely as one that is missing.
    const double value = values[channel];
    const auto finite = [&](std::size_t other) { return std::isfinite(values[other]); };
    // Left out of the observation's values even when finite. encoderCarries does list the aperture
    // for these streams, but it reads through wire::channel_values, which is given the encoder's
    // settings as well.
    if (channel == core::channel_index("aperture")) {
        return std::nullopt;
    }
    if (channel == core::channel_index("foclen")) {
        // Zero and negative lengths are left out, because the decoder refuses a pinholeFocalLength
        // that is not above 0 and would take the whole sample down with it.
        return std::isfinite(value) && value > 0.0 ? std::optional(value) : std::nullopt;
    }
    if (channel == core::channel_index("focdist")) {
        // The same division and multiplication as the value goes through on its way, so that the
        // result can be compared bit for bit. The test is on the metres and not on the
        // millimetres: a tiny positive distance can underflow to 0 when divided by 1000, and is
        // then left out.
        const double metres = value / 1000.0;
        return std::isfinite(metres) && metres > 0.0 ? std::optional(metres * 1000.0)
                                                     : std::nullopt;
    }
    // The two stand or fall together: the decoder refuses a projectionOffset with only one member,
    // so a NaN in cy also drops a perfectly good cx.
    if (channel == core::channel_index("cx") || channel == core::channel_index("cy")) {
        return finite(core::channel_index("cx")) && finite(core::channel_index("cy"))
                   ? std::optional(value)
                   : std::nullopt;
    }
    // The radial coefficients are a plain list told apart by place alone. Without k1 in front, k2
    // would be read as k1, so it has to go as well.
    if (channel == core::channel_index("k2") && !finite(core::channel_index("k1"))) {
        return std::nullopt;
    }
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// OpenTrackIO's sequence number has 32 bits.
std::optional<std::uint64_t> opentrackio_sequence(std::uint64_t counter) {
    // Keeps the low 32 bits, so the sequence wraps: 4294967296 reads as 0, and the largest 64-bit
    // counter as 4294967295.
    return counter & 0xffff'ffff;
}

// Each entry is initialised by position, so the values must follow the order of Format's members.
// The two lambdas that take a Values are easily swapped by eye: the first says what is carried,
// the second whether the snapshot fits the format at all.
const Format formats[] = {
    {"text",
     [](Kind kind, const core::FrameSnapshot& snapshot) {
         // The text format is the only one here whose encoder looks at the kind. The others ignore
         // it, which is sound only because their sends_constants is false and roundTrip_data
         // therefore gives them no constants rows.
         return kind == Kind::constants ? wire::text::constants_message(snapshot)
                                        : wire::text::parameters_message(snapshot);
     },
     wire::text::decode, wire::text::fault_reasons,
     [](const Values& values, std::size_t channel) { return std::optional(values[channel]); },
     [](std::size_t) { return 0.0; }, [](const Values&) { return true; },
     [](std::uint64_t counter) { return std::optional(counter); }, true, true},
    {"freed",
     [](Kind, const core::FrameSnapshot& snapshot) {
         // The default profile and camera 1 are the ones that encode_data's expected FreeD bytes
         // are worked out for. Changing either here changes the second byte or the zoom and focus
         // fields there.
         const wire::freed::Mapping generic = wire::freed::mapping_of(wire::freed::default_profile);
         return wire::freed::encode(
             wire::freed::map_channels(snapshot.values, snapshot.counter, 1, generic).message);
     },
     wire::freed::decode, wire::freed::fault_reasons,
     [](const Values& values, std::size_t channel) {
         // Zoom and focus do travel in the message, but as places between the limits of a mapping,
         // so the datagram alone does not give a focal length or distance. The decoder has to
         // leave both empty, and check_round_trip verifies that it does.
         return is_freed_angle(channel) || is_freed_position(channel)
                    ? std::optional(values[channel])
                    : std::nullopt;
     },
     [](std::size_t channel) {
         // Half a unit is the most that rounding to the nearest can move a value: 0.5 / 32768,
         // about 0.000015 degrees, or 0.5 / 64000, about 0.0000078 m. It is asked only for carried
         // channels, so whatever is not an angle is a position.
         return 0.5 / (is_freed_angle(channel) ? wire::freed::angle_units_per_degree
                                               : wire::freed::position_units_per_metre);
     },
     freed_represents, [](std::uint64_t) { return std::optional<std::uint64_t>(); }, false, false},
    {"opentrackio json",
     [](Kind, const core::FrameSnapshot& snapshot) {
         // The JSON and CBOR entries differ only in the encoding passed here. They share the
         // decoder, the list of reasons and the rules for what is carried, because the decoder
         // takes the encoding from the datagram's header.
         return opentrackio_sample(wire::opentrackio::Encoding::json, snapshot);
     },
     [](std::string_view datagram) { return wire::opentrackio::decode(datagram); },
     wire::opentrackio::fault_reasons, opentrackio_carried, [](std::size_t) { return 0.0; },
     [](const Values&) { return true; }, opentrackio_sequence, false, false},
    {"opentrackio cbor",
     [](Kind, const core::FrameSnapshot& snapshot) {
         return opentrackio_sample(wire::opentrackio::Encoding::cbor, snapshot);
     },
     [](std::string_view datagram) { return wire::opentrackio::decode(datagram); },
     wire::opentrackio::fault_reasons, opentrackio_carried, [](std::size_t) { return 0.0; },
     [](const Values&) { return true; }, opentrackio_sequence, false, false},
};

// Returns a reference into the static table, so callers may keep it for the length of a test.
const Format& format_named(const QString& name) {
    for (const Format& format : formats) {
        if (name == QLatin1String(format.name)) {
            return format;
        }
    }
    // A misspelt name in a data row ends the whole program, since there is no format to return.
    // qFatal does not return, which is why nothing follows it.
    qFatal("no format %s", qPrintable(name));
}

// Copies the bytes because reading a double through an integer pointer is undefined behaviour.
// Both types are 64 bits wide.
std::uint64_t to_bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The inverse of to_bits. Any pattern is accepted, including those of NaNs, infinities and
// subnormals, which is what the random test wants.
double from_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Equal as the wire sees them: the same bits, or both NaN (the text drops a NaN's sign).
bool same(double a, double b) {
    // Comparing bits tells 0.0 from -0.0, which == would call equal, so a lost sign is noticed.
    // NaN needs its own case because it is unequal even to itself and its bits may differ after a
    // trip through text.
    return (std::isnan(a) && std::isnan(b)) || to_bits(a) == to_bits(b);
}

// One value in all channels, so that a single row tries it in every place a message has.
Values uniform(double value) {
    Values values;
    values.fill(value);
    return values;
}

// Starts from the record's defaults, so everything other than the values and the counter, such as
// the chip size, is what a new TrackingFrame holds.
core::FrameSnapshot snapshot_of(const Values& values, std::uint64_t counter) {
    core::FrameSnapshot snapshot = core::TrackingFrame().snapshot();
    snapshot.values = values;
    snapshot.counter = counter;
    return snapshot;
}

// The counterpart for constants messages: only the chip size differs from the defaults, and
// check_round_trip compares only that.
core::FrameSnapshot chip_snapshot(double chip_size_x, double chip_size_y) {
    core::FrameSnapshot snapshot = core::TrackingFrame().snapshot();
    snapshot.chip_size_x = chip_size_x;
    snapshot.chip_size_y = chip_size_y;
    return snapshot;
}

// Passes the length along, because the datagrams contain NUL bytes and a conversion from a plain C
// string would end at the first one.
QByteArray bytes(std::string_view text) { return QByteArray(text.data(), int(text.size())); }

// Checks that `format` reads what it wrote for `snapshot` back as it was.
void check_round_trip(const Format& format, Kind kind, const core::FrameSnapshot& snapshot) {
    // The QVERIFY and QCOMPARE macros return from this function only, not from the test that
    // called it. A caller that goes on afterwards has to ask QTest::currentTestFailed() itself, as
    // the random test does.
    const std::string datagram = format.encode(kind, snapshot);
    const wire::Decoded decoded = format.decode(datagram);
    const auto* observation = std::get_if<wire::Observation>(&decoded);
    // Stops here when the decoder refused the datagram, as the lines below dereference the
    // pointer. The message shows the datagram percent-encoded, with spaces kept, so that NULs and
    // control bytes stay visible.
    QVERIFY2(observation,
             qPrintable(bytes(datagram).toPercentEncoding(" ") + " refused: " + describe(decoded)));
    QCOMPARE(observation->kind, kind);
    if (kind == Kind::constants) {
        // The optional has to be checked before it is read. The sizes are compared with same(), so
        // a NaN or a negative zero has to survive too.
        if (format.carries_chip_size) {
            QVERIFY(observation->chip_size);
            QVERIFY(same(observation->chip_size->x, snapshot.chip_size_x));
            QVERIFY(same(observation->chip_size->y, snapshot.chip_size_y));
        }
        // A constants message is judged by its chip size alone; neither the sequence nor the
        // channel values are looked at.
        return;
    }
    // Compares optionals, so a format without a sequence must read back none: a decoder that made
    // up a 0 would fail here.
    QCOMPARE(observation->sequence, format.sequence(snapshot.counter));
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        const std::optional<double> value = observation->values[i];
        const std::optional<double> expected = format.carried(snapshot.values, i);
        if (!expected) {
            // A left-out channel must be absent, not zero. A receiver could not tell an invented
            // 0.0 from a measured one.
            QVERIFY2(!value, core::channels[i].name.data());
        } else {
            // A tolerance of exactly 0 selects the comparison by bits. A plain difference would
            // not do there: NaN minus NaN and infinity minus infinity are both NaN, which is not
            // <= 0, and 0.0 and -0.0 would pass as equal.
            const double tolerance = format.tolerance(i);
            // The slack above half a unit covers the rounding of the unit conversions.
            QVERIFY2(
                value && (tolerance == 0.0 ? same(*value, *expected)
                                           : std::abs(*value - *expected) <= tolerance * 1.000001),
                core::channels[i].name.data());
        }
    }
}

// The text format's valid messages, and the same with one item replaced (1-based).
const char* const valid_parameters =
    "PA 1 0.0 0.0 0.0 0.0 0.0 0.0 30.0 0.0 0.0 0.01 0.0 100.0 1.0 0";
// Eleven items counting the type: the chip width is item 8 and the height item 9. The rest are
// fixed, and the decoder compares them as text.
const char* const valid_constants = "CA 1920 1080 0 0 0 0 9.6 5.4 0 0";

// The message type counts as item 1, so for "PA" item 2 is the version, items 3 to 15 are the
// thirteen channels and item 16 is the counter. The item must be within 1 to 16, as the index into
// the list is not checked here.
QByteArray parameters_with(int item, const QByteArray& text) {
    QList<QByteArray> items = QByteArray(valid_parameters).split(' ');
    items[item - 1] = text;
    return text_datagram(items.join(' '));
}

// Works as parameters_with does, on the eleven items of the constants message. Splitting and
// joining at single spaces leaves all the other items byte for byte as they were.
QByteArray constants_with(int item, const QByteArray& text) {
    QList<QByteArray> items = QByteArray(valid_constants).split(' ');
    items[item - 1] = text;
    return text_datagram(items.join(' '));
}

// A row of the text format's table, named after the format.
QTestData& text_row(const QByteArray& name) {
    // Fills the first column and returns the row, so the caller streams the remaining columns. The
    // format column therefore has to be the first one added in every table that uses these
    // helpers.
    return QTest::newRow(("text: " + name).constData()) << QString("text");
}

QTestData& freed_row(const QByteArray& name) {
    return QTest::newRow(("freed: " + name).constData()) << QString("freed");
}

// A row of OpenTrackIO's table, for the encoding its payload is written in.
QTestData& opentrackio_row(const QByteArray& name, const char* format = "opentrackio json") {
    // The format argument picks the table entry whose decoder is run. Both OpenTrackIO entries
    // decode alike, so the encoding byte in the datagram decides how the payload is read, and the
    // name keeps the row truthful about it.
    return QTest::newRow(("opentrackio: " + name).constData()) << QString(format);
}

// The encoding byte is a parameter of its own and need not suit the payload. That is how the rows
// below get unknown encodings and JSON labelled as CBOR.
QByteArray opentrackio_bytes(std::string_view payload, std::uint8_t encoding = 0x01) {
    return bytes(opentrackio_datagram(payload, encoding));
}

// The positions of the channels of `kind`, as channels_of_kind lists them.
std::vector<std::size_t> channels_of(core::ChannelKind kind) {
    // The kind is a template argument of channels_of_kind, and the lists may differ in type from
    // kind to kind. Copying each into a vector gives the three calls one return type, so that the
    // kind can be chosen at run time.
    const auto listed = [](const auto& positions) {
        return std::vector<std::size_t>(positions.begin(), positions.end());
    };
    switch (kind) {
        case core::ChannelKind::position:
            return listed(core::channels_of_kind<core::ChannelKind::position>());
        case core::ChannelKind::angle:
            return listed(core::channels_of_kind<core::ChannelKind::angle>());
        case core::ChannelKind::lens:
            // Leaves the switch for the return after it. Handled this way, every path returns a
            // value and the compiler can still warn about a kind the switch does not name.
            break;
    }
    return listed(core::channels_of_kind<core::ChannelKind::lens>());
}

// "x,y,z": the names of the channels `has` says yes to, in the table's order.
template <typename Has>
QString channel_list(Has has) {
    // Walks the channels by position, so two lists of the same channels are the same string
    // whatever `has` is based on. encoderCarries relies on this to compare what an encoder claims
    // with what a receiver reads.
    QStringList names;
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        if (has(channel)) {
            names << QString::fromLatin1(core::channels[channel].name.data(),
                                         int(core::channels[channel].name.size()));
        }
    }
    return names.join(',');
}

// The settings of a format's encoder, with FreeD's spare and OpenTrackIO's field set by name
// (empty: the default), seeded so that a stream repeats.
wire::EncoderSettings encoder_settings(wire::Format format, const QString& spare = {},
                                       const QString& fields = {}) {
    wire::EncoderSettings settings;
    settings.format = format;
    if (!spare.isEmpty()) {
        // The parser returns a variant, and std::get throws if it does not hold a Spare. A
        // misspelt name in a data row therefore fails its test instead of quietly running with the
        // default.
        settings.freed.spare =
            std::get<wire::freed::Spare>(wire::freed::parse_spare(spare.toStdString()));
    }
    if (!fields.isEmpty()) {
        settings.opentrackio.fields = std::get<wire::opentrackio::FieldSet>(
            wire::opentrackio::parse_field_set(fields.toStdString()));
    }
    // Set for every format; it matters only to the stream that draws from it.
    settings.opentrackio.seed = 1;
    return settings;
}

// What a receiver reads from the datagrams of one message: its format, and the last whole
// sample or constants message among them.
std::pair<wire::Format, wire::Observation> read_message(const std::vector<std::string>& datagrams) {
    // One reader sees all the datagrams in order, because a sample can be split into segments and
    // only the reader's state across calls makes them whole. Being new for each message, it
    // carries nothing over from an earlier one.
    wire::DatagramReader reader;
    for (const std::string& datagram : datagrams) {
        const wire::DatagramReader::Result result = reader.read(datagram);
        if (result.kind == wire::DatagramReader::Kind::sample ||
            result.kind == wire::DatagramReader::Kind::constants) {
            // Takes the last of the reads the result holds. std::get throws if that read is a
            // fault and not an observation, which fails the test.
            return {result.format, std::get<wire::Observation>(result.reads.back().decoded)};
        }
    }
    // Reached for an empty list, or when no datagram completed a message. Without an observation
    // to return the only way out is to end the program.
    qFatal("no whole message among %zu datagrams", datagrams.size());
}

}  // namespace

// Qt Test stores the table's cells through the meta-type system, so each type of its own used in
// addColumn and QFETCH has to be declared. The declarations stand outside any namespace, as the
// macro requires, and before their first use. wire::Format is the enumeration, not this file's
// struct Format.
Q_DECLARE_METATYPE(core::FrameSnapshot)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(core::ChannelKind)
Q_DECLARE_METATYPE(wire::Format)

class tst_WireFormats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the slots by name: it calls encode_data() once to build the table and then
    // encode() for each row. Renaming one of a pair without the other leaves the test without its
    // rows.
    void encode_data();
    void encode();
    void roundTrip_data();
    void roundTrip();
    // Has no data function: it runs once and loops over the formats itself, so it has to name the
    // failing one on its own.
    void randomSnapshotsRoundTrip();
    void decode_data();
    void decode();
    void fault_data();
    void fault();
    void channelKinds_data();
    void channelKinds();
    void encoderCarries_data();
    void encoderCarries();
    void makeEncoder_data();
    void makeEncoder();
};

void tst_WireFormats::encode_data() {
    // The order of the columns is the order in which the rows below stream their cells; the format
    // comes first because the row helpers write it.
    QTest::addColumn<QString>("format");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<core::FrameSnapshot>("snapshot");
    QTest::addColumn<QByteArray>("expected");

    // Taken from the record and not written out, while the expected bytes are literal. A changed
    // default therefore shows up as a failure in the default rows.
    const core::FrameSnapshot defaults = core::TrackingFrame().snapshot();
    // The length is given because the literal contains NULs, and a QByteArray made without it
    // would end after "DMC01". It counts 6 bytes of prefix, 32 of message and the final NUL: 39.
    text_row("constants, record defaults")
        << Kind::constants << defaults
        << QByteArray("DMC01\0CA 1920 1080 0 0 0 0 9.6 5.4 0 0\0", 39);
    text_row("parameters, record defaults")
        << Kind::sample << defaults
        << QByteArray("DMC01\0PA 1 0.0 0.0 0.0 0.0 0.0 0.0 30.0 0.0 0.0 0.01 0.0 100.0 1.0 0\0",
                      69);
    // Zeros are written as "0.0", while the counter stays a bare "0".
    text_row("parameters, all zero")
        << Kind::sample << snapshot_of(uniform(0.0), 0)
        << QByteArray("DMC01\0PA 1 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0\0", 65);
    // The counter has 64 bits, and 18446744073709551615 is its largest value. Read as a signed
    // number it would come out as -1, and passed through a double it would lose its last digits.
    // Its 20 digits in place of one bring the length from 65 to 84.
    text_row("parameters, largest counter")
        << Kind::sample << snapshot_of(uniform(0.0), 18446744073709551615ULL)
        << QByteArray(
               "DMC01\0PA 1 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 "
               "18446744073709551615\0",
               84);
    // Each channel at its own place: the parameters message has an order of its own.
    Values numbered;
    // Numbers the channels 1 to 13 by their place in the table, so a value in the expected text
    // names the channel it came from.
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        numbered[i] = double(i + 1);
    }
    // The text message puts foclen (11), cx (9), cy (10), k1 (7) and k2 (8) after the angles, then
    // focdist (12) and aperture (13). With distinct numbers any two channels swapped by the
    // encoder show, which the all-zero rows cannot reveal.
    text_row("parameters, channels in the message's order")
        << Kind::sample << snapshot_of(numbered, 42)
        << QByteArray("DMC01\0PA 1 1.0 2.0 3.0 4.0 5.0 6.0 11.0 9.0 10.0 7.0 8.0 12.0 13.0 42\0",
                      70);
    // FreeD as the generic receiver takes it, from camera 1. Zoom is foclen's place between
    // its limits 10 and 100 times 0x10000, focus focdist's between 1 and 10000.
    // Defaults: foclen 30 gives 20/90 * 65536 = 14563.6, 0x38e4; focdist 100 gives
    // 99/9999 * 65536 = 648.9, 0x289. The bytes sum to 0xd1 + 0x01 + 0x38 + 0xe4 + 0x02 + 0x89
    // = 0x279, so the checksum is 0x40 - 0x79 = -0x39, 0xc7.
    freed_row("record defaults") << Kind::sample << defaults
                                 << QByteArray::fromHex(
                                        "d1 01 000000 000000 000000 000000 000000 000000"
                                        " 0038e4 000289 0000 c7");
    // x 1 m is 64000, 0xfa00; y 2 m 0x1f400; z 3 m 0x2ee00; pan 4 degrees 4 * 32768,
    // 0x20000; tilt 5 0x28000; roll 6 0x30000; foclen 11 gives 1/90 * 65536 = 728.2, 0x2d8;
    // focdist 12 gives 11/9999 * 65536 = 72.1, 0x48. The sum 0x55a makes the checksum
    // 0x40 - 0x5a = -0x1a, 0xe6.
    freed_row("channels in the message's order")
        << Kind::sample << snapshot_of(numbered, 42)
        << QByteArray::fromHex(
               "d1 01 020000 028000 030000 00fa00 01f400 02ee00 0002d8 000048 0000 e6");
}

void tst_WireFormats::encode() {
    QFETCH(QString, format);
    QFETCH(Kind, kind);
    QFETCH(core::FrameSnapshot, snapshot);
    QFETCH(QByteArray, expected);
    // Compares the whole datagram, so a stray byte at the end fails as well. No decoder is
    // involved: an encoder and a decoder that made the same mistake would still pass the round
    // trip, but not this.
    QCOMPARE(bytes(format_named(format).encode(kind, snapshot)), expected);
}

void tst_WireFormats::roundTrip_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<core::FrameSnapshot>("snapshot");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // A different magnitude in each channel, so the text has to switch between its positional and
    // exponent forms within one message. The z and roll values are far outside FreeD's ranges, so
    // FreeD gets no row for it.
    const Values mixed{-0.7071067811865476,
                       0.1 + 0.2,
                       1234567890123456.7,
                       -45.0,
                       2.5e-05,
                       1e100,
                       -1e-100,
                       0.01,
                       -0.01,
                       5.4,
                       10000.0,
                       1e15,
                       -1e-07};
    // The ends of FreeD's ranges, and values between its units.
    const Values range_ends{-131.072,    8388607.0 / 64000,
                            1.0 / 64000, -180.0,
                            179.9999,    -1.0 / 32768,
                            0.01,        -0.01,
                            5.4,         -5.4,
                            10.0,        10000.0,
                            0.5};
    // The rows are written once without a format and crossed with the table of formats below. The
    // counters differ from row to row, so a sequence read from the wrong place is unlikely to
    // match by chance.
    const struct {
        const char* name;
        Kind kind;
        core::FrameSnapshot snapshot;
    } rows[] = {
        {"record defaults", Kind::sample, core::TrackingFrame().snapshot()},
        {"zeros", Kind::sample, snapshot_of(uniform(0.0), 1)},
        {"negative zeros", Kind::sample, snapshot_of(uniform(-0.0), 10)},
        {"largest counter", Kind::sample, snapshot_of(uniform(0.0), 18446744073709551615ULL)},
        {"nan", Kind::sample, snapshot_of(uniform(nan), 7)},
        {"inf", Kind::sample, snapshot_of(uniform(inf), 8)},
        {"-inf", Kind::sample, snapshot_of(uniform(-inf), 9)},
        {"near a zero crossing", Kind::sample, snapshot_of(uniform(1.2246467991473532e-16), 99)},
        {"just outside positional", Kind::sample, snapshot_of(uniform(1e-05), 100)},
        {"just inside positional", Kind::sample, snapshot_of(uniform(0.0001), 101)},
        {"1e16", Kind::sample, snapshot_of(uniform(1e16), 102)},
        {"largest below 1e16", Kind::sample, snapshot_of(uniform(9999999999999998.0), 103)},
        {"max", Kind::sample, snapshot_of(uniform(std::numeric_limits<double>::max()), 104)},
        {"smallest subnormal", Kind::sample,
         snapshot_of(uniform(-std::numeric_limits<double>::denorm_min()), 105)},
        {"mixed", Kind::sample, snapshot_of(mixed, 123456789)},
        {"FreeD's range ends", Kind::sample, snapshot_of(range_ends, 106)},
        {"constants, record chip", Kind::constants, chip_snapshot(9.6, 5.4)},
        {"constants, zero and exponent", Kind::constants, chip_snapshot(0.0, 2.5e-05)},
        {"constants, nan and -inf", Kind::constants, chip_snapshot(nan, -inf)},
    };
    for (const Format& format : formats) {
        for (const auto& row : rows) {
            // A constants row runs where the format has such a message, which is only the text
            // format here; a sample row runs where all its values can come back. FreeD thus skips
            // NaN, the infinities, 1e16 and its like, but keeps zeros, tiny values and its own
            // range ends.
            if (row.kind == Kind::constants ? format.sends_constants
                                            : format.represents(row.snapshot.values)) {
                QTest::newRow((QByteArray(format.name) + ": " + row.name).constData())
                    << QString(format.name) << row.kind << row.snapshot;
            }
        }
    }
}

void tst_WireFormats::roundTrip() {
    QFETCH(QString, format);
    QFETCH(Kind, kind);
    QFETCH(core::FrameSnapshot, snapshot);
    check_round_trip(format_named(format), kind, snapshot);
}

// Random bit patterns cover every exponent and digit count; random wave points cover what
// the simulator writes. A format with ranges checks the snapshots it represents.
void tst_WireFormats::randomSnapshotsRoundTrip() {
    for (const Format& format : formats) {
        // Seeded anew for each format, so all of them see the same snapshots and a reported index
        // stands for the same values on every run. Every draw is made before the check of what the
        // format represents, which keeps the sequence in step even where snapshots are skipped.
        std::mt19937_64 random(20261217);
        std::uniform_real_distribution<double> wave(-1.0, 1.0);
        for (int i = 0; i < 20000; ++i) {
            Values values;
            for (double& value : values) {
                // Even snapshots take raw bit patterns, odd ones a product of two numbers from -1
                // to 1 times 45. The latter stay within 45 either way, inside FreeD's range for
                // both angles and positions, so FreeD is tested on all the odd ones even though
                // few of the bit patterns fit it.
                value = i % 2 == 0 ? from_bits(random()) : 45.0 * wave(random) * wave(random);
            }
            // The shift gives counters of every length: at i = 0 all 64 bits remain, at i = 63
            // only one. The remainder keeps the shift below 64, as shifting by the full width
            // would be undefined.
            const core::FrameSnapshot snapshot = snapshot_of(values, random() >> (i % 64));
            if (!format.represents(snapshot.values)) {
                continue;
            }
            check_round_trip(format, Kind::sample, snapshot);
            // A failed check inside check_round_trip does not leave this loop. Without this test
            // the remaining snapshots would still run and bury the first failure under further
            // ones.
            if (QTest::currentTestFailed()) {
                // The failure itself shows a channel or a datagram but no row name, so the format
                // and the index are needed to reproduce it.
                qWarning("format %s, snapshot %d", format.name, i);
                return;
            }
        }
    }
}

// Decoded values stand in the order of `core::channels`, whatever order the wire has.
void tst_WireFormats::decode_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<quint64>("sequence");
    QTest::addColumn<Values>("values");

    // The message's items are numbered in its own order, and the expected values put them back in
    // the table's. The seventh number, 7.0, is foclen and lands at place 11; the tenth and
    // eleventh are k1 and k2 and land at places 7 and 8.
    text_row("parameters in the message's order")
        << text_datagram("PA 1 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 13.0 42")
        << quint64(42)
        << Values{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 10.0, 11.0, 8.0, 9.0, 7.0, 12.0, 13.0};
}

void tst_WireFormats::decode() {
    QFETCH(QString, format);
    QFETCH(QByteArray, datagram);
    QFETCH(quint64, sequence);
    QFETCH(Values, values);
    // The view is made with the array's size, since the datagram has a NUL after its prefix and
    // another at its end.
    const wire::Decoded decoded = format_named(format).decode(
        std::string_view(datagram.constData(), std::size_t(datagram.size())));
    const auto* observation = std::get_if<wire::Observation>(&decoded);
    QVERIFY2(observation, qPrintable(describe(decoded)));
    QCOMPARE(observation->kind, Kind::sample);
    QCOMPARE(observation->sequence, std::optional<std::uint64_t>(sequence));
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        // Compares with an engaged optional, so an absent value fails rather than passing for 0.
        // The values are small whole numbers, which text and double both hold exactly.
        QCOMPARE(observation->values[i], std::optional<double>(values[i]));
    }
}

void tst_WireFormats::fault_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("detail");  // a part of the detail

    // The starting point for the rows that damage one thing. Each should break a single rule, or,
    // where two are broken, show which one is checked first.
    const QByteArray valid = text_datagram(valid_parameters);
    // An empty datagram is judged by the prefix check like any other and is not a case of its own.
    text_row("empty") << QByteArray() << QByteArray("bad_prefix") << QByteArray("begins with \"\"");
    text_row("other version") << QByteArray("DMC02\0PA\0", 9) << QByteArray("bad_prefix")
                              << QByteArray("\"DMC02\\x00\"");
    // The NUL is the sixth byte of the prefix, so a space in its place is a wrong prefix and not a
    // problem of the message after it.
    text_row("prefix without NUL")
        << QByteArray("DMC01 PA 1") << QByteArray("bad_prefix") << QByteArray("\"DMC01 \"");
    text_row("no final NUL") << valid.left(valid.size() - 1) << QByteArray("missing_nul")
                             << QByteArray("no NUL");
    // The message ends at the first NUL after the prefix, and whatever follows is refused, even
    // when it is only another NUL.
    text_row("a second NUL") << valid + QByteArray(1, '\0') << QByteArray("trailing_bytes")
                             << QByteArray("followed by \"\\x00\"");
    text_row("text after the NUL")
        << valid + "xy" << QByteArray("trailing_bytes") << QByteArray("\"xy\"");
    // The 13 bytes include the NUL in the middle. The message ends there, and the rest, together
    // with the NUL that text_datagram adds at the end, is reported as trailing.
    text_row("NUL inside") << text_datagram(QByteArray("PA 1 0.0\0 0.0", 13))
                           << QByteArray("trailing_bytes") << QByteArray("\" 0.0\\x00\"");
    text_row("unknown type") << text_datagram("XY 1") << QByteArray("unknown_type")
                             << QByteArray("\"XY\"");
    // Types are matched by case, so "pa" is as unknown as "XY".
    text_row("lower-case type") << text_datagram(QByteArray(valid_parameters).toLower())
                                << QByteArray("unknown_type") << QByteArray("\"pa\"");
    text_row("empty message") << text_datagram("") << QByteArray("unknown_type")
                              << QByteArray("\"\"");
    // Bytes that would act on a terminal when printed. The detail has to show them as \x1b and
    // \xff, which the loop at the end of fault() checks for every row.
    text_row("control bytes in type") << text_datagram("P\x1b[2J\xff") << QByteArray("unknown_type")
                                      << QByteArray("\"P\\x1b[2J\\xff\"");
    // The message is split at each single space, so two in a row enclose an empty item. That also
    // makes 17 items, and the row shows that the separators are checked before the count.
    text_row("doubled space") << text_datagram(
                                     QByteArray(valid_parameters).replace("PA 1", "PA  1"))
                              << QByteArray("bad_separator") << QByteArray("item 2 is empty");
    text_row("trailing space") << text_datagram(QByteArray(valid_parameters) + ' ')
                               << QByteArray("bad_separator") << QByteArray("item 17 is empty");
    // Only a space separates. "1.0\t0" stays one item, which leaves 15, and the count is checked
    // before the item could be refused as a number.
    text_row("tab as separator") << text_datagram(
                                        QByteArray(valid_parameters).replace(" 1.0 0", " 1.0\t0"))
                                 << QByteArray("wrong_item_count")
                                 << QByteArray("PA has 15 items, not 16");
    // Removing the last two bytes takes away the counter together with its space, so no empty item
    // is left behind.
    text_row("PA one item short") << text_datagram(QByteArray(valid_parameters).chopped(2))
                                  << QByteArray("wrong_item_count")
                                  << QByteArray("PA has 15 items, not 16");
    text_row("PA one item over") << text_datagram(QByteArray(valid_parameters) + " 0")
                                 << QByteArray("wrong_item_count")
                                 << QByteArray("PA has 17 items, not 16");
    text_row("CA one item short") << text_datagram(QByteArray(valid_constants).chopped(2))
                                  << QByteArray("wrong_item_count")
                                  << QByteArray("CA has 10 items, not 11");
    text_row("PA version") << parameters_with(2, "2") << QByteArray("wrong_fixed_item")
                           << QByteArray("item 2 is \"2\", not \"1\"");
    text_row("CA width") << constants_with(2, "1921") << QByteArray("wrong_fixed_item")
                         << QByteArray("item 2 is \"1921\", not \"1920\"");
    // Fixed items are compared as text, not as numbers: "0.0" has the right value but is not what
    // the encoder writes.
    text_row("CA last zero as number")
        << constants_with(11, "0.0") << QByteArray("wrong_fixed_item")
        << QByteArray("item 11 is \"0.0\", not \"0\"");
    // A number is accepted only in the one spelling the encoder has for its value, so reading and
    // writing again gives the same bytes. The spelling is the shortest that reads back exactly,
    // with ".0" on whole numbers, positional from 0.0001 to below 1e16, and an exponent of at
    // least two digits elsewhere. The detail tells text that is no double from text that is merely
    // spelt differently.
    const struct {
        const char* name;
        const char* text;
        const char* detail;
    } numbers[] = {
        {"integral without point", "30", "\"30\" is not written as \"30.0\""},
        {"trailing zero", "30.00", "\"30.00\" is not written as \"30.0\""},
        {"fraction trailing zero", "0.10", "\"0.10\" is not written as \"0.1\""},
        {"plus sign", "+1.0", "\"+1.0\" does not read as a double"},
        {"bare point", ".5", "\".5\""},
        {"one-digit exponent", "1e-5", "\"1e-5\" is not written as \"1e-05\""},
        {"upper-case exponent", "1E-05", "\"1E-05\" is not written as \"1e-05\""},
        {"positional below 1e-4", "0.00001", "\"0.00001\" is not written as \"1e-05\""},
        {"exponent form inside positional", "1e+15",
         "\"1e+15\" is not written as \"1000000000000000.0\""},
        {"three-digit small exponent", "1.2246467991473532e-016",
         "\"1.2246467991473532e-016\" is not written as \"1.2246467991473532e-16\""},
        {"more digits than needed", "0.3000000000000000444",
         "\"0.3000000000000000444\" is not written as \"0.30000000000000004\""},
        {"negative zero without point", "-0", "\"-0\" is not written as \"-0.0\""},
        {"upper-case nan", "NaN", "\"NaN\" is not written as \"nan\""},
        {"signed nan", "-nan", "\"-nan\" is not written as \"nan\""},
        {"infinity spelt out", "infinity", "\"infinity\" is not written as \"inf\""},
        {"hexadecimal", "0x1p3", "\"0x1p3\" does not read as a double"},
        {"beyond double", "1e400", "\"1e400\" does not read as a double"},
        {"letters", "abc", "\"abc\" does not read as a double"},
        {"escape in a number", "0.\x1b[0", "\"0.\\x1b[0\" does not read as a double"},
    };
    for (const auto& number : numbers) {
        // Item 5 is the third channel, z. The other items stay valid, so the number is the only
        // thing to refuse.
        text_row(number.name) << parameters_with(5, number.text) << QByteArray("bad_number")
                              << QByteArray("item 5 ") + number.detail;
    }
    // The chip size is the one part of the constants message that is not fixed, and it follows the
    // same spelling rules as the channels.
    text_row("chip size with trailing zero")
        << constants_with(8, "9.60") << QByteArray("bad_number") << QByteArray("item 8 \"9.60\"");
    // The counter also has a single spelling: decimal digits without sign, leading zero or point,
    // up to 18446744073709551615. The last row is that value plus one, which must be refused and
    // not wrap to 0.
    const struct {
        const char* name;
        const char* text;
        const char* detail;
    } counters[] = {
        {"plus sign", "+5", "\"+5\" has a sign"},
        {"minus sign", "-1", "\"-1\" has a sign"},
        {"leading zero", "05", "\"05\" has a leading zero"},
        {"two zeros", "00", "\"00\" has a leading zero"},
        {"letter", "5a", "\"5a\" is not decimal digits"},
        {"number text", "1.0", "\"1.0\" is not decimal digits"},
        {"beyond 64 bits", "18446744073709551616",
         "\"18446744073709551616\" does not fit in 64 bits"},
    };
    for (const auto& counter : counters) {
        // The prefix keeps the row names apart, as "plus sign" is also a row among the numbers
        // above.
        text_row(QByteArray("counter ") + counter.name)
            << parameters_with(16, counter.text) << QByteArray("bad_counter")
            << QByteArray("item 16 ") + counter.detail;
    }

    // Every field zero from camera 0: the sum 0xd1 needs the checksum 0x40 - 0xd1, 0x6f.
    const QByteArray zero_fields = QByteArray::fromHex("d1") + QByteArray(27, '\0');
    // One type byte, 27 zero bytes and the checksum make 29, the length of a FreeD message.
    const QByteArray valid_freed = zero_fields + QByteArray::fromHex("6f");
    freed_row("empty") << QByteArray() << QByteArray("wrong_length")
                       << QByteArray("is 0 bytes, not 29: \"\"");
    // One byte short: only the checksum is missing, and the length is still what gets reported.
    freed_row("28 bytes") << valid_freed.left(28) << QByteArray("wrong_length")
                          << QByteArray("is 28 bytes, not 29: \"\\xd1\\x00");
    freed_row("30 bytes") << valid_freed + '\0' << QByteArray("wrong_length")
                          << QByteArray("is 30 bytes, not 29");
    freed_row("a text datagram") << text_datagram(valid_parameters) << QByteArray("wrong_length")
                                 << QByteArray("is 69 bytes, not 29: \"DMC01\\x00PA 1 ");
    // The type is wrong as well, so the row pins the order: the length is checked before any byte
    // is looked at.
    freed_row("length before type")
        << QByteArray(28, '\xd2') << QByteArray("wrong_length") << QByteArray("is 28 bytes");
    // 0xd2 + 0x6e = 0x140, so this checksum is right for type 0xd2.
    freed_row("type 0xd2 with its checksum")
        << QByteArray::fromHex("d2") + QByteArray(27, '\0') + QByteArray::fromHex("6e")
        << QByteArray("unknown_type") << QByteArray("type byte 0xd2 is not 0xd1 in \"\\xd2\\x00");
    // For type 0xd2 the right checksum would be 0x6e, so both the type and the checksum are wrong
    // here. The type is the one named.
    freed_row("type before checksum")
        << QByteArray::fromHex("d2") + QByteArray(27, '\0') + QByteArray::fromHex("6f")
        << QByteArray("unknown_type") << QByteArray("type byte 0xd2");
    // 0xd1 + 0x70 = 0x141, one over.
    freed_row("checksum one over")
        << zero_fields + QByteArray::fromHex("70") << QByteArray("bad_checksum")
        << QByteArray("checksum byte 0x70 is not 0x6f in \"\\xd1");
    // Pan +90 degrees adds 0x2d: the sum 0xfe wants 0x40 - 0xfe = -0xbe, 0x42.
    freed_row("a field changed after the checksum")
        << QByteArray::fromHex("d1 00 2d0000") + QByteArray(23, '\0') + QByteArray::fromHex("6f")
        << QByteArray("bad_checksum") << QByteArray("checksum byte 0x6f is not 0x42");

    // The smallest valid payload: 16 bytes of header, then "{" at place 16 and "}" at place 17.
    // The rows below cut or change this datagram.
    const QByteArray empty_object = opentrackio_bytes("{}");
    QByteArray wrong_sum = empty_object;
    // Byte 15 is the last of the header and belongs to the checksum field. Flipping its lowest bit
    // changes the sum by one and leaves the length and the payload alone.
    wrong_sum[15] = char(wrong_sum[15] ^ 1);
    QByteArray changed_payload = empty_object;
    // Turns "{}" into "{]" with the length unchanged. The payload is no longer JSON, yet the
    // checksum has to be blamed, as it is checked before the payload is parsed.
    changed_payload[17] = ']';
    opentrackio_row("empty") << QByteArray() << QByteArray("bad_identifier")
                             << QByteArray("begins with \"\", not \"OTrk\"");
    // The identifier is four bytes, so only "DMC0" of the text format's prefix is quoted.
    opentrackio_row("a text datagram")
        << valid << QByteArray("bad_identifier") << QByteArray("begins with \"DMC0\"");
    // The identifier is right, which carries the datagram past the first check; it then ends
    // before the fields of the header do.
    opentrackio_row("header cut short")
        << QByteArray("OTrk\0\x01\0\0", 8) << QByteArray("bad_length")
        << QByteArray("8 bytes, shorter than the 16-byte header");
    // The length field has to match exactly: a byte too many is refused as firmly as one too few.
    opentrackio_row("a byte more than the length field says")
        << empty_object + 'x' << QByteArray("bad_length")
        << QByteArray("the length field says 2 bytes, 3 follow");
    opentrackio_row("a byte less") << empty_object.chopped(1) << QByteArray("bad_length")
                                   << QByteArray("the length field says 2 bytes, 1 follow");
    opentrackio_row("checksum off by one")
        << wrong_sum << QByteArray("bad_checksum") << QByteArray("should be 0x");
    opentrackio_row("a payload byte changed")
        << changed_payload << QByteArray("bad_checksum") << QByteArray("checksum 0x");
    // Builds a datagram whose checksum follows version 1.0.0 whatever version its payload claims.
    // Only the first packet is taken, so the payload has to fit in one segment.
    const auto summed_as_1_0_0 = [](std::string_view payload) {
        return bytes(wire::opentrackio::packets(payload, wire::opentrackio::Encoding::json, 7,
                                                wire::opentrackio::max_segment_payload,
                                                wire::opentrackio::ProtocolVersion::v1_0_0)
                         .front());
    };
    // The version decides the checksum, so it is checked before the rest of the sample: a
    // member missing or out of its domain beside it does not hide a wrong checksum, but a
    // version that cannot be read is refused as such.
    opentrackio_row("1.0.1 summed as 1.0.0")
        << summed_as_1_0_0(R"({"protocol":{"version":[1,0,1]}})") << QByteArray("checksum_1_0_0")
        << QByteArray("read as 1.0.1 as it claims 1.0.1, but summed modulo 255 as 1.0.0 does");
    opentrackio_row("1.0.1 summed as 1.0.0, a field out of its domain")
        << summed_as_1_0_0(
               R"({"protocol":{"name":"OpenTrackIO","version":[1,0,1]},"timing":{"mode":"both"}})")
        << QByteArray("checksum_1_0_0")
        << QByteArray("read as 1.0.1 as it claims 1.0.1, but summed modulo 255 as 1.0.0 does");
    // The version has to be readable before a checksum can be held against it. A number of 10 is
    // outside 0-9, so this is a fault of the field and not of the checksum.
    opentrackio_row("version number 10 summed as 1.0.0")
        << summed_as_1_0_0(R"({"protocol":{"version":[1,0,10]}})")
        << QByteArray("field_out_of_domain") << QByteArray("protocol.version[2] is outside 0-9");
    opentrackio_row("encoding 0") << opentrackio_bytes("{}", 0) << QByteArray("unknown_encoding")
                                  << QByteArray("encoding byte 0 is neither 1 (JSON) nor 2 (CBOR)");
    opentrackio_row("encoding 3") << opentrackio_bytes("{}", 3) << QByteArray("unknown_encoding")
                                  << QByteArray("encoding byte 3");
    // The arguments after the encoding are the sample's number, the segment's offset and whether
    // it is the last. The decoder takes one datagram at a time, so a segment is refused on its own
    // even though its header is in order.
    opentrackio_row("first of two segments")
        << bytes(opentrackio_datagram("{", 1, 5, 0, false)) << QByteArray("incomplete_sample")
        << QByteArray("sample 5 has more than this segment (offset 0, not the last)");
    // Being marked as the last is not enough: an offset above 0 means that something came before
    // it.
    opentrackio_row("last of two segments")
        << bytes(opentrackio_datagram("}", 1, 5, 1, true)) << QByteArray("incomplete_sample")
        << QByteArray("(offset 1, the last)");

    // The two reasons divide the faults. bad_payload is for a payload that cannot be parsed, or a
    // member that is missing or of the wrong type; field_out_of_domain is for one of the right
    // type whose value, length or number of items is not allowed. So 1.5 as a sequence number is
    // bad_payload, but -1 is field_out_of_domain. The detail gives the path to the member. The
    // payload is a std::string because one row builds its text at run time.
    const struct {
        const char* name;
        std::string payload;
        const char* reason;
        const char* detail;
    } payloads[] = {
        {"cut-off JSON", "{\"a\":", "bad_payload", "the payload is not JSON (at byte 6)"},
        {"control bytes", "\x1b[2J", "bad_payload", "the payload is not JSON"},
        {"invalid UTF-8", "{\"sourceId\":\"\xff\"}", "bad_payload", "the payload is not JSON"},
        {"an array", "[1]", "bad_payload", "the payload is an array, not an object"},
        {"a number", "5", "bad_payload", "the payload is a number, not an object"},
        {"nested 33 deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         "bad_payload", "the payload nests deeper than 32 levels"},
        {"version as text", R"({"protocol":{"version":"1.0.1"}})", "bad_payload",
         "protocol.version is a string, not an array"},
        {"version of two numbers", R"({"protocol":{"version":[1,0]}})", "field_out_of_domain",
         "protocol.version has 2 items, not 3"},
        {"version number 10", R"({"protocol":{"version":[1,0,10]}})", "field_out_of_domain",
         "protocol.version[2] is outside 0-9"},
        {"translation as text",
         R"({"transforms":[{"id":"Camera","translation":{"x":"1"},"rotation":{}}]})", "bad_payload",
         "transforms[0].translation.x is a string, not a number"},
        {"transforms as an object", R"({"transforms":{}})", "bad_payload",
         "transforms is an object, not an array"},
        {"camera id as a number", R"({"transforms":[{"id":1,"translation":{},"rotation":{}}]})",
         "bad_payload", "transforms[0].id is a number, not a string"},
        {"projection offset without y", R"({"lens":{"projectionOffset":{"x":1}}})", "bad_payload",
         "lens.projectionOffset.y is missing"},
        {"distortion without radial", R"({"lens":{"distortion":[{}]}})", "bad_payload",
         "lens.distortion[0].radial is missing"},
        {"fractional sequence number", R"({"timing":{"sequenceNumber":1.5}})", "bad_payload",
         "timing.sequenceNumber is not an integer"},
        {"focal length 0", R"({"lens":{"pinholeFocalLength":0}})", "field_out_of_domain",
         "lens.pinholeFocalLength is not above 0"},
        {"negative focus distance", R"({"lens":{"focusDistance":-1.5}})", "field_out_of_domain",
         "lens.focusDistance is not above 0"},
        {"zoom above 1", R"({"lens":{"encoders":{"zoom":1.5}}})", "field_out_of_domain",
         "lens.encoders.zoom is above 1"},
        {"iris below 0", R"({"lens":{"encoders":{"iris":-0.1}}})", "field_out_of_domain",
         "lens.encoders.iris is below 0"},
        {"no radial coefficient", R"({"lens":{"distortion":[{"radial":[]}]}})",
         "field_out_of_domain", "lens.distortion[0].radial is empty"},
        {"negative sequence number", R"({"timing":{"sequenceNumber":-1}})", "field_out_of_domain",
         "timing.sequenceNumber is outside 0-4294967295"},
        {"sequence number beyond 32 bits", R"({"timing":{"sequenceNumber":4294967296}})",
         "field_out_of_domain", "timing.sequenceNumber is outside 0-4294967295"},
        {"timestamp without nanoseconds", R"({"timing":{"sampleTimestamp":{"seconds":1}}})",
         "bad_payload", "timing.sampleTimestamp.nanoseconds is missing"},
        {"timestamp seconds beyond 48 bits",
         R"({"timing":{"sampleTimestamp":{"seconds":281474976710656,"nanoseconds":0}}})",
         "field_out_of_domain", "timing.sampleTimestamp.seconds is outside 0-281474976710655"},
        {"timestamp as a number", R"({"timing":{"sampleTimestamp":1765000000}})", "bad_payload",
         "timing.sampleTimestamp is a number, not an object"},
        {"negative sensor width",
         R"({"static":{"camera":{"activeSensorPhysicalDimensions":{"width":-1,"height":1}}}})",
         "field_out_of_domain", "static.camera.activeSensorPhysicalDimensions.width is below 0"},
        {"source id not a urn", R"({"sourceId":"cam\u001b1"})", "field_out_of_domain",
         "sourceId \"cam\\x1b1\" is not a urn:uuid"},
        {"source number beyond 32 bits", R"({"sourceNumber":4294967296})", "field_out_of_domain",
         "sourceNumber is outside 0-4294967295"},
        {"protocol as text", R"({"protocol":"OpenTrackIO 1.0.1"})", "bad_payload",
         "protocol is a string, not an object"},
        // Every other field, to its domain.
        {"synchronisation by an unknown source",
         R"({"timing":{"synchronization":{"locked":true,"source":"gps"}}})", "field_out_of_domain",
         "timing.synchronization.source \"gps\" is not genlock, videoIn, ptp or ntp"},
        {"PTP without its leader", R"({"timing":{"synchronization":{"locked":true,"source":"ptp",
            "ptp":{"profile":"IEEE Std 1588-2019","domain":0,"leaderAccuracy":0,"meanPathDelay":0,
            "leaderPriorities":{"priority1":1,"priority2":2}}}}})",
         "bad_payload", "timing.synchronization.ptp.leaderIdentity is missing"},
        {"PTP domain 128", R"({"timing":{"synchronization":{"locked":true,"source":"ptp",
            "ptp":{"profile":"IEEE Std 1588-2019","domain":128}}}})",
         "field_out_of_domain", "timing.synchronization.ptp.domain is outside 0-127"},
        {"leader identity in capitals", R"({"timing":{"synchronization":{"locked":true,
            "source":"ptp","ptp":{"profile":"IEEE Std 1588-2019","domain":0,
            "leaderIdentity":"00:1B:22:33:44:55"}}}})",
         "field_out_of_domain",
         "timing.synchronization.ptp.leaderIdentity \"00:1B:22:33:44:55\" is not six bytes in "
         "lower-case hexadecimal"},
        {"notes of 1024 characters", R"({"tracker":{"notes":")" + std::string(1024, 'n') + R"("}})",
         "field_out_of_domain", "tracker.notes has 1024 characters, not 1-1023"},
        {"an empty slate", R"({"tracker":{"slate":""}})", "field_out_of_domain",
         "tracker.slate has 0 characters, not 1-1023"},
        {"recording as text", R"({"tracker":{"recording":"yes"}})", "bad_payload",
         "tracker.recording is a string, not a boolean"},
        {"f-stop 0", R"({"lens":{"fStop":0}})", "field_out_of_domain", "lens.fStop is not above 0"},
        {"shutter angle 361", R"({"static":{"camera":{"shutterAngle":361}}})",
         "field_out_of_domain", "static.camera.shutterAngle is above 360"},
        {"second model's overscan below 1",
         R"({"lens":{"distortion":[{"radial":[0.1]},{"radial":[0],"overscan":0.5}]}})",
         "field_out_of_domain", "lens.distortion[1].overscan is below 1"},
        {"raw encoders with no reading", R"({"lens":{"rawEncoders":{}}})", "field_out_of_domain",
         "lens.rawEncoders has none of its members"},
        {"a related sample that is no urn",
         R"({"relatedSampleIds":["urn:uuid:0123abcd-0000-4000-8000-00000000beef","x"]})",
         "field_out_of_domain", "relatedSampleIds[1] \"x\" is not a urn:uuid"},
        {"global stage without its height", R"({"globalStage":{"E":0,"N":0,"U":0,"lat0":0,
            "lon0":0}})",
         "bad_payload", "globalStage.h0 is missing"},
        {"a transform without rotation", R"({"transforms":[{"translation":{}}]})", "bad_payload",
         "transforms[0].rotation is missing"},
        {"ISO speed 0", R"({"static":{"camera":{"isoSpeed":0}}})", "field_out_of_domain",
         "static.camera.isoSpeed is outside 1-4294967295"},
        {"a duration over 0", R"({"static":{"duration":{"num":1,"denom":0}}})",
         "field_out_of_domain", "static.duration.denom is outside 1-4294967295"},
        {"timing mode neither", R"({"timing":{"mode":"both"}})", "field_out_of_domain",
         "timing.mode \"both\" is not internal or external"},
    };
    for (const auto& payload : payloads) {
        // The datagram around each payload is well formed, with a matching length and checksum, so
        // the payload is the only thing left to refuse.
        opentrackio_row(payload.name) << opentrackio_bytes(payload.payload)
                                      << QByteArray(payload.reason) << QByteArray(payload.detail);
    }
    // In CBOR "{" is 0x7b, a text string whose length stands in the next eight bytes. Only one
    // byte follows, so the item is cut off.
    opentrackio_row("JSON said to be CBOR", "opentrackio cbor")
        << opentrackio_bytes("{}", 2) << QByteArray("bad_payload")
        << QByteArray("the payload is not CBOR");
    // 0xa0 is a complete empty map and the zero after it is a second item. The size is given
    // because the literal contains a NUL, which would otherwise end it.
    opentrackio_row("CBOR with a byte after the object", "opentrackio cbor")
        << opentrackio_bytes(std::string_view("\xa0\x00", 2), 2) << QByteArray("bad_payload")
        << QByteArray("the payload is not CBOR");
    // Each 0x81 opens an array of one item, so 30000 bytes nest 30000 deep. The depth limit has to
    // stop the parser early, as one that recursed for every level could run out of stack. The
    // innermost array is also unfinished, but the depth is what gets reported.
    opentrackio_row("CBOR nested 30000 deep", "opentrackio cbor")
        << opentrackio_bytes(std::string(30000, '\x81'), 2) << QByteArray("bad_payload")
        << QByteArray("the payload nests deeper than 32 levels");
    // A map with the key "lens" holding a map with the key "pinholeFocalLength", whose value f9 7e
    // 00 is a half-precision NaN. The row has to be CBOR because JSON has no way to write NaN.
    // 0x64 and 0x72 are text strings of 4 and 18 bytes, which makes 29 bytes in all.
    opentrackio_row("CBOR NaN focal length", "opentrackio cbor")
        << opentrackio_bytes(
               std::string_view("\xa1\x64lens\xa1\x72pinholeFocalLength\xf9\x7e\x00", 29), 2)
        << QByteArray("field_out_of_domain") << QByteArray("lens.pinholeFocalLength is not finite");
}

void tst_WireFormats::fault() {
    QFETCH(QString, format);
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, detail);
    const Format& under_test = format_named(format);
    const wire::Decoded decoded =
        under_test.decode(std::string_view(datagram.constData(), std::size_t(datagram.size())));
    const auto* fault = std::get_if<wire::Fault>(&decoded);
    // Fails when the decoder accepted the datagram, and returns before the null pointer would be
    // used.
    QVERIFY(fault);
    QCOMPARE(bytes(fault->reason), reason);
    // Ties each reason to the decoder's published list, so a reason cannot be renamed in one place
    // only.
    QVERIFY(std::find(under_test.fault_reasons.begin(), under_test.fault_reasons.end(),
                      fault->reason) != under_test.fault_reasons.end());
    // Looks for a part, because the details quote bytes and sums that the rows need not spell out
    // in full.
    QVERIFY2(bytes(fault->detail).contains(detail), fault->detail.c_str());
    // Only printable ASCII may appear, whatever the datagram held. The check works for either
    // signedness of char: a byte such as 0xff is negative and below 0x20 where char is signed, and
    // above 0x7e where it is not.
    for (const char c : fault->detail) {
        QVERIFY2(c >= 0x20 && c < 0x7f, fault->detail.c_str());
    }
}

void tst_WireFormats::channelKinds_data() {
    QTest::addColumn<core::ChannelKind>("kind");
    // Written out by hand and not derived from core::channels, which would make the test agree
    // with itself. The name is also the row's tag, from which the test looks the channel up.
    const std::pair<const char*, core::ChannelKind> rows[] = {
        {"x", core::ChannelKind::position},    {"y", core::ChannelKind::position},
        {"z", core::ChannelKind::position},    {"pan", core::ChannelKind::angle},
        {"tilt", core::ChannelKind::angle},    {"roll", core::ChannelKind::angle},
        {"k1", core::ChannelKind::lens},       {"k2", core::ChannelKind::lens},
        {"cx", core::ChannelKind::lens},       {"cy", core::ChannelKind::lens},
        {"foclen", core::ChannelKind::lens},   {"focdist", core::ChannelKind::lens},
        {"aperture", core::ChannelKind::lens},
    };
    for (const auto& [channel, kind] : rows) {
        QTest::newRow(channel) << kind;
    }
}

// Each channel's kind, and the lists of each kind hold it, once, in the table's order, and
// only its own kind's list does.
void tst_WireFormats::channelKinds() {
    QFETCH(core::ChannelKind, kind);
    // The row's tag doubles as the channel's name, so there is no column for it. An unknown name
    // gives an empty optional, which is checked before it is used as an index.
    const std::optional<std::size_t> channel = core::channel_named(QTest::currentDataTag());
    QVERIFY(channel);
    QCOMPARE(core::channels[*channel].kind, kind);
    // is_angle is a second way to ask for the kind and has to agree with the table.
    QCOMPARE(core::is_angle(*channel), kind == core::ChannelKind::angle);
    for (const core::ChannelKind listed :
         {core::ChannelKind::position, core::ChannelKind::angle, core::ChannelKind::lens}) {
        const std::vector<std::size_t> of_kind = channels_of(listed);
        // Exactly one in its own kind's list and none in the others: this catches a channel listed
        // twice as well as one listed under two kinds.
        QCOMPARE(std::count(of_kind.begin(), of_kind.end(), *channel), listed == kind ? 1 : 0);
        // Positions that ascend are in the table's order, which is what the callers of
        // channels_of_kind may count on.
        QVERIFY(std::is_sorted(of_kind.begin(), of_kind.end()));
    }
}

void tst_WireFormats::encoderCarries_data() {
    QTest::addColumn<wire::Format>("format");
    QTest::addColumn<QString>("spare");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("carried");
    // The order is that of core::channels, because the lists are compared as strings with what
    // channel_list builds.
    const QString every = "x,y,z,pan,tilt,roll,k1,k2,cx,cy,foclen,focdist,aperture";
    // FreeD has no place for k1, k2, cx and cy. The aperture depends on what the spare field is
    // set to hold, as the rows below show.
    const QString freed = "x,y,z,pan,tilt,roll,foclen,focdist";
    QTest::newRow("text") << wire::Format::text << QString() << QString() << every;
    QTest::newRow("freed, spare zero") << wire::Format::freed << "zero" << QString() << freed;
    QTest::newRow("freed, spare iris12")
        << wire::Format::freed << "iris12" << QString() << freed + ",aperture";
    QTest::newRow("freed, spare fnumber")
        << wire::Format::freed << "fnumber" << QString() << freed + ",aperture";
    // This spare does hold something, but not a channel, so the list is the same as with zero.
    QTest::newRow("freed, spare quality") << wire::Format::freed << "quality" << QString() << freed;
    QTest::newRow("opentrackio, recommended")
        << wire::Format::opentrackio << QString() << "recommended" << every;
    QTest::newRow("opentrackio, all") << wire::Format::opentrackio << QString() << "all" << every;
    QTest::newRow("opentrackio, random")
        << wire::Format::opentrackio << QString() << "random" << every;
    // The smallest field set leaves only the camera's position and angles.
    QTest::newRow("opentrackio, minimal") << wire::Format::opentrackio << QString() << "minimal"
                                          << "x,y,z,pan,tilt,roll";
}

// Which channels each encoder has a place for, and that a receiver reads back no other: every
// one of them where no field is drawn, some of them in each sample of the drawn field sets.
void tst_WireFormats::encoderCarries() {
    QFETCH(wire::Format, format);
    QFETCH(QString, spare);
    QFETCH(QString, fields);
    QFETCH(QString, carried);
    const wire::EncoderSettings settings = encoder_settings(format, spare, fields);
    const std::unique_ptr<wire::StreamEncoder> encoder = wire::make_encoder(settings);
    // First what the encoder claims, before any sample is made. The loop below then holds its
    // datagrams to that claim.
    QCOMPARE(channel_list([&](std::size_t channel) { return encoder->carries(channel); }), carried);

    // In these field sets the members vary from sample to sample, so a single sample may lack a
    // channel that the encoder does have a place for.
    const bool drawn = fields == "all" || fields == "random";
    wire::SampleInput input;
    input.values = core::TrackingFrame().snapshot().values;
    // Several samples from the same encoder, because a drawn set can differ each time. The due
    // times advance by 40 ms with the index, as in a running stream.
    for (std::uint64_t index = 0; index < 20; ++index) {
        input.index = index;
        input.due_realtime_ns = 1'765'868'400'000'000'000 + std::int64_t(index) * 40'000'000;
        const auto [read_as, sample] =
            read_message(encoder->sample(input, wire::Meaning::skip).datagrams);
        // Needs the settings as well as the observation. FreeD's zoom and focus, for one, become a
        // focal length and a distance only through the mapping they were written with, and the
        // decoder alone leaves them empty.
        const wire::ChannelValues values = wire::channel_values(read_as, sample, settings);
        const QString read =
            channel_list([&](std::size_t channel) { return values[channel].has_value(); });
        if (drawn) {
            // Only an unexpected channel is a failure here. A sample that reads none gives an
            // empty string, which would split into one empty name and fail the check if empty
            // parts were kept.
            for (const QString& channel : read.split(',', Qt::SkipEmptyParts)) {
                QVERIFY2(carried.split(',').contains(channel),
                         qPrintable(QString("sample %1 reads %2").arg(index).arg(channel)));
            }
        } else {
            // Nothing is drawn, so each of the samples has to give the full list and not merely a
            // part of it.
            QCOMPARE(read, carried);
        }
    }
}

void tst_WireFormats::makeEncoder_data() {
    QTest::addColumn<wire::Format>("format");
    // Zero means that the format has no constants message, and the test then does not ask for one.
    QTest::addColumn<qint64>("constants_interval_ns");
    QTest::addColumn<QString>("identity");  // of the first sample, as Identity::text() gives it
    // The text format identifies no camera or source, so its text is empty even though the
    // settings name both.
    QTest::newRow("text") << wire::Format::text << qint64(1'000'000'000) << "";
    QTest::newRow("freed, camera 9") << wire::Format::freed << qint64(0) << "9";
    QTest::newRow("opentrackio, source 42")
        << wire::Format::opentrackio << qint64(0) << "source 42";
}

// The factory makes the encoder of the format asked for, with that format's settings: the
// datagrams read as that format, name the camera or source given, and the text format alone
// sends a constants message, every second.
void tst_WireFormats::makeEncoder() {
    QFETCH(wire::Format, format);
    QFETCH(qint64, constants_interval_ns);
    QFETCH(QString, identity);
    wire::EncoderSettings settings = encoder_settings(format);
    // Both numbers are set for every format, and they differ. An encoder that took its identity
    // from the wrong setting would show 42 where 9 is expected, or the other way round.
    settings.camera_id = 9;
    settings.opentrackio.source_number = 42;
    const std::unique_ptr<wire::StreamEncoder> encoder = wire::make_encoder(settings);
    // The name and the interval come from the encoder itself; the datagrams below are then read
    // without being told which format to expect.
    QCOMPARE(encoder->name(), wire::format_name(format));
    QCOMPARE(encoder->constants_interval_ns(), constants_interval_ns);

    wire::SampleInput input;
    input.values = core::TrackingFrame().snapshot().values;
    input.due_realtime_ns = 1'765'868'400'000'000'000;
    const auto [read_as, sample] =
        read_message(encoder->sample(input, wire::Meaning::skip).datagrams);
    // The reader recognised the format from the bytes alone, so this fails if the factory returned
    // another format's encoder.
    QCOMPARE(read_as, format);
    QCOMPARE(sample.kind, Kind::sample);
    QCOMPARE(QString::fromStdString(sample.identity.text()), identity);
    // constants() is called only on an encoder that announces an interval.
    if (constants_interval_ns > 0) {
        const auto [constants_as, constants] =
            read_message(encoder->constants(wire::Meaning::skip).datagrams);
        QCOMPARE(constants_as, format);
        QCOMPARE(constants.kind, Kind::constants);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// here, after the class, because a class with Q_OBJECT that is defined in a source file has its
// meta-object code compiled along with it.
QTEST_GUILESS_MAIN(tst_WireFormats)
#include "tst_wire_formats.moc"
