// The capture reader on any file. PcapReader reads only from a path, so each input is
// written to a file in memory (memfd) first and read through its /proc/self/fd path.
// Promises: a refusal to open, and a damaged file's end, are one printable line; each
// datagram's payload fits a UDP datagram; every record counts as a datagram or under exactly
// one reason; the reading ends, and once ended gives the same end again.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "Check.h"
#include "capture/PcapReader.h"

namespace {

// The in-memory file each input is written to, open for the program's life.
int input_file() {
    static const int descriptor = memfd_create("fuzz_pcap_reader", 0);
    fuzz::expect(descriptor >= 0, "an in-memory file can be made");
    return descriptor;
}

void write_input(std::string_view input) {
    const int file = input_file();
    fuzz::expect(ftruncate(file, 0) == 0, "the in-memory file is emptied", input);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t wrote = pwrite(file, input.data() + written, input.size() - written,
                                     static_cast<off_t>(written));
        fuzz::expect(wrote > 0, "the input is written to the in-memory file", input);
        written += static_cast<std::size_t>(wrote);
    }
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
    write_input(input);
    auto opened = capture::PcapReader::open("/proc/self/fd/" + std::to_string(input_file()));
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
