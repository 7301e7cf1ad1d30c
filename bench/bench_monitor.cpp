// How many datagrams per second one monitor reads, per format: the datagrams a stream of each
// format sends (every channel moving), fed in a loop through the monitor's reader (format
// detection, decoding, OpenTrackIO reassembly) and its figures per source, with a JSON report
// made once a second of the loop, as the monitor does. One thread, no sockets: the receive
// path of the kernel comes on top.
//
//   bench_monitor [--seconds S]
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Measure.h"
#include "monitor/Reports.h"
#include "monitor/SourceStats.h"
#include "wire/DatagramReader.h"
#include "wire/StreamEncoder.h"
#include "wire/freed/FreedStream.h"
#include "wire/opentrackio/OpenTrackIoStream.h"
#include "wire/text/TextStream.h"

namespace {

struct FormatRow {
    const char* name;
    wire::Format format;
    std::shared_ptr<wire::StreamEncoder> encoder;
};

std::shared_ptr<wire::StreamEncoder> opentrackio_stream(
    wire::opentrackio::Encoding encoding, std::size_t segment_size,
    wire::opentrackio::FieldSet fields = wire::opentrackio::FieldSet::recommended) {
    wire::opentrackio::SourceSettings settings;
    settings.encoding = encoding;
    settings.segment_size = segment_size;
    settings.fields = fields;
    settings.seed = 1;
    return std::make_shared<wire::opentrackio::OpenTrackIoStream>(settings);
}

// Four seconds' worth of a stream's datagrams at 50 samples per second, and its constants:
// more samples than the reassembler remembers, so that the loop's next round reads as new.
std::vector<std::string> datagrams_of(wire::StreamEncoder& encoder) {
    std::vector<std::string> datagrams;
    for (int n = 0; n < 200; ++n) {
        wire::SampleInput input;
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            input.values[c] = std::sin(n * 0.1 + double(c)) * 50.0 + 51.0;
        }
        input.index = std::uint64_t(n);
        input.due_realtime_ns = 1'765'868'400'000'000'000 + std::int64_t(n) * 20'000'000;
        for (std::string& datagram : encoder.sample(input, wire::Meaning::include).datagrams) {
            datagrams.push_back(std::move(datagram));
        }
    }
    if (encoder.constants_interval_ns() > 0) {
        datagrams.push_back(encoder.constants(wire::Meaning::include).datagrams.front());
    }
    return datagrams;
}

void measure_format(const FormatRow& row, double seconds) {
    const std::vector<std::string> datagrams = datagrams_of(*row.encoder);
    wire::DatagramReader reader;
    tools::monitor::SourceStats stats;
    std::uint64_t read = 0;
    std::size_t reports = 0;
    const double start = core::monotonic_seconds();
    const double cpu_start = measure::thread_cpu_seconds();
    double next_report = start + 1.0;
    double arrival = 1.7e9;
    while (true) {
        for (const std::string& datagram : datagrams) {
            arrival += 4.0 / double(datagrams.size());
            const wire::DatagramReader::Result result = reader.read(datagram);
            for (const wire::DatagramReader::Read& read : result.reads) {
                stats.add(read.decoded, arrival);
            }
            stats.count_datagram(result.kind, result.reason);
        }
        read += datagrams.size();
        const double now = core::monotonic_seconds();
        if (now >= next_report) {
            reports += tools::monitor::report_json_line(
                           now - start,
                           tools::monitor::SourceKey{
                               {0x7f000001, 1}, false, {0x7f000001, 2}, row.format, {}},
                           stats.report(arrival))
                           .size() > 0;
            next_report += 1.0;
        }
        if (now >= start + seconds) {
            break;
        }
    }
    const double cpu = measure::thread_cpu_seconds() - cpu_start;
    std::printf("%24s %14.0f %12.2f %8zu\n", row.name, double(read) / cpu, cpu * 1e6 / double(read),
                reports);
}

}  // namespace

int main(int argc, char** argv) {
    measure::print_header("bench_monitor");
    const double seconds = measure::option(argc, argv, "--seconds", 5.0);
    const FormatRow rows[] = {
        {"text", wire::Format::text, std::make_shared<wire::text::TextStream>()},
        {"freed", wire::Format::freed,
         std::make_shared<wire::freed::FreedStream>(
             1, wire::freed::mapping_of(wire::freed::default_profile), false)},
        {"opentrackio json", wire::Format::opentrackio,
         opentrackio_stream(wire::opentrackio::Encoding::json, 1484)},
        {"opentrackio cbor", wire::Format::opentrackio,
         opentrackio_stream(wire::opentrackio::Encoding::cbor, 1484)},
        {"opentrackio json 200 B", wire::Format::opentrackio,
         opentrackio_stream(wire::opentrackio::Encoding::json, 200)},
        {"opentrackio json all", wire::Format::opentrackio,
         opentrackio_stream(wire::opentrackio::Encoding::json, 1484,
                            wire::opentrackio::FieldSet::all)},
        {"opentrackio cbor all", wire::Format::opentrackio,
         opentrackio_stream(wire::opentrackio::Encoding::cbor, 1484,
                            wire::opentrackio::FieldSet::all)},
    };
    std::printf("%24s %14s %12s %8s\n", "format", "datagrams/s", "us/datagram", "reports");
    for (const FormatRow& row : rows) {
        measure_format(row, seconds);
    }
    std::printf("\nload average at the end %s\n", measure::load_average().c_str());
    return 0;
}
