// Writes the fuzz targets' seed corpora: valid inputs of every kind, made by the encoders
// themselves where there is one, one file per input in DIR/<target>/.
//
//   make_corpus DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "capture/PcapWriter.h"
#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"
#include "wire/freed/Profiles.h"
#include "wire/opentrackio/Packet.h"
#include "wire/opentrackio/Sample.h"
#include "wire/text/Encoder.h"

namespace {

using Seeds = std::vector<std::string>;

// These two cannot be written as plain literals, and the list of special values below needs both.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Snapshots whose numbers take every form the text writes: positional, exponent, signed
// zero, nan, inf, the extremes and the largest counter.
std::vector<core::FrameSnapshot> snapshots() {
    // The default frame comes first and is the template for the rest. Its place matters elsewhere
    // too: freed_seeds takes all.front() as the base of its edge messages, and pcap_seeds takes
    // the first text message alone.
    std::vector<core::FrameSnapshot> all{core::TrackingFrame().snapshot()};
    const double specials[] = {0.0,
                               -0.0,
                               nan,
                               inf,
                               -inf,
                               1e-05,
                               0.0001,
                               1e16,
                               9999999999999998.0,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(),
                               -0.7071067811865476};
    for (const double value : specials) {
        // A copy, not a reference: push_back may move the vector's storage while the snapshot is
        // being built from its first element.
        core::FrameSnapshot snapshot = all.front();
        snapshot.values.fill(value);
        snapshot.chip_size_x = value;
        // The opposite sign gives the second chip size a form of its own, such as -0.0 beside 0.0
        // or the lowest double beside the largest.
        snapshot.chip_size_y = -value;
        // Follows the list's length, so each special has its own counter: the first gets 1 *
        // 1000003 = 1000003, the twelfth 12 * 1000003 = 12000036.
        snapshot.counter = all.size() * 1000003;
        all.push_back(snapshot);
    }
    core::FrameSnapshot mixed = all.front();
    for (std::size_t i = 0; i < core::channel_count; ++i) {
        // Channel i takes special i, starting over after the twelfth, times i + 1: index 5 gives
        // about 6e-05, and at index 9 the largest double times 10 overflows to infinity. Differing
        // channels let a swap of two of them show, which the snapshots filled with one value
        // cannot do.
        mixed.values[i] = specials[i % std::size(specials)] * double(i + 1);
    }
    mixed.counter = std::numeric_limits<std::uint64_t>::max();
    all.push_back(mixed);
    return all;
}

Seeds text_seeds() {
    Seeds seeds;
    for (const core::FrameSnapshot& snapshot : snapshots()) {
        // Two seeds for each of the 14 snapshots, 28 in all, with the kinds alternating. The first
        // six, which pcap_seeds takes, therefore hold both kinds for three snapshots.
        seeds.push_back(wire::text::parameters_message(snapshot));
        seeds.push_back(wire::text::constants_message(snapshot));
    }
    return seeds;
}

// Every profile's messages for the record's defaults, and the edge motion's boundary codes.
Seeds freed_seeds() {
    Seeds seeds;
    const std::vector<core::FrameSnapshot> all = snapshots();
    for (const wire::freed::Profile& profile : wire::freed::profiles) {
        const wire::freed::Mapping mapping = wire::freed::mapping_of(profile);
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The snapshot's index also fills the second and third arguments, so those vary
            // between messages along with the channel values.
            seeds.push_back(wire::freed::encode(
                wire::freed::map_channels(all[i].values, i, std::uint8_t(i), mapping).message));
        }
        // The sample index moves on by edge_hold_samples each time (0, one hold, two holds), which
        // gives one message for each entry of edge_codes instead of one for each sample.
        for (std::size_t step = 0; step < wire::freed::edge_codes.size(); ++step) {
            seeds.push_back(wire::freed::encode(
                wire::freed::edge_channels(all.front().values,
                                           step * wire::freed::edge_hold_samples, 255, mapping)
                    .message));
        }
    }
    return seeds;
}

Seeds path_seeds() {
    // Built from core::channels, so a channel added there gets its column here without an edit.
    // The two rows put every channel at its default minimum at time 0 and its default maximum at
    // 1.5.
    std::string every_channel = "time";
    std::string row_0 = "0";
    std::string row_1 = "1.5";
    for (const core::Channel& channel : core::channels) {
        every_channel += "," + std::string(channel.name);
        row_0 += "," + std::to_string(channel.default_min);
        row_1 += "," + std::to_string(channel.default_max);
    }
    // Each text exercises another freedom of the format: a few columns, every column, a time
    // column that is not first with blanks, tabs, CRLF and an empty line around it, times alone
    // over a huge span, and a single row.
    return {
        "time,x,pan\n0,0,-10\n2.5,1.2,10\n",
        every_channel + "\n" + row_0 + "\n" + row_1 + "\n",
        "pan , time\r\n\r\n -45\t, 0 \r\n45,1e3\r\n",
        "time\n-1e300\n1e-300\n1e300\n",
        "x,time,focdist\n1,0,1\n",
    };
}

