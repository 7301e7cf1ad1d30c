// The relay's conversion between formats: FreeD through OpenTrackIO and back to within one
// count, every kind of OpenTrackIO and the text format to the very bytes the FreeD mapping
// gives, each input stream's identity and counter, and the channels a target cannot carry
// named; and its re-timing, held or interpolated, on a real socket.
#include <QTest>

#include <cmath>
#include <random>

#include "CollectingTransport.h"
#include "core/Clock.h"
#include "engine/Outbox.h"
#include "engine/Run.h"
#include "relay/Converter.h"
#include "relay/ReceivedSamples.h"
#include "relay/Resampler.h"
#include "wire/DatagramReader.h"
#include "wire/freed/FreedStream.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/text/Decoder.h"
#include "wire/text/TextStream.h"

using tools::relay::Conversion;
using tools::relay::Converter;
using Encoding = wire::opentrackio::Encoding;
using ProtocolVersion = wire::opentrackio::ProtocolVersion;
using Values = std::array<double, core::channel_count>;

Q_DECLARE_METATYPE(wire::Format)
Q_DECLARE_METATYPE(Encoding)
Q_DECLARE_METATYPE(ProtocolVersion)
Q_DECLARE_METATYPE(tools::relay::ReceivedSamples::Reading)

namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

// What a receiver reads from `datagrams`: the last whole sample among them.
wire::Observation read_sample(const std::vector<std::string>& datagrams) {
    wire::DatagramReader reader;
    std::optional<wire::Observation> sample;
    for (const std::string& datagram : datagrams) {
        const wire::DatagramReader::Result result = reader.read(datagram);
        if (result.kind == wire::DatagramReader::Kind::sample) {
            sample = std::get<wire::Observation>(result.reads.back().decoded);
        }
    }
    if (!sample) {
        qFatal("no whole sample among %zu datagrams", datagrams.size());
    }
    return *sample;
}

Conversion conversion_to(wire::Format format, const wire::freed::Profile& profile) {
    Conversion conversion;
    conversion.settings.format = format;
    conversion.settings.freed = wire::freed::mapping_of(profile);
    conversion.settings.opentrackio.rate = core::Rate{0, 1};
    conversion.settings.opentrackio.seed = 7;
    return conversion;
}

// The one datagram of the last message `converted` gives.
const std::string& only_datagram(const Converter::Converted& converted) {
    const std::vector<std::string>& datagrams = converted.messages.back().datagrams;
    if (datagrams.size() != 1) {
        qFatal("%zu datagrams where one was expected", datagrams.size());
    }
    return datagrams.front();
}

// Values that move every channel FreeD, OpenTrackIO and the text format carry, within the
// channels' default limits.
Values values_of_sample(std::mt19937_64& random) {
    Values values{};
    for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
        const core::ChannelLimits limits = core::default_limits(channel);
        values[channel] =
            std::uniform_real_distribution<double>(limits.lo, limits.hi)(random) + 0.0;
    }
    return values;
}

}  // namespace

class tst_RelayConversion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freedThroughOpenTrackIoAndBack_data();
    void freedThroughOpenTrackIoAndBack();
    void toFreedGivesTheMappingsBytes_data();
    void toFreedGivesTheMappingsBytes();
    void identitiesAndCounters_data();
    void identitiesAndCounters();
    void textConstantsEverySecond();
    void identifiersFromTheSendersSeedRule_data();
    void identifiersFromTheSendersSeedRule();
    void namesWhatTheTargetDrops_data();
    void namesWhatTheTargetDrops();
    void namesEachDroppedChannelOnce();
    void retimesHeldOrInterpolated_data();
    void retimesHeldOrInterpolated();
    void retimedFreedKeepsItsCounts();
    void receivedSamplesReadAtAnyTime_data();
    void receivedSamplesReadAtAnyTime();
};

void tst_RelayConversion::freedThroughOpenTrackIoAndBack_data() {
    QTest::addColumn<QString>("profile");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<int>("segment_size");
    for (const wire::freed::Profile& profile : wire::freed::profiles) {
        const QString name = QString::fromLatin1(profile.name.data(), int(profile.name.size()));
        QTest::addRow("%s, json", qPrintable(name)) << name << Encoding::json << 1484;
        QTest::addRow("%s, cbor in segments", qPrintable(name)) << name << Encoding::cbor << 64;
    }
}

