#include "Verdict.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "wire/opentrackio/Packet.h"
#include "wire/text/NumberText.h"

namespace tools::monitor {

namespace {

// The differences and unknown datagrams shown; the rest are only counted.
constexpr std::size_t shown = 8;

TruthReading reading_of(const wire::Observation& observation) {
    TruthReading reading;
    const auto values = truth_values(observation);
    for (std::size_t i = 0; i < truth_value_count; ++i) {
        const std::optional<double>& value = values[i];
        if (value) {
            reading.values[i] = *value;
            reading.carried |= 1U << i;
        }
    }
    reading.user_bits = observation.user_bits;
    return reading;
}

// What `observation` says of its tracker: its tracker.status, where it has one.
TrackerSaid tracker_said(const wire::Observation& observation) {
    if (!observation.details) {
        return TrackerSaid::nothing;
    }
    const auto tracker = observation.details->find("tracker");
    if (tracker == observation.details->end() || !tracker->contains("status")) {
        return TrackerSaid::nothing;
    }
    return (*tracker)["status"] == "lost" ? TrackerSaid::lost : TrackerSaid::other;
}

// Equal as a receiver reads them: nan equals nan, as the truth writes both alike.
bool same(std::optional<double> a, std::optional<double> b) {
    return a == b || (a && b && std::isnan(*a) && std::isnan(*b));
}

// Each field of the two readings that differs, by name.
std::vector<std::pair<std::string_view, std::size_t>> differing_fields(
    const TruthReading& truth, const TruthReading& received) {
    std::vector<std::pair<std::string_view, std::size_t>> fields;
    for (std::size_t i = 0; i < truth_value_count; ++i) {
        if (!same(truth.value(i), received.value(i))) {
            fields.emplace_back(truth_value_names[i], i);
        }
    }
    if (truth.user_bits != received.user_bits) {
        fields.emplace_back("user_bits", truth_value_count);
    }
    return fields;
}

// A hash of what a message without a sequence number says (FreeD's samples, the text format's
// constants), equal for equal readings: -0.0 hashes as 0.0 and every nan alike.
std::uint64_t contents_hash(wire::Observation::Kind kind, std::string_view identity,
                            const TruthReading& reading) {
    std::uint64_t hash = 0xcbf29ce484222325U;  // FNV-1a
    const auto add = [&](std::uint64_t word) {
        for (int shift = 0; shift < 64; shift += 8) {
            hash = (hash ^ ((word >> shift) & 0xffU)) * 0x100000001b3U;
        }
    };
    add(std::uint64_t(kind));
    for (const char c : identity) {
        add(std::uint8_t(c));
    }
    add(reading.carried);
    for (std::size_t i = 0; i < truth_value_count; ++i) {
        const double value = reading.values[i];
        add(std::isnan(value) ? 1 : std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value));
    }
    add(reading.user_bits.value_or(0) | (reading.user_bits ? 1U << 16 : 0U));
    return hash;
}

std::uint64_t packed(net::Endpoint endpoint) {
    return std::uint64_t(endpoint.address) << 16 | endpoint.port;
}

int kind_rank(wire::Observation::Kind kind) {
    // A stream sends its constants before the sample due with them.
    return kind == wire::Observation::Kind::constants ? 0 : 1;
}

}  // namespace

Verdict::Verdict(TruthTable truth, std::int64_t late_after_ns)
    : Verdict(std::move(truth), late_after_ns, Allowance{}) {}

