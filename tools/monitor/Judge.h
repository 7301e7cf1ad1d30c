#pragma once

#include <cstdint>
#include <optional>

#include "TruthTable.h"
#include "Verdict.h"
#include "capture/PcapReader.h"
#include "net/BatchReceiver.h"
#include "wire/Formats.h"
#include "wire/StreamTable.h"
#include "wire/opentrackio/Packet.h"

namespace tools::monitor {

// The verdict of a run against its truth file, on the truth's clock. Receive times are taken
// to that clock at the first datagram: a capture that a tool wrote on a virtual clock
// (tracking-data-send or tracking-data-relay -w) is on the truth's own clock already,
// which the first datagram's time tells, and every lateness counts; the system's receive times
// are on the real-time clock and are taken to CLOCK_MONOTONIC by the offset of the two clocks
// at the first datagram (so a capture of a live run is judged on the machine and boot that ran
// it), with room for the sender's own lateness before a datagram counts as delayed, and with
// `allow_loss_share` of each stream's datagrams (0 to 1) allowed to go missing on the network;
// on the truth's own clock, a capture has no network, and nothing may go missing. Plain data,
// used from one thread.
class Judge {
public:
    explicit Judge(TruthTable truth, double allow_loss_share = 0.0)
        : _truth(std::move(truth)), _allow_loss_share(allow_loss_share) {}

    // The addresses a live monitor listened on (see Verdict::listened()).
    void listened(std::vector<net::Endpoint> endpoints) { _listened = std::move(endpoints); }

    // The capture the datagrams came from is damaged: the conclusion fails, naming `reason`.
    void capture_damaged(std::string reason) { _damage = std::move(reason); }

    // One datagram as it arrived, and as a stream table read it.
    void observe(const net::Arrival& arrival, const wire::StreamTable::Datagram& datagram);

    // Every datagram of `capture`, read by a stream table of its own as `forced` and `version`
    // say, as observe() takes them as they come. For a live run, whose truth file is whole only
    // once the sender has ended: the datagrams its recording kept, after the run.
    void observe_capture(capture::PcapReader& capture, std::optional<wire::Format> forced,
                         std::optional<wire::opentrackio::ProtocolVersion> version);

    // The verdict so far; none before the first datagram.
    const Verdict* verdict() const { return _verdict ? &*_verdict : nullptr; }
    // The verdict at the end: where nothing arrived, all of the truth was lost.
    const Verdict& conclusion();

private:
    void _start(std::int64_t first_arrival_ns);
    // The verdict, made with what it is told before it starts.
    void _make(std::int64_t late_after_ns, double allow_loss_share);

    std::optional<TruthTable> _truth;  // until the first datagram tells its clock
    double _allow_loss_share;
    std::optional<std::string> _damage;
    std::optional<std::vector<net::Endpoint>> _listened;
    std::optional<Verdict> _verdict;
    std::int64_t _to_truth_clock_ns = 0;
};

}  // namespace tools::monitor
