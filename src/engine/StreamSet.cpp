/*
 * Turns the due times of a timetable into datagrams posted to an outbox. Each stream has an entry
 * at the same index in the settings, the outbox stream numbers, the value faults and the
 * timetable, and what falls due is looked up by that index. Taking what is due alternates between
 * releasing delayed datagrams and making new messages, whichever comes first. Making a message
 * reads the channel values, passes them through the value faults if there are some, encodes them
 * once, and posts the result for each destination. The clock offsets set at the start go into the
 * timestamps and records made afterwards.
 */
#include "engine/StreamSet.h"

#include <stdexcept>
#include <utility>

namespace engine {

namespace {

// Runs before anything else uses the streams, because `timings_of` and `value_faults_of` work on
// settings taken as complete, and the former calls the encoder outright.
std::vector<StreamSettings> checked(std::vector<StreamSettings> streams) {
    for (const StreamSettings& stream : streams) {
        if (!stream.encoder) {
            throw std::invalid_argument("a stream needs an encoder");
        }
    }
    return streams;
}

// Keeps the order of `streams`, so the timetable's stream numbers are also indexes into
// `_streams`.
std::vector<Timetable::Stream> timings_of(const std::vector<StreamSettings>& streams) {
    std::vector<Timetable::Stream> timings;
    timings.reserve(streams.size());
    for (const StreamSettings& stream : streams) {
        timings.push_back({stream.timeline, stream.drift_ppm,
                           stream.encoder->constants_interval_ns(), stream.frame_grid});
    }
    return timings;
}

// The value faults of `stream`, or none when it asks for none or has no values to fault.
std::unique_ptr<ValueFaults> value_faults_of(const StreamSettings& stream) {
    const core::Rate rate = stream.timeline.rate();
    if (!stream.value_faults.any() || !stream.values || rate.num == 0) {
        return nullptr;
    }
    // The last argument is the time between samples in seconds: a rate of 50/1 gives 0.02. A rate
    // of 0 has already returned above, so this never divides by zero.
    return std::make_unique<ValueFaults>(stream.value_faults,
                                         value_fault_seed(stream.fault_seed, stream.camera),
                                         double(rate.den) / double(rate.num));
}

}  // namespace

OutStream out_stream(const StreamSettings& stream) {
    return {std::to_string(stream.camera + 1), std::string(stream.encoder->name()),
            stream.destinations, stream.fault_seed};
}

// The timetable is built from `_streams`, not from the parameter, which has been moved from by
// then. That works only while `_streams` is declared before `_timetable` in the class.
StreamSet::StreamSet(std::vector<StreamSettings> streams, bool record)
    : _streams(checked(std::move(streams))), _timetable(timings_of(_streams)), _record(record) {
    for (std::size_t stream = 0; stream < _streams.size(); ++stream) {
        _out_streams.push_back(std::uint32_t(stream));
        _value_faults.push_back(value_faults_of(_streams[stream]));
    }
}

void StreamSet::start(std::int64_t start_ns, std::int64_t realtime_offset_ns,
                      std::optional<std::int64_t> tai_minus_utc_s) {
    _realtime_offset_ns = realtime_offset_ns;
    if (tai_minus_utc_s) {
        // Added to a time on the clock this gives TAI: the real-time offset leads to UTC, and a
        // difference of, say, 37 seconds adds 37,000,000,000 ns. It has to be set before the
        // timetable starts, which takes it.
        _tai_offset_ns = realtime_offset_ns + *tai_minus_utc_s * 1'000'000'000;
    }
    _timetable.start(start_ns, _tai_offset_ns);
}

std::size_t StreamSet::add(StreamSettings stream, std::int64_t start_ns, std::uint32_t out_stream) {
    std::vector<StreamSettings> one;
    one.push_back(std::move(stream));
    // Throws before any of the lists has grown, so a stream without an encoder leaves the set as
    // it was.
    one = checked(std::move(one));
    // The timings are read before the settings are moved out of `one`. All four lists must grow by
    // one here, or the indexes of later streams would no longer match.
    _timetable.add(timings_of(one).front(), start_ns);
    _streams.push_back(std::move(one.front()));
    _out_streams.push_back(out_stream);
    _value_faults.push_back(value_faults_of(_streams.back()));
    return _streams.size() - 1;
}

std::optional<std::int64_t> StreamSet::next_ns(const Outbox& outbox) const {
    const std::optional<std::int64_t> event = _timetable.next_ns();
    const std::optional<std::int64_t> release = outbox.next_release_ns();
    if (event && release) {
        return std::min(*event, *release);
    }
    return event ? event : release;
}

void StreamSet::take_due(std::int64_t now_ns, Outbox& outbox) {
    while (true) {
        // Both times are asked for afresh on each turn, as posting a message may leave a new
        // datagram waiting in the outbox that is itself due by `now_ns`.
        const std::optional<std::int64_t> event = _timetable.next_ns();
        const std::optional<std::int64_t> release = outbox.next_release_ns();
        const bool event_due = event && *event <= now_ns;
        // A delayed datagram whose time has come goes before a message due no earlier.
        if (release && *release <= now_ns && (!event_due || *release <= *event)) {
            outbox.release_next();
        } else if (event_due) {
            // With a message due at 40 and a release at 60, the message is made first; at 40 and
            // 40 the release goes first.
            _make(*_timetable.take(now_ns), outbox);
        } else {
            return;
        }
    }
}

void StreamSet::_make(const Timetable::Due& due, Outbox& outbox) {
    StreamSettings& stream = _streams[due.stream];
    // Counted from this stream's own start, which for a stream added later is not that of the
    // others.
    const std::int64_t since_start_ns = due.due_ns - _timetable.start_ns(due.stream);
    const wire::Meaning meaning = _record ? wire::Meaning::include : wire::Meaning::skip;
    wire::Encoded encoded;
    std::string_view step;
    std::shared_ptr<const ValueFaultRecord> value_fault;
    if (due.sample) {
        wire::SampleInput input;
        const double clock_seconds = double(due.due_ns) / 1e9;
        const double stream_seconds = double(since_start_ns) / 1e9;
        if (ValueFaults* faults = _value_faults[due.stream].get()) {
            // Drawn once per sample, before the destinations are gone through, so they all get the
            // same faulted values. Faults exist only for a stream that has `values`, so the
            // pointer needs no test here.
            FaultedSample faulted = faults->next(*stream.values, clock_seconds, stream_seconds);
            input.values = faulted.sent;
            input.tracker = faulted.tracker;
            if (_record) {
                // Made once and shared by the records of all the sample's datagrams.
                value_fault = std::make_shared<const ValueFaultRecord>(ValueFaultRecord{
                    faulted.ideal, faulted.action.text(faults->settings().lost_values)});
            }
        } else if (stream.values) {
            input.values = stream.values->values_at(clock_seconds, stream_seconds);
        }
        if (stream.values) {
            step = stream.values->step_at(stream_seconds);
        }
        input.index = due.index;
        input.due_realtime_ns = due.due_ns + _realtime_offset_ns;
        encoded = stream.encoder->sample(input, meaning);
    } else {
        // A message without a sample carries no channel values, so its records have no step and no
        // value fault.
        encoded = stream.encoder->constants(meaning);
    }
    const bool adjusted = due.sample && !encoded.adjustment.empty();
    const std::size_t destinations = stream.destinations.size();
    // The outbox's number for the stream, which may differ from its index here when it was added
    // after the start.
    const std::uint32_t out = _out_streams[due.stream];
    for (std::size_t segment = 0; segment < encoded.datagrams.size(); ++segment) {
        // Every destination gets one segment before any gets the next. Without destinations the
        // message is still encoded, but nothing is posted.
        for (std::size_t d = 0; d < destinations; ++d) {
            Outgoing outgoing;
            outgoing.route = {out, std::uint32_t(d)};
            // The last destination takes the bytes, the others a copy.
            outgoing.bytes = d + 1 == destinations ? std::move(encoded.datagrams[segment])
                                                   : encoded.datagrams[segment];
            outgoing.due_ns = due.due_ns;
            outgoing.send_at_ns = due.due_ns;
            // True for one datagram of a sample, however many it becomes: of 2 segments to 3
            // destinations, one of the six counts. `adjusted` is limited the same way.
            outgoing.counts_sample = due.sample && segment == 0 && d == 0;
            outgoing.adjusted = adjusted && segment == 0 && d == 0;
            if (_record) {
                outgoing.record = std::make_unique<SentDatagram>();
                SentDatagram& record = *outgoing.record;
                record.due_ns = due.due_ns;
                if (_tai_offset_ns) {
                    record.due_tai_ns = due.due_ns + *_tai_offset_ns;
                }
                record.route = outgoing.route;
                record.segment = segment;
                // Copied rather than moved, since the records of the other segments and
                // destinations need them too.
                record.meaning = encoded.meaning;
                record.adjustment = encoded.adjustment;
                record.step = step;
                record.value_fault = value_fault;
            }
            outbox.post(std::move(outgoing), since_start_ns);
        }
    }
}

}  // namespace engine