Verdict::Verdict(TruthTable truth, std::int64_t late_after_ns, Allowance allowance)
    : _truth(std::move(truth)),
      _late_after_ns(late_after_ns),
      _allowance(allowance),
      _streams(_truth.streams().size()) {
    const std::vector<TruthRow>& rows = _truth.rows();
    // A row's message: its stream, kind, due time and sequence number where its format has
    // one; with the segment, its datagram. The sequence tells apart two messages due at one
    // time: a relay that converts a datagram and its copy from upstream, which arrived
    // together, sends two messages numbered apart, where a sender's copy keeps its number.
    // Both maps are only for this pass, and a segment number of any size costs one entry.
    using Message = std::tuple<std::uint32_t, int, std::int64_t, std::optional<std::uint64_t>>;
    using Segment = std::pair<Message, std::uint32_t>;
    struct Hash {
        std::size_t operator()(const Message& m) const {
            return (std::hash<std::int64_t>()(std::get<2>(m)) * 31 +
                    std::size_t{std::get<0>(m)} * 2 + std::size_t(std::get<1>(m))) *
                       31 +
                   std::size_t(std::get<3>(m).value_or(0));
        }
        std::size_t operator()(const Segment& s) const { return (*this)(s.first) * 31 + s.second; }
    };
    const auto message_of = [](const TruthRow& row) {
        return Message(row.stream, kind_rank(row.kind), row.due_ns, row.sequence);
    };
    std::unordered_map<Segment, std::uint32_t, Hash> datagrams;
    std::unordered_map<Message, std::uint32_t, Hash> last_segment;
    // The row that holds what its message says: the sender writes it on every row of a
    // message, the relay on the row of the datagram that completed it as it passed.
    std::unordered_map<Message, std::uint32_t, Hash> meaning_row;
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        const TruthRow& row = rows[i];
        Stream& stream = _streams[row.stream];
        if (row.reading.carried != 0 || row.reading.user_bits) {
            meaning_row[message_of(row)] = i;
        }
        const auto [found, added] = datagrams.try_emplace(Segment(message_of(row), row.segment),
                                                          std::uint32_t(_datagrams.size()));
        if (added) {
            _datagrams.push_back({i});
            ++stream.datagrams;
        } else if (row.fault.copy) {
            _datagrams[found->second].copy_row = i;
        } else {
            _datagrams[found->second].copy_row = std::exchange(_datagrams[found->second].row, i);
        }
        std::uint32_t& last = last_segment[message_of(row)];
        last = std::max(last, row.segment);
        // Rows come in the order they were sent.
        if (row.taken) {
            const auto position = _position(row);
            if (position < stream.last_position) {
                ++stream.truth.reordered;
            } else {
                stream.last_position = position;
            }
        }
    }
    for (std::uint32_t index = 0; index < _datagrams.size(); ++index) {
        Datagram& datagram = _datagrams[index];
        const TruthRow& row = rows[datagram.row];
        const auto meaning = meaning_row.find(message_of(row));
        datagram.meaning_row = meaning != meaning_row.end() ? meaning->second : datagram.row;
        const bool copy_taken =
            datagram.copy_row != Datagram::no_row && rows[datagram.copy_row].taken;
        const unsigned taken = unsigned(row.taken) + unsigned(copy_taken);
        Counts& counts = _streams[row.stream].truth;
        counts.sent += taken;
        counts.lost += taken == 0;
        counts.duplicated += taken > 1;
        counts.corrupted += row.fault.corrupt ? taken : 0;
        // Delayed or held back on purpose, and so sent late: a datagram held back behind one
        // sent at the same moment (the next segment of its sample) is not late at all.
        const auto late = [&](std::uint32_t sent_row) {
            return rows[sent_row].sent_ns - rows[sent_row].due_ns > _late_after_ns;
        };
        counts.delayed += unsigned(row.taken && (row.fault.delayed || row.fault.held_back) &&
                                   late(datagram.row)) +
                          unsigned(copy_taken && row.fault.delayed && late(datagram.copy_row));
        datagram.last = row.segment == last_segment[message_of(row)];
        if (taken == 0) {
            continue;  // nothing of it can arrive
        }
        datagram.sent = true;
        ++_streams[row.stream].sent;
        const TruthStream& stream = _truth.streams()[row.stream];
        const bool last = datagram.last;
        const std::uint32_t segment = last ? whole : row.segment;
        // A message's last row is also found by its own place: the relay lists only the
        // segments that reached it, and the last it lists may not be its sample's last.
        const bool by_place_too = last && stream.format == wire::Format::opentrackio;
        const std::uint64_t contents =
            row.sequence ? *row.sequence : contents_hash(row.kind, stream.identity, row.reading);
        // Found at the send time of each copy that went out, so that a copy sent later is
        // not taken for a later datagram that says the same.
        for (const std::uint32_t sent_row : {datagram.row, datagram.copy_row}) {
            if (sent_row != Datagram::no_row && rows[sent_row].taken) {
                const std::int64_t sent_ns = rows[sent_row].sent_ns;
                _keys.push_back({packed(stream.destination), contents, segment, sent_ns, index});
                if (by_place_too) {
                    _keys.push_back(
                        {packed(stream.destination), contents, row.segment, sent_ns, index});
                }
                _by_send.push_back({packed(stream.destination), 0, 0, sent_ns, index});
            }
        }
    }
    std::sort(_keys.begin(), _keys.end());
    std::sort(_by_send.begin(), _by_send.end());
    for (const TruthStream& stream : _truth.streams()) {
        _destinations.push_back(packed(stream.destination));
    }
    std::sort(_destinations.begin(), _destinations.end());
    _destinations.erase(std::unique(_destinations.begin(), _destinations.end()),
                        _destinations.end());
    _destination_seen.assign(_destinations.size(), false);
    for (Stream& stream : _streams) {
        stream.last_position = {INT64_MIN, 0, 0};
    }
}

