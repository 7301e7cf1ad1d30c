#include "Replay.h"

#include <algorithm>
#include <cmath>

#include "capture/PcapReader.h"
#include "core/EscapedText.h"

namespace tools::send {

std::variant<ReplayCapture, std::string> read_replay(const std::string& path,
                                                     std::optional<std::uint16_t> port) {
    auto opened = capture::PcapReader::open(path);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    auto& reader = std::get<capture::PcapReader>(opened);
    ReplayCapture replay;
    std::int64_t first_ns = 0;
    for (;;) {
        capture::ReadResult read = reader.next();
        if (auto* error = std::get_if<capture::CaptureError>(&read)) {
            replay.damage = quoted(path) + ": " + error->reason + " (after " +
                            std::to_string(replay.payloads.size()) + " whole datagrams)";
            break;
        }
        if (std::holds_alternative<capture::CaptureEnd>(read)) {
            break;
        }
        auto& datagram = std::get<capture::Datagram>(read);
        if (port && datagram.destination.port != *port) {
            continue;
        }
        if (replay.payloads.empty()) {
            first_ns = datagram.time_ns;
        }
        const std::int64_t before = replay.offsets_ns.empty() ? 0 : replay.offsets_ns.back();
        replay.offsets_ns.push_back(std::max(before, datagram.time_ns - first_ns));
        replay.payloads.push_back(std::move(datagram.payload));
    }
    if (replay.payloads.empty()) {
        if (replay.damage) {
            return *replay.damage;
        }
        const std::uint64_t records = reader.counts().records;
        return quoted(path) + " holds no UDP datagram" +
               (port ? " to port " + std::to_string(*port) : std::string()) + " in its " +
               std::to_string(records) + (records == 1 ? " record" : " records");
    }
    return replay;
}

std::function<std::optional<std::int64_t>(std::uint64_t n)> replay_timeline(
    const ReplayPlan& plan) {
    return [capture = plan.capture, speed = static_cast<long double>(plan.speed),
            loop = plan.loop](std::uint64_t n) -> std::optional<std::int64_t> {
        const std::uint64_t count = capture->offsets_ns.size();
        if (!loop && n >= count) {
            return std::nullopt;
        }
        // A loop lasts the capture's span and one mean interval more: span·count/(count-1).
        const auto span = static_cast<long double>(capture->offsets_ns.back());
        const long double loop_ns =
            count > 1 ? span * static_cast<long double>(count) / static_cast<long double>(count - 1)
                      : 0.0L;
        const std::uint64_t loops_before = n / count;
        const long double offset = static_cast<long double>(loops_before) * loop_ns +
                                   static_cast<long double>(capture->offsets_ns[n % count]);
        return std::int64_t(std::llround(offset / speed));
    };
}

ReplayStream::ReplayStream(std::shared_ptr<const ReplayCapture> capture)
    : _capture(std::move(capture)) {}

wire::Encoded ReplayStream::sample(const wire::SampleInput& input) {
    wire::Encoded encoded;
    encoded.datagrams.push_back(_capture->payloads[input.index % _capture->payloads.size()]);
    encoded.meaning.sequence = input.index;
    return encoded;
}

}  // namespace tools::send
