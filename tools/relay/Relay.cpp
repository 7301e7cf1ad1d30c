#include "Relay.h"

#include <cstdio>

#include "net/LocalAddresses.h"

namespace tools::relay {

namespace {

// A re-timed stream's sample 0 falls due this long after its input's first sample arrived.
constexpr std::int64_t start_lead_ns = 2'000'000;

}  // namespace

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
    if (options.rate) {
        _resampler.emplace(Resampler::Settings{*options.rate, options.interpolate,
                                               *options.conversion, options.keep_format});
    } else if (options.conversion && !options.keep_format) {
        _converter.emplace(*options.conversion);
    }
}

std::uint32_t Relay::_number(wire::StreamTable::StreamId stream) {
    return _inputs.number(stream, _table.key(stream));
}

std::uint32_t Relay::_out_stream(Inputs::Input& input, std::uint32_t number) {
    if (input.out_stream.load(std::memory_order_relaxed) < 0) {
        wire::Format format = input.format;
        if (_converter) {
            format = _converter->format();
        } else if (_resampler) {
            format = _resampler->format_of(input.format);
        }
        const std::uint32_t out =
            _outbox.add_stream({std::to_string(number + 1), std::string(wire::format_name(format)),
                                _destinations, _seed});
        input.out_stream.store(out, std::memory_order_relaxed);
    }
    return std::uint32_t(input.out_stream.load(std::memory_order_relaxed));
}

void Relay::_forward(std::uint32_t out, std::string_view bytes, std::int64_t due_ns,
                     std::int64_t received_ns, const wire::Observation& meaning,
                     std::size_t segment, std::string_view adjustment) {
    for (std::uint32_t destination = 0; destination < _destinations.size(); ++destination) {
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
        }
        _outbox.post(std::move(outgoing), received_ns - *_fault_start_ns);
    }
}

void Relay::_join(const wire::StreamTable::Joined& joined) {
    const std::uint32_t number = _number(joined.stream);
    Inputs::Input& input = _inputs[number];
    input.received.fetch_add(joined.count, std::memory_order_relaxed);
    const auto waiting = _waiting.find({joined.listen, joined.source});
    if (waiting == _waiting.end()) {
        return;
    }
    const std::uint32_t out = _out_stream(input, number);
    wire::Observation meaning;
    meaning.identity = _table.key(joined.stream).identity;
    for (const Waiting& datagram : waiting->second) {
        meaning.sequence = datagram.sequence;
        _forward(out, datagram.bytes, datagram.due_ns, datagram.received_ns, meaning,
                 datagram.segment);
    }
    _waiting.erase(waiting);
}

void Relay::receive(const net::Arrival& arrival) {
    if (_drop_own && arrival.source.port == _outbox.local().port &&
        net::is_local_address(arrival.source.address)) {
        _looped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (_record_in != nullptr) {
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
    for (const wire::StreamTable::Joined& joined : datagram.joined) {
        _join(joined);
    }
    const bool as_it_came = !_converter && !_resampler;
    if (!datagram.stream) {
        // A segment of its sender's first sample: it goes once the sample names its stream.
        if (as_it_came) {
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
            _forward(_out_stream(input, number), arrival.bytes, due_ns, received_ns, {},
                     datagram.segment);
        }
        return;
    }
    if (as_it_came) {
        wire::Observation meaning;
        if (const wire::Observation* own = datagram.own_observation()) {
            meaning = *own;
        }
        meaning.identity = _table.key(*datagram.stream).identity;
        if (datagram.header && !meaning.sequence) {
            meaning.sequence = datagram.header->sequence;
        }
        _forward(_out_stream(input, number), arrival.bytes, due_ns, received_ns, meaning,
                 datagram.segment);
        return;
    }
    // Segments wait for their sample; constants are the encoded stream's own business.
    if (datagram.kind == wire::DatagramReader::Kind::sample) {
        _encode(number, input, datagram, received_ns, arrival.time_ns);
    }
}

void Relay::_encode(std::uint32_t number, Inputs::Input& input,
                    const wire::StreamTable::Datagram& datagram, std::int64_t received_ns,
                    std::int64_t received_realtime_ns) {
    const wire::Observation& sample = *datagram.own_observation();
    if (_resampler) {
        Resampler::Update update = _resampler->update(number, input.format, sample, received_ns);
        _report_dropped(number, input, _resampler->format_of(input.format), update.newly_dropped);
        if (update.new_stream) {
            engine::StreamSettings& settings = *update.new_stream;
            settings.destinations = _destinations;
            settings.fault_seed = _seed;
            _streams.add(std::move(settings), received_ns + start_lead_ns,
                         _out_stream(input, number));
        }
        return;
    }
    const Converter::Converted converted =
        _converter->convert(number, input.format, sample, received_realtime_ns,
                            _records ? wire::Meaning::include : wire::Meaning::skip);
    _report_dropped(number, input, _converter->format(), converted.newly_dropped);
    const std::uint32_t out = _out_stream(input, number);
    for (const wire::Encoded& message : converted.messages) {
        for (std::size_t segment = 0; segment < message.datagrams.size(); ++segment) {
            _forward(out, message.datagrams[segment], received_ns, received_ns, message.meaning,
                     segment, message.adjustment);
        }
    }
}

void Relay::_report_dropped(std::uint32_t number, const Inputs::Input& input, wire::Format out,
                            const std::string& dropped) const {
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

void Relay::settle() {
    for (const wire::StreamTable::Joined& joined : _table.settle()) {
        _join(joined);
    }
}

std::vector<StatusRow> Relay::status_rows() const {
    std::vector<StatusRow> rows;
    for (std::size_t number = 0; number < _inputs.size(); ++number) {
        const Inputs::Input& input = _inputs.at(number);
        const std::int64_t out = input.out_stream.load(std::memory_order_relaxed);
        for (std::size_t destination = 0; destination < _destinations.size(); ++destination) {
            const engine::Outbox::Counts counts =
                out >= 0 ? _outbox.counts(std::size_t(out), destination) : engine::Outbox::Counts{};
            rows.push_back({input.sender, input.identity, _destinations[destination].to.text(),
                            input.received.load(std::memory_order_relaxed), counts.sent,
                            input.malformed.load(std::memory_order_relaxed), counts.dropped});
        }
    }
    return rows;
}

}  // namespace tools::relay