std::array<std::int64_t, 3> Verdict::_position(const TruthRow& row) const {
    return {row.due_ns, kind_rank(row.kind), row.segment};
}

void Verdict::observe(net::Endpoint destination, std::string_view bytes, std::int64_t received_ns,
                      const wire::StreamTable::Datagram& result) {
    _see(destination);
    if (result.kind == wire::DatagramReader::Kind::other) {
        // Of no format: none of the run's, unless it is a datagram the sender corrupted on
        // purpose that has not arrived yet, sent near its time (a byte flipped in its first
        // ones).
        const std::optional<std::uint32_t> corrupted = _by_time(destination, {}, received_ns);
        if (!corrupted || _datagrams[*corrupted].arrivals > 0 ||
            !_truth.rows()[_datagrams[*corrupted].row].fault.corrupt) {
            ++_other_count;
            return;
        }
        _arrive(*corrupted, received_ns);
        _check(*corrupted, nullptr, false, result);
        return;
    }
    const wire::Observation* own = result.own_observation();
    const wire::opentrackio::Header* header = result.header ? &*result.header : nullptr;
    // The sample a segment completes may hold segments of another source that sends from the
    // same address: only a whole message names the camera it came from.
    const bool whole_message =
        header == nullptr || (header->segment_offset == 0 && header->last_segment);
    const std::string identity =
        own != nullptr && whole_message ? own->identity.text() : std::string();
    std::optional<std::uint32_t> datagram =
        _by_contents(destination, header, result.segment, own, identity, received_ns);
    const bool by_contents = datagram.has_value();
    if (!datagram) {
        datagram = _by_time(destination, identity, received_ns);
    }
    if (!datagram) {
        if (_unknown.size() < shown) {
            _unknown.push_back({destination, received_ns, bytes.size()});
        }
        ++_unknown_count;
        return;
    }
    _arrive(*datagram, received_ns);
    _check(*datagram, own, by_contents, result);
}

std::optional<std::uint32_t> Verdict::_by_contents(net::Endpoint destination,
                                                   const wire::opentrackio::Header* checked,
                                                   std::size_t place, const wire::Observation* own,
                                                   std::string_view identity,
                                                   std::int64_t received_ns) const {
    std::uint64_t contents = 0;
    std::uint32_t segment = whole;
    if (checked != nullptr) {
        contents = checked->sequence;
        if (!checked->last_segment) {
            if (checked->payload_length == 0) {
                return std::nullopt;
            }
            segment = std::uint32_t(place);
        }
    } else if (own == nullptr) {
        return std::nullopt;
    } else if (own->sequence) {
        contents = *own->sequence;
    } else {
        contents = contents_hash(own->kind, own->identity.text(), reading_of(*own));
    }
    const auto first = std::lower_bound(_keys.begin(), _keys.end(),
                                        Key{packed(destination), contents, segment, INT64_MIN, 0});
    const auto last = std::upper_bound(
        first, _keys.end(), Key{packed(destination), contents, segment, INT64_MAX, UINT32_MAX});
    // The row sent closest to the arrival, of the camera the datagram names, if it names one:
    // the keys alike are in the order of their send times, so the search goes out from the
    // arrival both ways and stops on each side at the first key further than the best, which
    // keeps a stream of datagrams all alike (a camera standing still) from costing a pass over
    // all of them for each.
    const auto at =
        std::lower_bound(first, last, Key{packed(destination), contents, segment, received_ns, 0});
    // Among keys sent at the same time (a datagram held back goes out with the next one), the
    // one that has arrived less often.
    std::optional<std::uint32_t> best;
    std::pair<std::int64_t, std::uint32_t> best_rank{INT64_MAX, 0};
    const auto consider = [&](const Key& key) {
        const std::int64_t distance = std::abs(received_ns - key.sent_ns);
        if (distance > best_rank.first) {
            return false;
        }
        const Datagram& datagram = _datagrams[key.datagram];
        const TruthRow& row = _truth.rows()[datagram.row];
        const auto rank = std::pair(distance, datagram.arrivals);
        if (rank < best_rank &&
            (identity.empty() || _truth.streams()[row.stream].identity == identity)) {
            best = key.datagram;
            best_rank = rank;
        }
        return true;
    };
    for (auto it = at; it != last && consider(*it); ++it) {
    }
    for (auto it = at; it != first && consider(*std::prev(it)); --it) {
    }
    // A hash alike is not yet values alike.
    if (best && own != nullptr && !_truth.rows()[_datagrams[*best].row].sequence &&
        !differing_fields(_truth.rows()[_datagrams[*best].row].reading, reading_of(*own)).empty()) {
        return std::nullopt;
    }
    return best;
}

