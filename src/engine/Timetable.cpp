#include "engine/Timetable.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "wire/text/TextStream.h"

namespace engine {

namespace {

constexpr std::int64_t slot_spacing_ns = 1'000'000;

// A stream clock that runs `drift_ppm` fast reaches an offset that much sooner.
std::int64_t drifted(std::int64_t offset_ns, double drift_ppm) {
    if (drift_ppm == 0.0) {
        return offset_ns;
    }
    return std::int64_t(std::llround(static_cast<long double>(offset_ns) * 1e6L /
                                     (1e6L + static_cast<long double>(drift_ppm))));
}

// A seed of its own for each destination of each stream, all from the one run seed.
std::uint64_t destination_seed(std::uint64_t seed, std::size_t stream, std::size_t destination) {
    std::seed_seq sequence{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(stream),
                           std::uint32_t(destination)};
    std::uint64_t mixed[1];
    sequence.generate(reinterpret_cast<std::uint32_t*>(mixed),
                      reinterpret_cast<std::uint32_t*>(mixed) + 2);
    return mixed[0];
}

}  // namespace

std::size_t Timetable::stream_count() const { return _streams.size(); }

const StreamSettings& Timetable::settings(std::size_t stream) const {
    return _streams.at(stream).settings;
}

Timetable::Timetable(std::vector<StreamSettings> streams, bool record) : _record(record) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
        StreamSettings& settings = streams[i];
        if (!settings.encoder) {
            settings.encoder = std::make_shared<wire::text::TextStream>();
        }
        Stream stream{std::move(settings), {}, {}, 0, 0, 1, false};
        for (std::size_t d = 0; d < stream.settings.destinations.size(); ++d) {
            stream.faults.emplace_back(stream.settings.destinations[d].faults,
                                       destination_seed(stream.settings.fault_seed, i, d));
        }
        stream.held.resize(stream.settings.destinations.size());
        _streams.push_back(std::move(stream));
    }
}

void Timetable::start(std::int64_t start_ns, std::int64_t realtime_offset_ns) {
    _realtime_offset_ns = realtime_offset_ns;
    // Many streams spread their samples over the period in slots a millisecond or more
    // apart instead of all falling due at one instant, and each slot's streams still go
    // out together.
    for (std::size_t i = 0; i < _streams.size(); ++i) {
        Stream& stream = _streams[i];
        const std::int64_t period_ns = sample_offset_ns(stream.settings.rate, 1);
        const auto slots = std::int64_t(
            std::clamp<std::size_t>(std::size_t(period_ns / slot_spacing_ns), 1, _streams.size()));
        stream.t0_ns = start_ns + period_ns * (std::int64_t(i) % slots) / slots;
        _schedule(i, true);
        if (stream.settings.encoder->constants_interval_ns() > 0) {
            _schedule(i, false);
        }
    }
}

void Timetable::_schedule(std::size_t index, bool sample) {
    Stream& stream = _streams[index];
    const StreamSettings& settings = stream.settings;
    if (stream.ended) {
        return;
    }
    std::optional<std::int64_t> offset;
    if (!sample) {
        offset = std::int64_t(stream.next_constants) * settings.encoder->constants_interval_ns();
    } else if (settings.sample_offsets) {
        offset = settings.sample_offsets(stream.next_sample);
    } else {
        offset = sample_offset_ns(settings.rate, stream.next_sample);
    }
    if (!offset) {
        // Its constants message, already scheduled, goes too: the stream sends nothing more.
        stream.ended = true;
        std::vector<Event> kept;
        for (; !_due.empty(); _due.pop()) {
            if (_due.top().stream != index) {
                kept.push_back(_due.top());
            }
        }
        _due = decltype(_due)(std::greater<>(), std::move(kept));
        return;
    }
    _due.push(Event{stream.t0_ns + drifted(*offset, settings.drift_ppm), _order++, index, sample});
}

std::optional<std::int64_t> Timetable::next_ns() const {
    std::optional<std::int64_t> next;
    if (!_due.empty()) {
        next = _due.top().due_ns;
    }
    if (!_delayed.empty()) {
        next = std::min(next.value_or(_delayed.front().release_ns), _delayed.front().release_ns);
    }
    return next;
}

void Timetable::take_due(std::int64_t now_ns, std::vector<Outgoing>& out) {
    while (true) {
        const bool event_due = !_due.empty() && _due.top().due_ns <= now_ns;
        const bool release_due = !_delayed.empty() && _delayed.front().release_ns <= now_ns;
        if (release_due && (!event_due || _delayed.front().release_ns <= _due.top().due_ns)) {
            std::pop_heap(_delayed.begin(), _delayed.end(), std::greater<>());
            Delayed delayed = std::move(_delayed.back());
            _delayed.pop_back();
            _release(std::move(delayed.outgoing), delayed.held_back, out);
        } else if (event_due) {
            const Event event = _due.top();
            _due.pop();
            _make(event, out);
            _schedule(event.stream, event.sample);
        } else {
            return;
        }
    }
}

