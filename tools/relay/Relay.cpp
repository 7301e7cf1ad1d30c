/*
 * Takes in received datagrams one at a time, finds the input each belongs to, and posts what it
 * gives to the outbox: the same bytes, the sample encoded again, or the sample with value faults.
 * With a rate, samples instead feed a resampler, whose streams are handed to the StreamSet.
 * Destinations with equal value faults form a group, and each input has one outbox stream per
 * group. receive() passes whole samples to _encode(), whose messages reach _forward() through
 * _send_converted(). Segments that come before their stream is known wait until _join() sends
 * them.
 */
#include "Relay.h"

#include <algorithm>
#include <cstdio>

#include "net/LocalAddresses.h"

namespace tools::relay {

namespace {

// A re-timed stream's sample 0 falls due this long after its input's first sample arrived.
constexpr std::int64_t start_lead_ns = 2'000'000;

}  // namespace

// Sorts the destinations into groups first, since the resampler and the faulter are built from the
// groups. options.conversion must hold a value whenever there is a rate or a value fault, as both
// read it.
Relay::Relay(const RelayOptions& options, const engine::Clock& clock, engine::Outbox& outbox,
             engine::StreamSet& streams, Recording* record_in)
    : _clock(clock),
      _outbox(outbox),
      _streams(streams),
      _record_in(record_in),
      _destinations(options.destinations),
      _seed(options.seed),
      _pass_malformed(options.pass_malformed),
      _drop_own(!options.read),
      _table(options.input_format),
      _records(outbox.keeps_record()) {
    for (std::size_t d = 0; d < _destinations.size(); ++d) {
        const engine::ValueFaultSettings faults = d < options.destination_value_faults.size()
                                                      ? options.destination_value_faults[d]
                                                      : engine::ValueFaultSettings{};
        // Settings without any fault are replaced by the default ones, so that they compare equal
        // and their destinations share one group.
        const engine::ValueFaultSettings setting =
            faults.any() ? faults : engine::ValueFaultSettings{};
        auto group = std::find_if(_groups.begin(), _groups.end(),
                                  [&](const Group& each) { return each.value_faults == setting; });
        if (group == _groups.end()) {
            // Notes the new group's index as the plain one or among the faulted ones. _plain stays
            // empty if every destination has value faults, which is why it is tested before each
            // use.
            group = _groups.insert(_groups.end(), Group{setting, {}});
            (setting.any() ? _faulted.emplace_back() : _plain.emplace()) =
                std::uint32_t(group - _groups.begin());
        }
        // The place is the group's size before the destination joins it. For destinations with
        // faults none, A, none, A the places are (0,0), (1,0), (0,1), (1,1), with _plain 0 and
        // _faulted holding 1.
        _places.emplace_back(std::uint32_t(group - _groups.begin()),
                             std::uint32_t(group->destinations.size()));
        group->destinations.push_back(_destinations[d]);
    }
    double longest_delay = 0.0;
    std::vector<engine::ValueFaultSettings> faulted;
    for (const std::uint32_t group : _faulted) {
        const engine::ValueFaultSettings& setting = _groups[group].value_faults;
        faulted.push_back(setting);
        // One figure covers the pose and lens delays of all the groups, as the resampler is given
        // a single longest delay.
        longest_delay =
            std::max({longest_delay, setting.pose_delay_frames, setting.lens_delay_frames});
    }
    if (options.rate) {
        _resampler.emplace(Resampler::Settings{*options.rate, options.interpolate,
                                               *options.conversion, options.keep_format,
                                               _groups.size(), longest_delay});
        // The converter and the faulter stay unset with a rate: the resampler is given the
        // conversion, and value faults go into the settings of each re-timed stream in _encode().
        return;
    }
    if (options.conversion && !options.keep_format) {
        _converter.emplace(*options.conversion);
    }
    if (!faulted.empty()) {
        // The settings are in the order of _faulted, so the faulter's output k belongs to group
        // _faulted[k].
        _faulter.emplace(ValueFaulter::Settings{*options.conversion, options.keep_format,
                                                std::move(faulted), options.seed});
    }
}

std::uint32_t Relay::_number(wire::StreamTable::StreamId stream) {
    return _inputs.number(stream, _table.key(stream));
}

// Gives the outbox stream of the input's first group, adding one stream for each group the first
// time something is to be sent. If it is 4 and there are three groups, theirs are 4, 5 and 6. An
// input that has sent nothing keeps -1.
std::uint32_t Relay::_out_stream(Inputs::Input& input, std::uint32_t number) {
    if (input.out_stream.load(std::memory_order_relaxed) < 0) {
        // The name given to the outbox is that of the format going out. The converter is asked
        // before the faulter, as both may be set.
        wire::Format format = input.format;
        if (_converter) {
            format = _converter->format_of(input.format);
        } else if (_resampler) {
            format = _resampler->format_of(input.format);
        } else if (_faulter) {
            format = _faulter->format_of(input.format);
        }
        // Made together, so that group g's is the first + g.
        std::int64_t first = -1;
        for (const Group& group : _groups) {
            const std::uint32_t out = _outbox.add_stream({std::to_string(number + 1),
                                                          std::string(wire::format_name(format)),
                                                          group.destinations, _seed});
            first = first < 0 ? out : first;
        }
        input.out_stream.store(first, std::memory_order_relaxed);
    }
    return std::uint32_t(input.out_stream.load(std::memory_order_relaxed));
}

// Posts the same bytes once for each destination of the group. The send time is the receive time,
// so the relay adds no wait of its own, while the due time may be earlier, when the message began.
void Relay::_forward(std::uint32_t first, std::uint32_t group, std::string_view bytes,
                     std::int64_t due_ns, std::int64_t received_ns,
                     const wire::Observation& meaning, std::size_t segment,
                     std::string_view adjustment,
                     const std::shared_ptr<const engine::ValueFaultRecord>& value_fault) {
    const std::uint32_t out = first + group;
    const std::size_t destinations = _groups[group].destinations.size();
    for (std::uint32_t destination = 0; destination < destinations; ++destination) {
        engine::Outgoing outgoing;
        outgoing.route = {out, destination};
        outgoing.bytes = _outbox.bytes(bytes);
        outgoing.due_ns = due_ns;
        outgoing.send_at_ns = received_ns;
        if (_records) {
            outgoing.record = std::make_unique<engine::SentDatagram>();
            outgoing.record->due_ns = due_ns;
            outgoing.record->route = outgoing.route;
            outgoing.record->segment = segment;
            outgoing.record->meaning = meaning;
            outgoing.record->adjustment = adjustment;
            outgoing.record->value_fault = value_fault;
        }
        // The time given here counts from the first datagram accepted. receive() sets that start
        // before anything can be forwarded or left waiting, so it has a value by now.
        _outbox.post(std::move(outgoing), received_ns - *_fault_start_ns);
    }
}

// Deals with datagrams that came before their stream was known, now that the table has named it.
void Relay::_join(const wire::StreamTable::Joined& joined) {
    const std::uint32_t number = _number(joined.stream);
    Inputs::Input& input = _inputs[number];
    // receive() returned before counting these, so they are added here, even if none of their
    // bytes were kept.
    input.received.fetch_add(joined.count, std::memory_order_relaxed);
    const auto waiting = _waiting.find({joined.listen, joined.source});
    if (waiting == _waiting.end() || !_plain) {
        return;
    }
    const std::uint32_t out = _out_stream(input, number);
    wire::Observation meaning;
    // A lone segment gives no sample, so its record holds just the identity, now known, and its
    // sequence number.
    meaning.identity = _table.key(joined.stream).identity;
    for (const Waiting& datagram : waiting->second) {
        meaning.sequence = datagram.sequence;
        _forward(out, *_plain, datagram.bytes, datagram.due_ns, datagram.received_ns, meaning,
                 datagram.segment);
    }
    // Without this the same segments would go out again at the sender's next join.
    _waiting.erase(waiting);
}

void Relay::receive(const net::Arrival& arrival) {
    // A datagram from the outbox's port at a local address is the relay's own output come back.
    // Passing it on could send it round without end, so it is only counted, and left out of the
    // recording too.
    if (_drop_own && arrival.source.port == _outbox.local().port &&
        net::is_local_address(arrival.source.address)) {
        _looped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (_record_in != nullptr) {
        // Recorded as it arrived, ahead of any conversion or fault, and stamped with the arrival
        // time rather than the run's clock.
        _record_in->add(
            {arrival.time_ns, arrival.source, arrival.destination, std::string(arrival.bytes)});
    }
    // The receive time on the run's clock, which the truth file's times are on.
    const std::int64_t received_ns = arrival.time_ns - _clock.realtime_offset_ns();
    if (!_fault_start_ns) {
        _fault_start_ns = received_ns;
    }
    const wire::StreamTable::Datagram& datagram =
        _table.read(arrival.listen, arrival.source, arrival.bytes, arrival.time_ns);
    // The truth's due time of what goes out as it came: when its message began to arrive, so
    // that a sample's segments share it, as the sender's do.
    const std::int64_t due_ns = datagram.message_ns - _clock.realtime_offset_ns();
    // Done before this datagram is handled, so that the segments that waited go out ahead of the
    // one that named their stream.
    for (const wire::StreamTable::Joined& joined : datagram.joined) {
        _join(joined);
    }
    // What the group without value faults sends goes as it came, unless converted or re-timed.
    const bool as_it_came = !_converter && !_resampler;
    if (!datagram.stream) {
        // A segment of its sender's first sample: it goes once the sample names its stream.
        if (as_it_came && _plain) {
            // The bytes are copied because they must outlast this call. Nothing is kept when
            // output is converted or re-timed, as that is made from the whole sample.
            _waiting[{arrival.listen, arrival.source}].push_back(
                {std::string(arrival.bytes), due_ns, received_ns, datagram.segment,
                 datagram.header ? std::optional<std::uint64_t>(datagram.header->sequence)
                                 : std::nullopt});
        }
        return;
    }
    const std::uint32_t number = _number(*datagram.stream);
    Inputs::Input& input = _inputs[number];
    input.received.fetch_add(1, std::memory_order_relaxed);
    // A datagram of no format is passed, or not, as a malformed one is.
    if (datagram.kind == wire::DatagramReader::Kind::refused ||
        datagram.kind == wire::DatagramReader::Kind::other) {
        input.malformed.fetch_add(1, std::memory_order_relaxed);
        _inputs.count_reason(datagram.reason);
        if (_pass_malformed) {
            const std::uint32_t out = _out_stream(input, number);
            // There is no sample to convert, re-time or fault, so the bytes go unchanged to every
            // group, including those with value faults.
            for (std::uint32_t group = 0; group < _groups.size(); ++group) {
                _forward(out, group, arrival.bytes, due_ns, received_ns, {}, datagram.segment);
            }
        }
        return;
    }
    if (as_it_came && _plain) {
        wire::Observation meaning;
        // Without an observation of its own, as for a segment, the record keeps only the identity
        // and the sequence number set below.
        if (const wire::Observation* own = datagram.own_observation()) {
            meaning = *own;
        }
        // The table's identity is used throughout, so that all datagrams of a stream are recorded
        // under the same one.
        meaning.identity = _table.key(*datagram.stream).identity;
        if (datagram.header && !meaning.sequence) {
            meaning.sequence = datagram.header->sequence;
        }
        _forward(_out_stream(input, number), *_plain, arrival.bytes, due_ns, received_ns, meaning,
                 datagram.segment);
    }
    // With a faulter the sample goes on, as the groups with value faults still need it; the plain
    // group has been served above.
    if (as_it_came && !_faulter) {
        return;
    }
    // Segments wait for their sample; constants are the encoded stream's own business.
    if (datagram.kind == wire::DatagramReader::Kind::sample) {
        _encode(number, input, datagram, received_ns, arrival.time_ns);
    }
}

// Makes what goes out from a whole sample. The caller must pass a datagram of kind sample, as its
// observation is read without a test. The two receive times are the same moment, one on the run's
// clock and one on the arrival's.
void Relay::_encode(std::uint32_t number, Inputs::Input& input,
                    const wire::StreamTable::Datagram& datagram, std::int64_t received_ns,
                    std::int64_t received_realtime_ns) {
    const wire::Observation& sample = *datagram.own_observation();
    if (_resampler) {
        Resampler::Update update = _resampler->update(number, input.format, sample, received_ns);
        _report_dropped(number, input, _resampler->format_of(input.format), update.newly_dropped);
        // New streams come in the order of the groups, so the index serves for both. When the
        // update brings none, the sample has only been handed to the resampler.
        for (std::uint32_t group = 0; group < update.new_streams.size(); ++group) {
            engine::StreamSettings& settings = update.new_streams[group];
            settings.destinations = _groups[group].destinations;
            settings.fault_seed = _seed;
            settings.value_faults = _groups[group].value_faults;
            const auto faulted = std::find(_faulted.begin(), _faulted.end(), group);
            if (faulted != _faulted.end()) {
                // The StreamSet draws them from value_fault_seed(fault_seed, camera).
                settings.camera = value_fault_index(number, std::size_t(faulted - _faulted.begin()),
                                                    _faulted.size());
            }
            // A first sample received at 5,000,000 ns starts its streams at 7,000,000 ns. They
            // send on the outbox streams that malformed datagrams of this input also use.
            _streams.add(std::move(settings), received_ns + start_lead_ns,
                         _out_stream(input, number) + group);
        }
        return;
    }
    const std::uint32_t out = _out_stream(input, number);
    // The meaning is asked for only when the outbox keeps records, as nothing else here uses it.
    const wire::Meaning meaning = _records ? wire::Meaning::include : wire::Meaning::skip;
    std::string dropped;
    // Serves the plain group alone. If every destination has value faults, the faulter does all
    // the encoding and the converter is asked only for its format.
    if (_converter && _plain) {
        const Converter::Converted converted =
            _converter->convert(number, input.format, sample, received_realtime_ns, meaning);
        dropped = converted.newly_dropped;
        _send_converted(out, *_plain, converted, received_ns, nullptr);
    }
    if (_faulter) {
        const std::vector<ValueFaulter::Output> outputs = _faulter->fault(
            number, input.format, sample, received_ns, received_realtime_ns, meaning);
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            // Each output sees the same samples, and so drops the same channels at once.
            if (dropped.empty()) {
                dropped = outputs[k].converted.newly_dropped;
            }
            _send_converted(out, _faulted[k], outputs[k].converted, received_ns, outputs[k].record);
        }
    }
    // One of the two is set here: the resampler's case has returned above, and receive() does not
    // call this with neither.
    const wire::Format format =
        _converter ? _converter->format_of(input.format) : _faulter->format_of(input.format);
    _report_dropped(number, input, format, dropped);
}

// Sends each message's datagrams in order, numbering segments from 0 within the message. The
// receive time is also the due time, as these datagrams are made here when the sample is complete.
void Relay::_send_converted(std::uint32_t first, std::uint32_t group,
                            const Converter::Converted& converted, std::int64_t received_ns,
                            const std::shared_ptr<const engine::ValueFaultRecord>& value_fault) {
    for (const wire::Encoded& message : converted.messages) {
        for (std::size_t segment = 0; segment < message.datagrams.size(); ++segment) {
            // A value fault's record is its sample's, not its constants'.
            const bool sample = message.meaning.kind == wire::Observation::Kind::sample;
            _forward(first, group, message.datagrams[segment], received_ns, received_ns,
                     message.meaning, segment, message.adjustment, sample ? value_fault : nullptr);
        }
    }
}

void Relay::_report_dropped(std::uint32_t number, const Inputs::Input& input, wire::Format out,
                            const std::string& dropped) const {
    // Holds only channels newly found to be dropped, so it is empty for most samples and the
    // message is not repeated for each one.
    if (dropped.empty()) {
        return;
    }
    std::fprintf(stderr,
                 "tracking-data-relay: input %u (%s from %s): %s has no place for %s, which are "
                 "dropped\n",
                 number + 1, std::string(wire::format_name(input.format)).c_str(),
                 input.sender.c_str(), std::string(wire::format_name(out)).c_str(),
                 dropped.c_str());
}

// Joins and sends the segments still waiting, through the same path as receive(), for the streams
// the table settles them on.
void Relay::settle() {
    for (const wire::StreamTable::Joined& joined : _table.settle()) {
        _join(joined);
    }
}

// Gives one row for each pair of input and destination, inputs first. Received and malformed
// belong to the input and repeat in each of its rows; sent and dropped are the destination's own.
std::vector<StatusRow> Relay::status_rows() const {
    std::vector<StatusRow> rows;
    // Inputs may be added meanwhile, but none is removed, so a number below the size stays valid.
    for (std::size_t number = 0; number < _inputs.size(); ++number) {
        const Inputs::Input& input = _inputs.at(number);
        const std::int64_t out = input.out_stream.load(std::memory_order_relaxed);
        for (std::size_t destination = 0; destination < _destinations.size(); ++destination) {
            // Turns the destination's position in the options into its group and its place there.
            // With a first stream of 4, group 1 and place 0, the counts are those of stream 5,
            // destination 0. An input without outbox streams shows zeros.
            const auto [group, place] = _places[destination];
            const engine::Outbox::Counts counts =
                out >= 0 ? _outbox.counts(std::size_t(out) + group, place)
                         : engine::Outbox::Counts{};
            rows.push_back({input.sender, input.identity, _destinations[destination].to.text(),
                            input.received.load(std::memory_order_relaxed), counts.sent,
                            input.malformed.load(std::memory_order_relaxed), counts.dropped});
        }
    }
    return rows;
}

}  // namespace tools::relay