std::optional<std::uint32_t> Verdict::_by_time(net::Endpoint destination, std::string_view identity,
                                               std::int64_t received_ns) const {
    const auto first = std::lower_bound(_by_send.begin(), _by_send.end(),
                                        Key{packed(destination), 0, 0, INT64_MIN, 0});
    const auto last = std::upper_bound(first, _by_send.end(),
                                       Key{packed(destination), 0, 0, INT64_MAX, UINT32_MAX});
    const auto at = std::lower_bound(first, last, Key{packed(destination), 0, 0, received_ns, 0});
    // Nearest in time first; among rows sent at the same time, one the truth corrupted, then
    // one that has arrived less often.
    std::optional<std::uint32_t> best;
    std::tuple<std::int64_t, bool, std::uint32_t> best_rank{match_window_ns + 1, true, 0};
    const auto consider = [&](const Key& key) {
        const Datagram& datagram = _datagrams[key.datagram];
        const TruthRow& row = _truth.rows()[datagram.row];
        if (!identity.empty() && _truth.streams()[row.stream].identity != identity) {
            return true;
        }
        const std::int64_t distance = std::abs(received_ns - key.sent_ns);
        const auto rank = std::tuple(distance, !row.fault.corrupt, datagram.arrivals);
        if (rank < best_rank) {
            best = key.datagram;
            best_rank = rank;
        }
        return distance <= std::get<0>(best_rank);
    };
    for (auto it = at; it != last && consider(*it); ++it) {
    }
    for (auto it = at; it != first && consider(*std::prev(it)); --it) {
    }
    return best;
}

void Verdict::_arrive(std::uint32_t index, std::int64_t received_ns) {
    Datagram& datagram = _datagrams[index];
    const TruthRow& row = _truth.rows()[datagram.row];
    Stream& stream = _streams[row.stream];
    ++stream.observed.sent;
    if (++datagram.arrivals == 1) {
        ++stream.arrived;
        // From the send of the copy that left last before it arrived.
        std::int64_t sent_ns = row.sent_ns;
        if (datagram.copy_row != Datagram::no_row) {
            const TruthRow& copy = _truth.rows()[datagram.copy_row];
            if (copy.taken &&
                (!row.taken || (copy.sent_ns <= received_ns && copy.sent_ns > sent_ns))) {
                sent_ns = copy.sent_ns;
            }
        }
        datagram.latency_ns = received_ns - sent_ns;
        datagram.from_due_ns = received_ns - row.due_ns;
    } else {
        ++stream.observed.duplicated;
    }
    const auto position = _position(row);
    if (position < stream.last_position) {
        ++stream.observed.reordered;
    } else {
        stream.last_position = position;
    }
    stream.observed.delayed += received_ns - row.due_ns > _late_after_ns;
}