// The option readers' seeds: the first byte picks the reader as fuzz_option_values does.
enum Reader : char { endpoint, rate, seconds, number, encoder_range, spare, fault, quantity };

// The cast is required, since std::string's operator+ would not deduce its character type from a
// Reader. The enumerators count from 0, so an endpoint seed begins with a NUL byte and a rate seed
// with byte 1; reordering the enum changes which reader a seed reaches.
std::string option_seed(Reader reader, std::string_view text) {
    return static_cast<char>(reader) + std::string(text);
}

Seeds option_seeds() {
    Seeds seeds;
    for (const char* text : {"127.0.0.1:40000", "6301", "localhost:1"}) {
        seeds.push_back(option_seed(endpoint, text));
    }
    for (const core::NominalRate& nominal : core::nominal_rates) {
        seeds.push_back(option_seed(rate, nominal.decimal));
    }
    for (const char* text : {"12.5", "60000/1001", "1000", "0.001"}) {
        seeds.push_back(option_seed(rate, text));
    }
    for (const char* text : {"2.5", "1e3", "0.001", "250ms", "2min", "1.5h"}) {
        seeds.push_back(option_seed(seconds, text));
    }
    for (const char* text : {"5", "5%", "20ms", "1.5s", "500us", "2min", "-1e3h"}) {
        seeds.push_back(option_seed(quantity, text));
    }
    for (const char* text : {"0", "65535", "18446744073709551615"}) {
        seeds.push_back(option_seed(number, text));
    }
    for (const wire::freed::Profile& profile : wire::freed::profiles) {
        char text[32];
        // Writes the low end in hexadecimal and the high end in decimal, so one seed covers both
        // notations. With 32-bit unsigned values the longest text is 2 + 8 + 1 + 10 characters and
        // a NUL, 22 bytes of the 32.
        std::snprintf(text, sizeof text, "0x%X:%u", unsigned(profile.zoom.lo),
                      unsigned(profile.zoom.hi));
        seeds.push_back(option_seed(encoder_range, text));
    }
    for (const std::string_view name : wire::freed::spare_names) {
        seeds.push_back(option_seed(spare, name));
    }
    for (const char* text : {"loss=5", "burst=10:4", "duplicate=1", "reorder=2", "delay=20",
                             "jitter=2.5", "corrupt=0.5", "outage=2/10", "drift=-50", "loss=5%",
                             "jitter=1.5ms", "outage=500ms/1min"}) {
        seeds.push_back(option_seed(fault, text));
    }
    return seeds;
}