void Timetable::_make(const Event& event, std::vector<Outgoing>& out) {
    Stream& stream = _streams[event.stream];
    wire::StreamEncoder& encoder = *stream.settings.encoder;
    wire::Encoded encoded;
    if (event.sample) {
        wire::SampleInput input;
        if (stream.settings.values) {
            input.values = stream.settings.values(double(event.due_ns) / 1e9,
                                                  double(event.due_ns - stream.t0_ns) / 1e9);
        }
        input.index = stream.next_sample++;
        input.due_realtime_ns = event.due_ns + _realtime_offset_ns;
        encoded = encoder.sample(input);
    } else {
        encoded = encoder.constants();
        ++stream.next_constants;
    }
    const bool adjusted = event.sample && !encoded.adjustment.empty();
    const std::size_t destinations = stream.settings.destinations.size();
    for (std::size_t segment = 0; segment < encoded.datagrams.size(); ++segment) {
        for (std::size_t d = 0; d < destinations; ++d) {
            Outgoing outgoing;
            // The last destination takes the bytes, the others a copy.
            outgoing.bytes = d + 1 == destinations ? std::move(encoded.datagrams[segment])
                                                   : encoded.datagrams[segment];
            outgoing.send_at_ns = event.due_ns;
            outgoing.counts_sample = event.sample && segment == 0 && d == 0;
            outgoing.adjusted = adjusted && segment == 0 && d == 0;
            SentDatagram& record = outgoing.record;
            record.due_ns = event.due_ns;
            record.stream = event.stream;
            record.destination = d;
            record.segment = segment;
            record.meaning.kind = encoded.meaning.kind;
            if (_record) {
                record.meaning = encoded.meaning;
                record.adjustment = encoded.adjustment;
            }

            const FaultAction action =
                stream.faults[d].next(event.due_ns - stream.t0_ns, outgoing.bytes.size());
            record.fault = action.text();
            if (action.lost) {
                outgoing.send = false;
                out.push_back(std::move(outgoing));
                continue;
            }
            if (action.flipped_byte) {
                outgoing.bytes[*action.flipped_byte] ^= char(0xFF);
            }
            std::optional<Outgoing> copy;
            if (action.duplicated) {
                copy = outgoing;
                copy->counts_sample = false;
                copy->adjusted = false;
                copy->record.fault = "duplicate";
            }
            for (Outgoing* one : {&outgoing, copy ? &*copy : nullptr}) {
                if (one == nullptr) {
                    continue;
                }
                const bool held_back = action.held_back && one == &outgoing;
                if (action.delay_ns > 0) {
                    one->send_at_ns += action.delay_ns;
                    _delayed.push_back(
                        Delayed{one->send_at_ns, _order++, std::move(*one), held_back});
                    std::push_heap(_delayed.begin(), _delayed.end(), std::greater<>());
                } else {
                    _release(std::move(*one), held_back, out);
                }
            }
        }
    }
}

void Timetable::_release(Outgoing outgoing, bool held_back, std::vector<Outgoing>& out) {
    std::optional<Outgoing>& held =
        _streams[outgoing.record.stream].held[outgoing.record.destination];
    if (held_back && !held) {
        held = std::move(outgoing);
        return;
    }
    const std::int64_t send_at_ns = outgoing.send_at_ns;
    out.push_back(std::move(outgoing));
    if (held) {
        held->send_at_ns = send_at_ns;
        out.push_back(std::move(*held));
        held.reset();
    }
}

void Timetable::take_unsent(std::vector<Outgoing>& out) {
    const auto unsent = [&](Outgoing outgoing) {
        outgoing.send = false;
        outgoing.record.fault += "; never sent: the run ended first";
        out.push_back(std::move(outgoing));
    };
    for (Stream& stream : _streams) {
        for (std::optional<Outgoing>& held : stream.held) {
            if (held) {
                unsent(std::move(*held));
                held.reset();
            }
        }
    }
    std::sort(_delayed.begin(), _delayed.end(), [](const Delayed& a, const Delayed& b) {
        return std::pair(a.release_ns, a.order) < std::pair(b.release_ns, b.order);
    });
    for (Delayed& delayed : _delayed) {
        unsent(std::move(delayed.outgoing));
    }
    _delayed.clear();
}

}  // namespace engine