void Verdict::_check(std::uint32_t index, const wire::Observation* own, bool by_contents,
                     const wire::StreamTable::Datagram& result) {
    Datagram& datagram = _datagrams[index];
    const TruthRow& row = _truth.rows()[datagram.row];
    Stream& stream = _streams[row.stream];
    std::vector<Difference> found;
    if (own != nullptr && datagram.arrivals == 1) {
        datagram.said = tracker_said(*own);
    }
    if (own != nullptr) {
        const TruthReading& truth = _truth.rows()[datagram.meaning_row].reading;
        const TruthReading received = reading_of(*own);
        for (const auto& [name, i] : differing_fields(truth, received)) {
            const bool bits = i == truth_value_count;
            found.push_back({row.stream,
                             datagram.row,
                             std::string(name),
                             bits ? std::optional<double>(truth.user_bits) : truth.value(i),
                             bits ? std::optional<double>(received.user_bits) : received.value(i),
                             {}});
        }
    } else if (result.kind == wire::DatagramReader::Kind::refused) {
        found.push_back({row.stream, datagram.row, {}, {}, {}, std::string(result.reason)});
    }
    if (found.empty() && by_contents) {
        return;
    }
    ++stream.observed.corrupted;
    datagram.differed = true;
    if (row.fault.corrupt) {
        return;  // corrupted on purpose: other values are what the truth expects
    }
    ++stream.differing;
    if (found.empty()) {
        found.push_back({row.stream, datagram.row, {}, {}, {}, "fits no row by its contents"});
    }
    for (Difference& difference : found) {
        if (_differences.size() < shown) {
            _differences.push_back(std::move(difference));
        }
    }
}

std::vector<std::uint64_t> Verdict::_missing() const {
    std::vector<std::uint64_t> missing(_streams.size());
    for (const Datagram& datagram : _datagrams) {
        if (datagram.sent && datagram.arrivals == 0) {
            ++missing[_truth.rows()[datagram.row].stream];
        }
    }
    return missing;
}

void Verdict::_see(net::Endpoint destination) {
    const auto at =
        std::lower_bound(_destinations.begin(), _destinations.end(), packed(destination));
    if (at != _destinations.end() && *at == packed(destination)) {
        _destination_seen[std::size_t(at - _destinations.begin())] = true;
    }
}

bool Verdict::_watched(std::size_t stream) const {
    const net::Endpoint destination = _truth.streams()[stream].destination;
    if (!_listened) {
        const auto at =
            std::lower_bound(_destinations.begin(), _destinations.end(), packed(destination));
        return _destination_seen[std::size_t(at - _destinations.begin())];
    }
    return std::any_of(_listened->begin(), _listened->end(), [&](const net::Endpoint& listen) {
        return listen.port == destination.port &&
               (listen.address == 0 || listen.address == destination.address);
    });
}

bool Verdict::_too_many_missing(std::size_t stream, std::uint64_t missing) const {
    return _watched(stream) &&
           double(missing) > _allowance.missing_share * double(_streams[stream].sent);
}

bool Verdict::failed() const {
    if (_damage || _unknown_count > 0 ||
        std::any_of(_streams.begin(), _streams.end(),
                    [](const Stream& s) { return s.differing > 0; })) {
        return true;
    }
    const std::vector<std::uint64_t> missing = _missing();
    for (std::size_t s = 0; s < _streams.size(); ++s) {
        if (_too_many_missing(s, missing[s])) {
            return true;
        }
    }
    return false;
}