// Capture files as PcapWriter writes them: none, one and many datagrams of each format,
// one payload longer than an Ethernet frame holds. PcapWriter writes to a file, read back here.
Seeds pcap_seeds(const std::filesystem::path& scratch) {
    // The inner braces are one empty capture, which becomes a file without datagrams; a single
    // pair would give an empty list and lose that seed.
    std::vector<std::vector<std::string>> captures{{}};
    const Seeds text = text_seeds();
    const Seeds freed = freed_seeds();
    captures.push_back({text.front()});
    // Taking six relies on the lists being at least that long: text has 28 messages, and freed has
    // 14 for its first profile before any edge message.
    captures.emplace_back(text.begin(), text.begin() + 6);
    captures.emplace_back(freed.begin(), freed.begin() + 6);
    // With the 20-byte IPv4 and 8-byte UDP headers, 1500 bytes of payload make a packet of 1528,
    // past Ethernet's usual 1500.
    captures.push_back({std::string(1500, 'x'), freed.front()});
    Seeds seeds;
    for (const auto& payloads : captures) {
        auto created = capture::PcapWriter::create(scratch.string());
        // If the file could not be created, the variant holds something else and std::get throws,
        // which ends the program instead of leaving a corpus without its captures.
        auto& writer = std::get<capture::PcapWriter>(created);
        // A fixed start, moved on by 20 ms for each datagram and reset for each capture, keeps the
        // clock out of the seeds.
        std::int64_t time_ns = 1'765'000'000'000'000'000;
        for (const std::string& payload : payloads) {
            capture::Datagram datagram{time_ns, {0x7f000001, 50000}, {0x7f000001, 40000}, payload};
            writer.write(datagram);
            time_ns += 20'000'000;
        }
        // Closing comes before the read below, which opens the same path through a stream of its
        // own and must find the finished file. Each capture is read into memory before the next
        // one reuses the path.
        writer.close();
        std::ifstream file(scratch, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(scratch);
    return seeds;
}

// OpenTrackIO samples of the snapshots in `encoding`, each context's variant once: with and
// without the static block, in both versions, with each set of fields.
Seeds opentrackio_payloads(wire::opentrackio::Encoding encoding) {
    Seeds seeds;
    const std::vector<core::FrameSnapshot> all = snapshots();
    // The remainders by 2 and 3 together give all four pairs of static block and version within
    // the first four samples: 0 has the block and v1_0_0, 1 has neither, 2 has the block with
    // v1_0_1, 3 has v1_0_0 without the block.
    for (std::size_t i = 0; i < all.size(); ++i) {
        wire::opentrackio::SampleContext context;
        context.sequence = std::uint32_t(i);
        context.utc_ns = 1'765'000'000'000'000'000 + std::int64_t(i) * 20'000'000;
        // Constant identifiers, like the computed times, make the samples independent of when and
        // where the program runs.
        context.sample_id = "urn:uuid:00000000-0000-4000-8000-000000000001";
        context.source_id = "urn:uuid:00000000-0000-4000-8000-000000000002";
        context.source_number = 1 + std::uint32_t(i);
        context.with_static = i % 2 == 0;
        context.version = i % 3 == 0 ? wire::opentrackio::ProtocolVersion::v1_0_0
                                     : wire::opentrackio::ProtocolVersion::v1_0_1;
        context.fields = wire::opentrackio::field_sets[i % wire::opentrackio::field_sets.size()];
        context.draw = i;
        seeds.push_back(wire::opentrackio::build_sample(all[i].values, context, encoding).payload);
    }
    return seeds;
}

// fuzz_opentrackio_packets reads packets as a control byte (0: as they are), a two-byte
// length and the bytes: whole samples in one packet, and samples cut into short segments,
// in order and reversed.
std::string framed_packets(const std::vector<std::string>& packets) {
    std::string input;
    for (const std::string& packet : packets) {
        // Appended as a character, because an empty-looking string literal would add nothing and
        // shift the whole framing by one byte.
        input += '\0';
        // High byte first: a packet of 1500 bytes, 0x05DC, gets 0x05 and then 0xDC. Two bytes can
        // state at most 65535, so a packet must not be longer.
        input += static_cast<char>(packet.size() >> 8);
        input += static_cast<char>(packet.size() & 0xFF);
        input += packet;
    }
    return input;
}

Seeds opentrackio_packet_seeds() {
    Seeds seeds;
    for (const auto encoding :
         {wire::opentrackio::Encoding::json, wire::opentrackio::Encoding::cbor}) {
        const Seeds payloads = opentrackio_payloads(encoding);
        // Takes samples 0, 4, 8 and 12 of the 14, three seeds each, so 12 for each encoding. These
        // indices are all even, so every sample cut up here carries the static block.
        for (std::size_t i = 0; i < payloads.size(); i += 4) {
            const auto sequence = static_cast<std::uint16_t>(i);
            seeds.push_back(
                framed_packets(wire::opentrackio::packets(payloads[i], encoding, sequence)));
            std::vector<std::string> segments =
                wire::opentrackio::packets(payloads[i], encoding, sequence, 97);
            seeds.push_back(framed_packets(segments));
            // Reverses in place, so the seed with the segments in order has to be made first.
            std::reverse(segments.begin(), segments.end());
            seeds.push_back(framed_packets(segments));
        }
    }
    return seeds;
}

// Pairs a fuzz target's name, which becomes its folder, with the function that makes its seeds.
// Holding a function delays the work until main reaches the entry.
struct Corpus {
    const char* target;
    std::function<Seeds()> seeds;
};

// A new target needs a row here to get a corpus. The lambdas supply the arguments of makers that
// take some, so that all fit the same signature.
const Corpus corpora[] = {
    {"fuzz_text_decoder", text_seeds},
    {"fuzz_freed_decoder", freed_seeds},
    {"fuzz_path_reader", path_seeds},
    {"fuzz_option_values", option_seeds},
    {"fuzz_opentrackio_packets", opentrackio_packet_seeds},
    {"fuzz_opentrackio_json",
     [] { return opentrackio_payloads(wire::opentrackio::Encoding::json); }},
    {"fuzz_opentrackio_cbor",
     [] { return opentrackio_payloads(wire::opentrackio::Encoding::cbor); }},
    {"fuzz_pcap_reader",
     [] { return pcap_seeds(std::filesystem::temp_directory_path() / "make_corpus.pcap"); }},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    for (const Corpus& corpus : corpora) {
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / corpus.target;
        std::filesystem::create_directories(folder);
        const Seeds seeds = corpus.seeds();
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            // Binary mode and the string's own length keep NUL bytes and line ends exactly as
            // made. A rerun overwrites files of the same number, but files numbered beyond the
            // present count stay.
            std::ofstream(folder / ("seed-" + std::to_string(i)), std::ios::binary) << seeds[i];
        }
        std::printf("%s: %zu seeds\n", corpus.target, seeds.size());
    }
    return 0;
}