// Every field of a FreeD message comes back within one count when a relay makes it
// OpenTrackIO and another makes that FreeD again with the same profile, edges included.
void tst_RelayConversion::freedThroughOpenTrackIoAndBack() {
    QFETCH(QString, profile);
    QFETCH(Encoding, encoding);
    QFETCH(int, segment_size);
    const wire::freed::Profile chosen = *wire::freed::profile_named(profile.toStdString());
    Conversion to_opentrackio = conversion_to(wire::Format::opentrackio, chosen);
    to_opentrackio.settings.opentrackio.encoding = encoding;
    to_opentrackio.settings.opentrackio.segment_size = std::size_t(segment_size);
    Converter there(to_opentrackio);
    Converter back(conversion_to(wire::Format::freed, chosen));

    std::mt19937_64 random(42);
    const auto count_in = [&](wire::freed::EncoderRange range) {
        return std::uniform_int_distribution<std::uint32_t>(std::min(range.lo, range.hi),
                                                            std::max(range.lo, range.hi))(random);
    };
    // Angles from -180 degrees to just below +180, where FreeD writes every angle (a message
    // may hold more, which comes back as the same angle within the half turns); positions
    // over the whole range; the ends of each among the first samples.
    const std::pair<std::int32_t, std::int32_t> angle_range{-180 * 32768, 180 * 32768 - 1};
    const std::pair<std::int32_t, std::int32_t> position_range{wire::freed::raw_min,
                                                               wire::freed::raw_max};
    const auto field_value = [&](std::pair<std::int32_t, std::int32_t> range, std::uint64_t index) {
        if (index < 2) {
            return index == 0 ? range.first : range.second;
        }
        return std::uniform_int_distribution<std::int32_t>(range.first, range.second)(random);
    };
    // The spare's aperture within the 0 to 1 an iris encoder holds: iris12 from 0x555 to
    // 0xFFF, fnumber up to 1.00, under the sample's own number in the high bits.
    std::uniform_int_distribution<std::uint16_t> iris12(0x555, 0xFFF);
    std::uniform_int_distribution<std::uint16_t> hundredths(0, 100);
    for (std::uint64_t index = 0; index < 300; ++index) {
        wire::freed::Message message;
        message.camera_id = 9;
        for (auto field : {&wire::freed::Message::pan, &wire::freed::Message::tilt,
                           &wire::freed::Message::roll}) {
            message.*field = field_value(angle_range, index);
        }
        for (auto field :
             {&wire::freed::Message::x, &wire::freed::Message::y, &wire::freed::Message::z}) {
            message.*field = field_value(position_range, index);
        }
        message.zoom = count_in(chosen.zoom);
        message.focus = count_in(chosen.focus);
        if (chosen.spare == wire::freed::Spare::fnumber) {
            message.spare = std::uint16_t((index % 16) << 12 | hundredths(random));
        } else if (chosen.spare == wire::freed::Spare::iris12) {
            message.spare = iris12(random);
        } else if (chosen.spare == wire::freed::Spare::quality) {
            message.spare = 3;
        } else {
            message.spare = 0;
        }

        const wire::Observation freed = wire::freed::observation_of(message);
        const auto converted =
            there.convert(0, wire::Format::freed, freed, 1'000 * second_ns, wire::Meaning::skip);
        const wire::Observation opentrackio = read_sample(converted.messages.back().datagrams);
        QCOMPARE(opentrackio.identity.source_number, std::optional<std::uint32_t>(9));
        const auto again = back.convert(0, wire::Format::opentrackio, opentrackio,
                                        1'000 * second_ns, wire::Meaning::skip);
        const auto read_back = wire::freed::read(only_datagram(again));
        QVERIFY(std::holds_alternative<wire::freed::Message>(read_back));
        const auto& result = std::get<wire::freed::Message>(read_back);

        QCOMPARE(int(result.camera_id), 9);
        const std::pair<const char*, std::pair<std::int64_t, std::int64_t>> compared[] = {
            {"pan", {message.pan, result.pan}},
            {"tilt", {message.tilt, result.tilt}},
            {"roll", {message.roll, result.roll}},
            {"x", {message.x, result.x}},
            {"y", {message.y, result.y}},
            {"z", {message.z, result.z}},
            {"zoom", {message.zoom, result.zoom}},
            {"focus", {message.focus, result.focus}},
            {"spare", {message.spare, result.spare}},
        };
        for (const auto& [field, counts] : compared) {
            QVERIFY2(std::abs(counts.first - counts.second) <= 1,
                     qPrintable(QString("sample %1, %2: %3 came back as %4")
                                    .arg(index)
                                    .arg(field)
                                    .arg(counts.first)
                                    .arg(counts.second)));
        }
    }
}

void tst_RelayConversion::toFreedGivesTheMappingsBytes_data() {
    QTest::addColumn<wire::Format>("from");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<int>("segment_size");
    QTest::addColumn<ProtocolVersion>("version");
    QTest::addColumn<QString>("profile");
    QTest::newRow("opentrackio json") << wire::Format::opentrackio << Encoding::json << 1484
                                      << ProtocolVersion::v1_0_1 << "generic";
    QTest::newRow("opentrackio cbor") << wire::Format::opentrackio << Encoding::cbor << 1484
                                      << ProtocolVersion::v1_0_1 << "12bit-iris";
    QTest::newRow("opentrackio json in segments") << wire::Format::opentrackio << Encoding::json
                                                  << 100 << ProtocolVersion::v1_0_1 << "fnumber";
    QTest::newRow("opentrackio 1.0.0") << wire::Format::opentrackio << Encoding::json << 1484
                                       << ProtocolVersion::v1_0_0 << "24bit";
    QTest::newRow("text") << wire::Format::text << Encoding::json << 1484 << ProtocolVersion::v1_0_1
                          << "fnumber";
}

// A sample of another format becomes the FreeD message that the FreeD mapping makes of the
// values the sample carries, byte for byte.
void tst_RelayConversion::toFreedGivesTheMappingsBytes() {
    QFETCH(wire::Format, from);
    QFETCH(Encoding, encoding);
    QFETCH(int, segment_size);
    QFETCH(ProtocolVersion, version);
    QFETCH(QString, profile);
    const wire::freed::Profile chosen = *wire::freed::profile_named(profile.toStdString());
    Converter converter(conversion_to(wire::Format::freed, chosen));

    std::unique_ptr<wire::StreamEncoder> input;
    if (from == wire::Format::opentrackio) {
        wire::opentrackio::SourceSettings settings;
        settings.rate = core::Rate{25, 1};
        settings.encoding = encoding;
        settings.segment_size = std::size_t(segment_size);
        settings.version = version;
        settings.source_number = 4;
        settings.seed = 1;
        input = std::make_unique<wire::opentrackio::OpenTrackIoStream>(settings);
    } else {
        input = std::make_unique<wire::text::TextStream>();
    }
    std::mt19937_64 random(3);
    for (std::uint64_t index = 0; index < 100; ++index) {
        wire::SampleInput sample;
        sample.values = values_of_sample(random);
        sample.index = index;
        sample.due_realtime_ns = 1'700'000'000 * second_ns + std::int64_t(index) * 40'000'000;
        const wire::Encoded encoded = input->sample(sample, wire::Meaning::skip);
        const wire::Observation observation = read_sample(encoded.datagrams);
        const auto converted =
            converter.convert(0, from, observation, sample.due_realtime_ns, wire::Meaning::skip);

        // What the text format carries is its printed digits, the value itself for
        // OpenTrackIO.
        Values carried = sample.values;
        if (from == wire::Format::text) {
            for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
                carried[channel] = *observation.values[channel];
            }
        }
        const std::uint8_t camera = from == wire::Format::opentrackio ? 4 : 1;
        const wire::freed::Message expected =
            wire::freed::map_channels(carried, index, camera, wire::freed::mapping_of(chosen))
                .message;
        QCOMPARE(QByteArray::fromStdString(only_datagram(converted)).toHex(),
                 QByteArray::fromStdString(wire::freed::encode(expected)).toHex());
    }
}

void tst_RelayConversion::identitiesAndCounters_data() {
    QTest::addColumn<wire::Format>("to");
    QTest::addColumn<int>("camera_option");  // -1: none
    // The input: FreeD with this camera ID, or OpenTrackIO with this source number; -1: text.
    QTest::addColumn<wire::Format>("from");
    QTest::addColumn<int>("input_number");
    QTest::addColumn<QString>("identity");  // as wire::Identity::text() gives the output's
    QTest::newRow("freed camera 7 stays 7")
        << wire::Format::freed << -1 << wire::Format::freed << 7 << "7";
    QTest::newRow("freed camera 7 is source 7")
        << wire::Format::opentrackio << -1 << wire::Format::freed << 7 << "source 7";
    QTest::newRow("freed camera 0 is source 1")
        << wire::Format::opentrackio << -1 << wire::Format::freed << 0 << "source 1";
    QTest::newRow("freed camera 255 is source 200")
        << wire::Format::opentrackio << -1 << wire::Format::freed << 255 << "source 200";
    QTest::newRow("source 12 is freed camera 12")
        << wire::Format::freed << -1 << wire::Format::opentrackio << 12 << "12";
    QTest::newRow("--camera-id wins")
        << wire::Format::freed << 3 << wire::Format::opentrackio << 12 << "3";
    QTest::newRow("--source-number wins")
        << wire::Format::opentrackio << 30 << wire::Format::freed << 12 << "source 30";
    QTest::newRow("text input, the stream's number")
        << wire::Format::freed << -1 << wire::Format::text << -1 << "3";
}

// Each input stream keeps its identity where the target carries one, and has a counter of
// its own from 0.
void tst_RelayConversion::identitiesAndCounters() {
    QFETCH(wire::Format, to);
    QFETCH(int, camera_option);
    QFETCH(wire::Format, from);
    QFETCH(int, input_number);
    QFETCH(QString, identity);
    Conversion conversion = conversion_to(to, wire::freed::default_profile);
    if (camera_option >= 0 && to == wire::Format::freed) {
        conversion.camera_id = std::uint8_t(camera_option);
    } else if (camera_option >= 0) {
        conversion.source_number = std::uint32_t(camera_option);
    }
    Converter converter(conversion);
    wire::Observation input;
    input.values[core::channel_index("pan")] = 10.0;
    if (from == wire::Format::freed) {
        input.identity.camera = std::uint32_t(input_number);
    } else if (from == wire::Format::opentrackio) {
        input.identity.source_number = std::uint32_t(input_number);
        input.identity.source_id = "urn:uuid:0a1b2c3d-0000-4000-8000-000000000001";
    }
    // Input stream 2, the relay's third.
    std::optional<std::uint64_t> first_sequence;
    for (std::uint64_t sample = 0; sample < 3; ++sample) {
        const auto converted =
            converter.convert(2, from, input, 5 * second_ns, wire::Meaning::include);
        const wire::Observation output = read_sample(converted.messages.back().datagrams);
        QCOMPARE(QString::fromStdString(output.identity.text()), identity);
        if (from == wire::Format::opentrackio && to == wire::Format::opentrackio) {
            QCOMPARE(output.identity.source_id, input.identity.source_id);
        }
        if (output.sequence) {
            first_sequence = first_sequence.value_or(*output.sequence);
            QCOMPARE(*output.sequence, *first_sequence + sample);
        }
        QCOMPARE(converted.messages.back().meaning.identity, output.identity);
    }
    // Another input stream counts from the start again.
    if (first_sequence) {
        const auto other = converter.convert(0, from, input, 5 * second_ns, wire::Meaning::skip);
        QCOMPARE(read_sample(other.messages.back().datagrams).sequence, first_sequence);
    }
}

// The text format's constants message goes before a stream's first sample and then with the
// first sample a second or more after the last, each stream on its own.
void tst_RelayConversion::textConstantsEverySecond() {
    Converter converter(conversion_to(wire::Format::text, wire::freed::default_profile));
    wire::Observation input;
    const struct {
        std::uint32_t stream;
        std::int64_t at_ns;
        std::size_t messages;
    } steps[] = {
        {0, 10 * second_ns, 2},
        {0, 10 * second_ns + 999'999'999, 1},
        {1, 10 * second_ns + 999'999'999, 2},
        {0, 11 * second_ns, 2},
        {0, 11 * second_ns + 1, 1},
        {1, 11 * second_ns, 1},
    };
    for (const auto& step : steps) {
        const auto converted = converter.convert(step.stream, wire::Format::freed, input,
                                                 step.at_ns, wire::Meaning::include);
        QCOMPARE(converted.messages.size(), step.messages);
        if (step.messages == 2) {
            QCOMPARE(converted.messages.front().meaning.kind, wire::Observation::Kind::constants);
        }
        QCOMPARE(converted.messages.back().meaning.kind, wire::Observation::Kind::sample);
    }
}

void tst_RelayConversion::identifiersFromTheSendersSeedRule_data() {
    QTest::addColumn<int>("stream");
    QTest::newRow("first input stream") << 0;
    QTest::newRow("third input stream") << 2;
}

// With a seed, the OpenTrackIO stream of input stream k makes its identifiers up from the seed
// the sender gives its camera k: the run's seed times 1'000'003, plus k.
void tst_RelayConversion::identifiersFromTheSendersSeedRule() {
    QFETCH(int, stream);
    Converter converter(conversion_to(wire::Format::opentrackio, wire::freed::default_profile));
    wire::Observation input;  // a text sample, which names no source of its own
    input.values[core::channel_index("pan")] = 10.0;
    const auto converted = converter.convert(std::uint32_t(stream), wire::Format::text, input,
                                             5 * second_ns, wire::Meaning::skip);
    wire::opentrackio::SourceSettings senders_camera;
    senders_camera.seed = std::uint64_t{7} * 1'000'003 + std::uint64_t(stream);
    const wire::opentrackio::OpenTrackIoStream expected(senders_camera);
    QCOMPARE(read_sample(converted.messages.back().datagrams).identity.source_id,
             expected.source_id());
}

void tst_RelayConversion::namesWhatTheTargetDrops_data() {
    QTest::addColumn<wire::Format>("from");
    QTest::addColumn<wire::Format>("to");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("dropped");
    QTest::newRow("opentrackio to freed")
        << wire::Format::opentrackio << wire::Format::freed << "generic"
        << "k1,k2,cx,cy,aperture";
    QTest::newRow("opentrackio to freed with the iris")
        << wire::Format::opentrackio << wire::Format::freed << "12bit-iris"
        << "k1,k2,cx,cy";
    QTest::newRow("text to opentrackio")
        << wire::Format::text << wire::Format::opentrackio << "generic"
        << "";
    QTest::newRow("freed to text") << wire::Format::freed << wire::Format::text << "generic"
                                   << "";
}

// A channel the input carries and the target cannot is named once for the operator and in
// the adjustment of every sample.
void tst_RelayConversion::namesWhatTheTargetDrops() {
    QFETCH(wire::Format, from);
    QFETCH(wire::Format, to);
    QFETCH(QString, profile);
    QFETCH(QString, dropped);
    Converter converter(conversion_to(to, *wire::freed::profile_named(profile.toStdString())));
    wire::Observation input;
    if (from == wire::Format::freed) {
        input = wire::freed::observation_of(wire::freed::Message{});
    } else {
        for (std::size_t channel = 0; channel < core::channel_count; ++channel) {
            input.values[channel] = core::default_limits(channel).hi;
        }
        if (from == wire::Format::opentrackio) {
            input.values[core::channel_index("aperture")].reset();
            input.encoders = wire::LensEncoders{1.0, 1.0, 0.5};
        }
    }
    for (int sample = 0; sample < 3; ++sample) {
        const auto converted = converter.convert(0, from, input, 0, wire::Meaning::include);
        QCOMPARE(QString::fromStdString(converted.newly_dropped),
                 sample == 0 ? dropped : QString());
        const QString adjustment = QString::fromStdString(converted.messages.back().adjustment);
        if (dropped.isEmpty()) {
            QVERIFY2(!adjustment.startsWith("dropped"), qPrintable(adjustment));
        } else {
            QVERIFY2(adjustment.startsWith("dropped " + dropped), qPrintable(adjustment));
        }
    }
}

// A stream whose later samples carry channels its first did not names those too, each once,
// as it first drops them; every sample's adjustment names all it drops.
void tst_RelayConversion::namesEachDroppedChannelOnce() {
    struct Step {
        QStringList carried;  // by the OpenTrackIO input sample
        QString newly_dropped;
        QString adjustment;
    };
    const std::vector<Step> steps{
        {{"pan", "k1"}, "k1", "dropped k1"},
        {{"pan", "k1", "k2", "cx"}, "k2,cx", "dropped k1,k2,cx"},
        {{"k1", "k2", "cx"}, "", "dropped k1,k2,cx"},
        {{"pan"}, "", ""},
        {{"cy", "aperture", "k1"}, "cy,aperture", "dropped k1,cy,aperture"},
    };
    Converter converter(conversion_to(wire::Format::freed, wire::freed::default_profile));
    for (const Step& step : steps) {
        wire::Observation input;
        for (const QString& name : step.carried) {
            input.values[*core::channel_named(name.toStdString())] = 0.5;
        }
        const auto converted =
            converter.convert(0, wire::Format::opentrackio, input, 0, wire::Meaning::include);
        QCOMPARE(QString::fromStdString(converted.newly_dropped), step.newly_dropped);
        const QString adjustment = QString::fromStdString(converted.messages.back().adjustment);
        QVERIFY2(step.adjustment.isEmpty() ? !adjustment.startsWith("dropped")
                                           : adjustment.startsWith(step.adjustment),
                 qPrintable(adjustment));
    }
}

void tst_RelayConversion::retimesHeldOrInterpolated_data() {
    QTest::addColumn<bool>("interpolate");
    QTest::newRow("held") << false;
    QTest::newRow("interpolated") << true;
}

// The resampler's streams run as the relay runs them, on the run's StreamSet and outbox, here
// on a virtual clock: exact times, no socket.
struct RetimedRun {
    explicit RetimedRun(tools::relay::Resampler::Settings settings)
        : resampler(std::move(settings)) {
        streams.start(clock.now_ns(), 0);
    }

    // The sample arrives now.
    void update(wire::Format from, const wire::Observation& sample) {
        tools::relay::Resampler::Update update = resampler.update(0, from, sample, clock.now_ns());
        for (engine::StreamSettings& stream : update.new_streams) {
            stream.destinations.push_back({net::HostPort::of(net::Endpoint{0x7f000001, 9}), {}});
            const std::uint32_t out = outbox.add_stream(engine::out_stream(stream));
            streams.add(std::move(stream), clock.now_ns() + 2'000'000, out);
        }
    }
    void run_for(std::int64_t ns) {
        engine::run(clock, streams, outbox, nullptr, clock.now_ns() + ns);
    }

    engine::VirtualClock clock{1'000'000'000};
    CollectingTransport transport{clock};
    engine::Outbox outbox{transport};
    engine::StreamSet streams{{}, false};
    tools::relay::Resampler resampler;
};

// Pan steps from 170 to -170 degrees, 20 the shorter way round, and x from 0 to 1, at 200
// samples a second out: held, every sample is one input or the other; interpolated, the
// samples in between move through 180, never back through 0, and x with them, one input
// interval behind: the 100 ms between the inputs are 20 samples in between.
void tst_RelayConversion::retimesHeldOrInterpolated() {
    QFETCH(bool, interpolate);
    tools::relay::Resampler::Settings settings;
    settings.rate = core::Rate{200, 1};
    settings.interpolate = interpolate;
    settings.conversion = conversion_to(wire::Format::text, wire::freed::default_profile);
    RetimedRun run(settings);

    wire::Observation sample;
    sample.values[core::channel_index("pan")] = 170.0;
    sample.values[core::channel_index("x")] = 0.0;
    run.update(wire::Format::text, sample);
    run.run_for(100'000'000);
    sample.values[core::channel_index("pan")] = -170.0;
    sample.values[core::channel_index("x")] = 1.0;
    run.update(wire::Format::text, sample);
    run.run_for(300'000'000);

    int between = 0;
    int last_of_each = 0;
    for (const CollectingTransport::Sent& datagram : run.transport.sent) {
        const wire::Decoded decoded = wire::text::decode(datagram.bytes);
        const auto* message = std::get_if<wire::Observation>(&decoded);
        QVERIFY(message);
        if (message->kind != wire::Observation::Kind::sample) {
            continue;
        }
        const double pan = *message->values[core::channel_index("pan")];
        const double x = *message->values[core::channel_index("x")];
        QVERIFY2(std::fabs(pan) >= 170.0, qPrintable(QString::number(pan)));
        if (std::fabs(pan) == 170.0) {
            QCOMPARE(x, pan > 0 ? 0.0 : 1.0);
            ++last_of_each;
            continue;
        }
        QVERIFY2(interpolate, qPrintable(QString("held, yet pan %1").arg(pan)));
        // The fraction of the way from 170 to 190, as x goes from 0 to 1.
        const double way = (pan > 0 ? pan - 170.0 : pan + 190.0) / 20.0;
        QVERIFY2(std::fabs(way - x) < 1e-9, qPrintable(QString("pan %1, x %2").arg(pan).arg(x)));
        ++between;
    }
    QCOMPARE(between, interpolate ? 20 : 0);
    QVERIFY(last_of_each > 0);
}

// Re-timed in its own format, FreeD is read and written through the same ranges, so its
// counts come out as they came in, beyond the default profile's range too.
void tst_RelayConversion::retimedFreedKeepsItsCounts() {
    tools::relay::Resampler::Settings settings;
    settings.rate = core::Rate{100, 1};
    settings.conversion = conversion_to(wire::Format::text, *wire::freed::profile_named("24bit"));
    settings.keep_format = true;
    RetimedRun run(settings);
    wire::freed::Message message;
    message.camera_id = 6;
    message.pan = -3 * 32768;
    message.zoom = 0xF00000;
    message.focus = 0x123456;
    run.update(wire::Format::freed, wire::freed::observation_of(message));
    run.run_for(15'000'000);
    QCOMPARE(run.transport.sent.size(), std::size_t(2));
    for (const CollectingTransport::Sent& datagram : run.transport.sent) {
        const auto read = wire::freed::read(datagram.bytes);
        QVERIFY(std::holds_alternative<wire::freed::Message>(read));
        QCOMPARE(std::get<wire::freed::Message>(read), message);
    }
}

// An input stream's recent samples, pan at 0, 1, 2 ... s as `pans` gives it and x never, read
// at `at`: between the samples, held, or one interval behind; before the oldest kept as the
// oldest, after the newest as the newest; at most `kept` kept.
void tst_RelayConversion::receivedSamplesReadAtAnyTime_data() {
    using Reading = tools::relay::ReceivedSamples::Reading;
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<QList<double>>("pans");
    QTest::addColumn<int>("kept");
    QTest::addColumn<double>("at");
    QTest::addColumn<double>("pan");
    QTest::newRow("between, halfway")
        << Reading::between << QList<double>{10, 20} << 4 << 0.5 << 15.0;
    QTest::newRow("between, on a sample")
        << Reading::between << QList<double>{10, 20, 40} << 4 << 1.0 << 20.0;
    QTest::newRow("between, before the first")
        << Reading::between << QList<double>{10, 20} << 4 << -3.0 << 10.0;
    QTest::newRow("between, after the newest")
        << Reading::between << QList<double>{10, 20} << 4 << 7.0 << 20.0;
    QTest::newRow("between, the shorter way round")
        << Reading::between << QList<double>{350, 10} << 4 << 0.25 << 355.0;
    QTest::newRow("held") << Reading::held << QList<double>{10, 20, 40} << 4 << 1.5 << 20.0;
    QTest::newRow("behind") << Reading::behind << QList<double>{10, 20, 40} << 4 << 1.5 << 15.0;
    QTest::newRow("behind, a whole interval on")
        << Reading::behind << QList<double>{10, 20, 40} << 4 << 5.0 << 40.0;
    QTest::newRow("bounded: the oldest kept")
        << Reading::between << QList<double>{0, 10, 20, 30, 40} << 3 << 0.0 << 20.0;
}

void tst_RelayConversion::receivedSamplesReadAtAnyTime() {
    using tools::relay::ReceivedSamples;
    QFETCH(ReceivedSamples::Reading, reading);
    QFETCH(QList<double>, pans);
    QFETCH(int, kept);
    QFETCH(double, at);
    QFETCH(double, pan);
    ReceivedSamples samples(reading, -1.0, std::size_t(kept));
    const std::size_t pan_channel = *core::channel_named("pan");
    for (int i = 0; i < pans.size(); ++i) {
        wire::ChannelValues values{};
        values[pan_channel] = pans[i];
        samples.add(values, double(i));
    }
    const Values read = samples.values_at(at, 0.0);
    QCOMPARE(read[pan_channel], pan);
    QCOMPARE(read[*core::channel_named("x")], -1.0);  // absent
    QVERIFY(samples.carries(pan_channel));
    QVERIFY(!samples.carries(*core::channel_named("x")));
}

QTEST_GUILESS_MAIN(tst_RelayConversion)
#include "tst_relay_conversion.moc"