namespace {

// The counts as one JSON object.
Json counts_json(const Verdict::Counts& counts) {
    return Json{{"sent", counts.sent},
                {"lost", counts.lost},
                {"duplicated", counts.duplicated},
                {"reordered", counts.reordered},
                {"corrupted", counts.corrupted},
                {"delayed", counts.delayed}};
}

std::string optional_text(const std::optional<double>& value) {
    return value ? wire::text::number_text(*value) : "none";
}

// Nanoseconds as seconds to the nanosecond, "1767225600.166833333": exact, where a reader
// that takes JSON numbers as doubles (a browser) loses the last digits of `due_ns`.
std::string seconds_text(std::int64_t ns) {
    std::string text = std::to_string(ns / 1'000'000'000) + '.';
    const std::string fraction = std::to_string(ns % 1'000'000'000);
    return text + std::string(9 - fraction.size(), '0') + fraction;
}

// The percentiles of latencies in nanoseconds, in milliseconds; null where there are none.
Json latency_summary(std::vector<std::int64_t> values) {
    if (values.empty()) {
        return nullptr;
    }
    std::sort(values.begin(), values.end());
    const auto percentile = [&](double p) {
        const auto rank = std::size_t(std::ceil(p / 100.0 * double(values.size())));
        return json_rounded(double(values[std::max<std::size_t>(rank, 1) - 1]) / 1e6);
    };
    return {{"p50", percentile(50)},
            {"p95", percentile(95)},
            {"p99", percentile(99)},
            {"max", json_rounded(double(values.back()) / 1e6)}};
}

// "p50 1.2 p95 3.4 p99 5.6 max 7.8" of a latency summary.
std::string latency_text(const Json& summary) {
    return "p50 " + summary["p50"].dump() + " p95 " + summary["p95"].dump() + " p99 " +
           summary["p99"].dump() + " max " + summary["max"].dump();
}

}  // namespace

std::vector<std::vector<Verdict::Latency>> Verdict::latencies() const {
    std::vector<std::vector<Latency>> latencies(_streams.size());
    for (const Datagram& datagram : _datagrams) {
        if (datagram.arrivals > 0) {
            const TruthRow& row = _truth.rows()[datagram.row];
            latencies[row.stream].push_back(
                {row.sent_ns, datagram.latency_ns, datagram.from_due_ns});
        }
    }
    return latencies;
}

std::optional<ValueFaultFigures> Verdict::value_faults() const {
    if (!_truth.has_value_faults()) {
        return std::nullopt;
    }
    // Each sample once: the last datagram of its message, which completes it for a receiver.
    std::vector<std::vector<SampleSeen>> samples(_streams.size());
    for (const Datagram& datagram : _datagrams) {
        const TruthRow& row = _truth.rows()[datagram.row];
        if (datagram.last && row.kind == wire::Observation::Kind::sample &&
            _truth.value_faults(datagram.meaning_row) != nullptr) {
            samples[row.stream].push_back({datagram.meaning_row, row.sent_ns, datagram.arrivals > 0,
                                           datagram.arrivals > 0 && !datagram.differed,
                                           datagram.said});
        }
    }
    return ValueFaultFigures(_truth, std::move(samples));
}

Json Verdict::json() const {
    // Each stream's latencies, of every datagram's first arrival.
    const std::vector<std::vector<Latency>> by_stream = latencies();
    const std::vector<std::uint64_t> missing = _missing();
    const std::optional<ValueFaultFigures> value_faults = this->value_faults();
    Json streams = Json::array();
    for (std::size_t s = 0; s < _streams.size(); ++s) {
        const TruthStream& named = _truth.streams()[s];
        const Stream& stream = _streams[s];
        Counts observed = stream.observed;
        observed.lost = stream.datagrams - stream.arrived;
        std::vector<std::int64_t> from_sent;
        std::vector<std::int64_t> from_due;
        for (const Latency& latency : by_stream[s]) {
            from_sent.push_back(latency.latency_ns);
            from_due.push_back(latency.from_due_ns);
        }
        Json latency = latency_summary(std::move(from_sent));
        streams.push_back({{"destination", named.destination.text()},
                           {"camera", named.camera},
                           {"format", wire::format_name(named.format)},
                           {"truth", counts_json(stream.truth)},
                           {"observed", counts_json(observed)},
                           {"missing", missing[s]},
                           {"watched", _watched(s)},
                           {"missing_failed", _too_many_missing(s, missing[s])},
                           {"differing", stream.differing},
                           {"latency_ms", latency},
                           {"latency_from_sent_ms", latency},
                           {"latency_from_due_ms", latency_summary(std::move(from_due))}});
        if (value_faults) {
            streams.back()["value_faults"] = value_faults->json(s);
            streams.back()["value_fault_channels"] = value_faults->touched_json(s);
        }
    }
    Json differences = Json::array();
    for (const Difference& difference : _differences) {
        const TruthRow& row = _truth.rows()[difference.row];
        Json item{{"destination", _truth.streams()[difference.stream].destination.text()},
                  {"camera", _truth.streams()[difference.stream].camera},
                  {"due_ns", row.due_ns},
                  {"due_s_text", seconds_text(row.due_ns)}};
        if (row.sequence) {
            item["sequence"] = *row.sequence;
        }
        if (difference.field.empty()) {
            item["refused"] = difference.refused;
        } else {
            item["field"] = difference.field;
            item["truth"] = difference.truth ? json_number(*difference.truth) : Json(nullptr);
            item["received"] =
                difference.received ? json_number(*difference.received) : Json(nullptr);
        }
        differences.push_back(std::move(item));
    }
    Json unknown = Json::array();
    for (const Unknown& datagram : _unknown) {
        unknown.push_back({{"destination", datagram.destination.text()},
                           {"received_ns", datagram.received_ns},
                           {"size_bytes", datagram.size}});
    }
    Json json{{"failed", failed()},
              {"missing_allowed_share", _allowance.missing_share},
              {"streams", std::move(streams)},
              {"unknown", _unknown_count},
              {"unknown_first", std::move(unknown)},
              {"other", _other_count},
              {"differences_first", std::move(differences)}};
    if (_damage) {
        json["damage"] = *_damage;
    }
    return json;
}

std::string Verdict::text() const {
    const Json report = json();
    std::string text;
    for (const Json& stream : report["streams"]) {
        const Json& truth = stream["truth"];
        const Json& observed = stream["observed"];
        text += stream["destination"].get<std::string>() + " camera " +
                std::to_string(stream["camera"].get<std::uint32_t>()) + ": sent " +
                std::to_string(truth["sent"].get<std::uint64_t>()) + ", received " +
                std::to_string(observed["sent"].get<std::uint64_t>());
        for (const char* name : {"lost", "duplicated", "reordered", "corrupted", "delayed"}) {
            text += std::string(", ") + name + ' ' +
                    std::to_string(observed[name].get<std::uint64_t>()) + " (truth " +
                    std::to_string(truth[name].get<std::uint64_t>()) + ')';
        }
        text += ", missing " + std::to_string(stream["missing"].get<std::uint64_t>()) +
                (stream["missing_failed"].get<bool>() ? " (too many)" : "") +
                (stream["watched"].get<bool>() ? "" : " (not watched)") + ", differing " +
                std::to_string(stream["differing"].get<std::uint64_t>());
        if (!stream["latency_ms"].is_null()) {
            text += "; latency ms from due " + latency_text(stream["latency_from_due_ms"]) +
                    ", from sent " + latency_text(stream["latency_from_sent_ms"]);
        }
        text += '\n';
    }
    for (const Json& stream : report["streams"]) {
        if (!stream.contains("value_faults")) {
            continue;
        }
        // One line per kind: value faults are on purpose, and measured, not judged.
        for (const Json& kind : stream["value_faults"]) {
            text += "value fault " + kind["kind"].get<std::string>() + ": " +
                    stream["destination"].get<std::string>() + " camera " +
                    std::to_string(stream["camera"].get<std::uint32_t>()) + ": marked " +
                    std::to_string(kind["marked"].get<std::uint64_t>()) + ", arrived " +
                    std::to_string(kind["arrived"].get<std::uint64_t>()) + ", as sent " +
                    std::to_string(kind["as_sent"].get<std::uint64_t>()) + "; " +
                    kind["text"].get<std::string>() + '\n';
        }
    }
    for (const Difference& difference : _differences) {
        const TruthRow& row = _truth.rows()[difference.row];
        text += "differs: " + _truth.streams()[difference.stream].destination.text() + " camera " +
                std::to_string(_truth.streams()[difference.stream].camera) + " due_ns " +
                std::to_string(row.due_ns) + ": " +
                (difference.field.empty()
                     ? "refused, " + difference.refused
                     : difference.field + " truth " + optional_text(difference.truth) +
                           ", received " + optional_text(difference.received)) +
                '\n';
    }
    if (_damage) {
        text += "damaged capture: " + *_damage + '\n';
    }
    const bool any_watched =
        std::any_of(report["streams"].begin(), report["streams"].end(),
                    [](const Json& stream) { return stream["watched"].get<bool>(); });
    if (_unknown_count > 0 && !any_watched) {
        // The usual cause: a relay's output judged against the sender's truth file.
        text +=
            "no destination of the truth file was watched: is it the truth of this run? A "
            "relay's output is judged against the relay's --truth.\n";
    }
    text += "unknown datagrams: " + std::to_string(_unknown_count) +
            "; verdict: " + (failed() ? "failed" : "passed") + '\n';
    return text;
}

}  // namespace tools::monitor
