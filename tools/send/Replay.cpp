/*
 * Loads a capture's UDP datagrams into memory and prepares them to be sent again as a stream. The
 * file is read once, up front, into two parallel lists, send offsets and payload bytes, that one
 * read-only object holds and the plan, the timeline and the encoder share. Entry n of both lists
 * belongs to the same datagram. A successful read leaves neither list empty, and the code after it
 * relies on that.
 */
#include "Replay.h"

#include <algorithm>
#include <cmath>

#include "SendOptions.h"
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
        // Damage ends the reading but is not yet a failure: what was read before it can still be
        // sent, so the reason is only kept.
        if (auto* error = std::get_if<capture::CaptureError>(&read)) {
            replay.damage = core::quoted(path) + ": " + error->reason + " (after " +
                            std::to_string(replay.payloads.size()) + " whole datagrams)";
            break;
        }
        if (std::holds_alternative<capture::CaptureEnd>(read)) {
            break;
        }
        auto& datagram = std::get<capture::Datagram>(read);
        // Filtering comes before the offsets are worked out, so time zero is the first datagram
        // kept, not the first in the file.
        if (port && datagram.destination.port != *port) {
            continue;
        }
        if (replay.payloads.empty()) {
            first_ns = datagram.time_ns;
        }
        // Capture times of 100, 130 and 120 ns become offsets 0, 30 and 30; the list never goes
        // backwards.
        const std::int64_t before = replay.offsets_ns.empty() ? 0 : replay.offsets_ns.back();
        replay.offsets_ns.push_back(std::max(before, datagram.time_ns - first_ns));
        replay.payloads.push_back(std::move(datagram.payload));
    }
    if (replay.payloads.empty()) {
        // With nothing to send, damage explains more than an empty capture would, so it is
        // reported first.
        if (replay.damage) {
            return *replay.damage;
        }
        const std::uint64_t records = reader.counts().records;
        return core::quoted(path) + " holds no UDP datagram" +
               (port ? " to port " + std::to_string(*port) : std::string()) + " in its " +
               std::to_string(records) + (records == 1 ? " record" : " records");
    }
    return replay;
}

engine::Timeline replay_timeline(const ReplayPlan& plan, core::Rate rate) {
    // The offsets live as long as the capture that holds them.
    return engine::Timeline::recorded(
        std::shared_ptr<const std::vector<std::int64_t>>(plan.capture, &plan.capture->offsets_ns),
        plan.speed, plan.loop, rate);
}

std::variant<ReplayPlan, std::string> read_replay_plan(const CommandLine& line) {
    ReplayPlan plan;
    std::uint16_t port = 0;
    for (auto refused :
         {line.read(option::speed, plan.speed), line.read(option::filter_port, port)}) {
        if (refused) {
            return *refused;
        }
    }
    auto capture =
        read_replay(line.value(option::replay),
                    line.is_set(option::filter_port) ? std::optional(port) : std::nullopt);
    if (auto* reason = std::get_if<std::string>(&capture)) {
        return CommandLine::refusal(option::replay, *reason);
    }
    plan.capture =
        std::make_shared<const ReplayCapture>(std::move(std::get<ReplayCapture>(capture)));
    plan.loop = line.is_set(option::loop);
    // The offsets never decrease, so the last is the whole span.
    if (plan.loop && plan.capture->offsets_ns.back() == 0) {
        return "--loop: the capture spans no time (one datagram, or all at one instant), so it "
               "has no interval to repeat at";
    }
    return plan;
}

ReplayStream::ReplayStream(std::shared_ptr<const ReplayCapture> capture)
    : _capture(std::move(capture)) {}

wire::Encoded ReplayStream::sample(const wire::SampleInput& input, wire::Meaning /*meaning*/) {
    wire::Encoded encoded;
    // With three payloads, sample 4 sends payload 1.
    encoded.datagrams.push_back(_capture->payloads[input.index % _capture->payloads.size()]);
    encoded.meaning.sequence = input.index;
    return encoded;
}

}  // namespace tools::send
