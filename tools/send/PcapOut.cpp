#include "PcapOut.h"

#include <cmath>
#include <vector>

#include "SendSession.h"
#include "engine/StreamSet.h"

namespace tools::send {

namespace {

constexpr std::uint32_t loopback = 0x7f000001;  // 127.0.0.1

}  // namespace

std::optional<std::string> write_pcap(const SendOptions& options, capture::PcapWriter& writer,
                                      TruthFile* truth) {
    engine::StreamSet streams(stream_settings(options), truth != nullptr);
    if (truth != nullptr) {
        truth->describe(streams);
    }
    // Every destination is a numeric address here; the records name it as the system would.
    const auto destination = [&](engine::Route route) {
        const net::HostPort& to = streams.settings(route.stream).destinations[route.destination].to;
        return net::Endpoint{to.address.value_or(0), to.port};
    };

    streams.start(virtual_epoch_ns, 0);
    const std::int64_t end_ns =
        virtual_epoch_ns + std::int64_t(std::llround(options.duration.value_or(0.0) * 1e9));
    engine::Batch batch;
    std::vector<engine::SentDatagram> rows;
    std::optional<std::string> failure;
    // Records each datagram of the batch at its send time, or all at `end` when they never
    // went out, and hands their rows to the truth file.
    const auto write_batch = [&](std::optional<std::int64_t> end) {
        for (engine::Outgoing& outgoing : batch) {
            const std::int64_t sent_ns = end.value_or(outgoing.send_at_ns);
            bool taken = false;
            if (outgoing.send && !failure) {
                failure = writer.write({outgoing.send_at_ns,
                                        {loopback, source_port},
                                        destination(outgoing.route),
                                        std::move(outgoing.bytes)});
                taken = !failure;
            }
            if (outgoing.record) {
                outgoing.record->sent_ns = sent_ns;
                outgoing.record->taken = taken;
                rows.push_back(std::move(*outgoing.record));
            }
        }
        batch.clear();
        if (truth != nullptr) {
            truth->write(rows);
        }
        rows.clear();
    };
    for (auto next = streams.next_ns(); next && *next < end_ns && !failure;
         next = streams.next_ns()) {
        streams.take_due(*next, batch);
        write_batch(std::nullopt);
    }
    // What was still delayed or held back at the end is listed as never sent.
    streams.take_unsent(batch);
    write_batch(end_ns);
    const std::optional<std::string> closed = writer.close();
    return failure ? failure : closed;
}

}  // namespace tools::send
