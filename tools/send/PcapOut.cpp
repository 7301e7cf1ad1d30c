#include "PcapOut.h"

#include <arpa/inet.h>

#include <cmath>
#include <vector>

#include "SendSession.h"
#include "engine/Timetable.h"
#include "net/AddressResolver.h"

namespace tools::send {

namespace {

constexpr std::uint32_t loopback = 0x7f000001;  // 127.0.0.1

}  // namespace

std::optional<std::string> write_pcap(const SendOptions& options, capture::PcapWriter& writer,
                                      TruthFile* truth) {
    engine::Timetable timetable(stream_settings(options), truth != nullptr);
    // Each stream's destinations as the records name them.
    std::vector<std::vector<capture::Endpoint>> destinations;
    for (std::size_t stream = 0; stream < timetable.stream_count(); ++stream) {
        destinations.emplace_back();
        for (const auto& destination : timetable.settings(stream).destinations) {
            const std::optional<in_addr> address =
                net::AddressResolver::parse_numeric(destination.host);
            destinations.back().push_back(
                {ntohl(address.value_or(in_addr{}).s_addr), std::uint16_t(destination.port)});
        }
    }
    if (truth != nullptr) {
        truth->describe(timetable);
    }

    timetable.start(virtual_epoch_ns, 0);
    const std::int64_t end_ns =
        virtual_epoch_ns + std::int64_t(std::llround(options.duration.value_or(0.0) * 1e9));
    std::vector<engine::Outgoing> batch;
    std::vector<engine::SentDatagram> rows;
    std::optional<std::string> failure;
    for (auto next = timetable.next_ns(); next && *next < end_ns && !failure;
         next = timetable.next_ns()) {
        timetable.take_due(*next, batch);
        for (engine::Outgoing& outgoing : batch) {
            engine::SentDatagram& record = outgoing.record;
            record.sent_ns = outgoing.send_at_ns;
            if (outgoing.send && !failure) {
                capture::Datagram datagram{outgoing.send_at_ns,
                                           {loopback, source_port},
                                           destinations[record.stream][record.destination],
                                           std::move(outgoing.bytes)};
                failure = writer.write(datagram);
                record.taken = !failure;
            }
            rows.push_back(std::move(record));
        }
        batch.clear();
        if (truth != nullptr) {
            truth->write(rows);
        }
        rows.clear();
    }
    // What was still delayed or held back at the end is listed as never sent.
    timetable.take_unsent(batch);
    for (engine::Outgoing& outgoing : batch) {
        outgoing.record.sent_ns = end_ns;
        rows.push_back(std::move(outgoing.record));
    }
    if (truth != nullptr) {
        truth->write(rows);
    }
    const std::optional<std::string> closed = writer.close();
    return failure ? failure : closed;
}

}  // namespace tools::send
