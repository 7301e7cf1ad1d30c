// The capture reader on any file. PcapReader reads only from a path, so each input is
// written to one temporary file first. Promises: a refusal to open, and a damaged file's
// end, are one printable line; each datagram's payload fits a UDP datagram; every record
// counts as a datagram or under exactly one reason; the reading ends, and once ended gives
// the same end again.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>

#include "Check.h"
#include "capture/PcapReader.h"

namespace {

// The file each input is written to, removed when the program exits.
const std::string& input_file() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string name =
            std::string(folder != nullptr ? folder : "/tmp") + "/fuzz_pcap_reader-XXXXXX";
        const int descriptor = mkstemp(name.data());
        fuzz::expect(descriptor >= 0, "a temporary file can be made", name);
        close(descriptor);
        return name;
    }();
    static const bool removed_at_exit = std::atexit([] { unlink(input_file().c_str()); }) == 0;
    (void)removed_at_exit;
    return path;
}

bool same_end(const capture::ReadResult& a, const capture::ReadResult& b) {
    if (const auto* error = std::get_if<capture::CaptureError>(&a)) {
        const auto* again = std::get_if<capture::CaptureError>(&b);
        return again != nullptr && again->reason == error->reason;
    }
    return std::holds_alternative<capture::CaptureEnd>(a) &&
           std::holds_alternative<capture::CaptureEnd>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    {
        std::ofstream file(input_file(), std::ios::binary | std::ios::trunc);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
        fuzz::expect(file.good(), "the input is written to the temporary file", input);
    }
    auto opened = capture::PcapReader::open(input_file());
    if (const auto* reason = std::get_if<std::string>(&opened)) {
        fuzz::expect_reason(*reason, input);
        return 0;
    }
    auto& reader = std::get<capture::PcapReader>(opened);
    // Every record takes at least its 16-byte header, so a file has fewer records than bytes.
    capture::ReadResult result;
    for (std::size_t read = 0;; ++read) {
        fuzz::expect(read <= input.size(), "the reading ends", input);
        result = reader.next();
        if (const auto* datagram = std::get_if<capture::Datagram>(&result)) {
            fuzz::expect(datagram->payload.size() <= capture::max_payload,
                         "a payload fits a UDP datagram", input);
            continue;
        }
        break;
    }
    if (const auto* error = std::get_if<capture::CaptureError>(&result)) {
        fuzz::expect_reason(error->reason, input);
    }
    fuzz::expect(same_end(reader.next(), result), "an ended reading gives the same end again",
                 input);
    const capture::ReadCounts& counts = reader.counts();
    fuzz::expect(counts.records == counts.datagrams + counts.not_ipv4 + counts.not_udp +
                                       counts.fragments + counts.bad_length,
                 "every record counts as a datagram or under one reason", input);
    return 0;
}
