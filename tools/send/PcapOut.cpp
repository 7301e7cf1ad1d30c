#include "PcapOut.h"

#include <cmath>
#include <map>

#include "SendSession.h"
#include "common/CaptureOut.h"
#include "engine/Clock.h"
#include "engine/Outbox.h"
#include "engine/Run.h"
#include "engine/StreamSet.h"

namespace tools::send {

namespace {

constexpr std::uint32_t loopback = 0x7f000001;  // 127.0.0.1

}  // namespace

std::optional<std::string> write_pcap(const SendOptions& options, capture::PcapWriter& writer,
                                      TruthFile* truth, Totals& totals) {
    engine::StreamSet streams(stream_settings(options), truth != nullptr);
    engine::VirtualClock clock(virtual_epoch_ns);
    // A socket of its own is a port of its own, counting up from the first.
    std::map<std::uint32_t, CaptureOut> sockets;
    const auto socket = [&](std::uint32_t number) -> CaptureOut& {
        return sockets
            .try_emplace(number, writer, clock,
                         net::Endpoint{loopback, std::uint16_t(source_port + number)})
            .first->second;
    };
    // Each batch's rows are written as the run goes, so that nothing gathers.
    engine::Outbox outbox(socket(0), truth);
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        const engine::StreamSettings& settings = streams.settings(stream);
        outbox.add_stream(engine::out_stream(settings), &socket(settings.socket));
    }
    // The virtual clock counts UTC from its epoch; TAI - UTC is this machine's, the same as at
    // that epoch unless a leap second comes between.
    streams.start(virtual_epoch_ns, clock.realtime_offset_ns(), options.tai_minus_utc_s);
    const std::int64_t end_ns =
        virtual_epoch_ns + std::int64_t(std::llround(options.duration.value_or(0.0) * 1e9));
    engine::run(clock, streams, outbox, nullptr, end_ns);
    // What was still delayed or held back at the end is listed as never sent.
    outbox.finish();
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        for (std::size_t i = 0; i < streams.settings(stream).destinations.size(); ++i) {
            const engine::Outbox::Counts counts = outbox.counts(stream, i);
            totals.sent += counts.sent;
            totals.lost += counts.dropped;
            totals.refused += counts.refused;
        }
    }
    std::optional<std::string> failure;
    for (const auto& [number, capture] : sockets) {
        if (!failure) {
            failure = capture.failure();
        }
    }
    const std::optional<std::string> closed = writer.close();
    return failure ? failure : closed;
}

}  // namespace tools::send
