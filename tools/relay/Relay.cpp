#include "Relay.h"

#include <cerrno>
#include <cstring>

#include "common/TruthColumns.h"
#include "core/Clock.h"
#include "core/EscapedText.h"

namespace tools::relay {

namespace {

// How often the resampler's record becomes truth rows.
constexpr int truth_interval_ms = 100;

std::variant<Recording, std::string> start_recording(const Option& option,
                                                     const std::string& path) {
    auto started = Recording::start(path);
    if (auto* error = std::get_if<std::string>(&started)) {
        return CommandLine::refusal(option, *error);
    }
    return started;
}

}  // namespace

std::variant<std::unique_ptr<Relay>, std::string> Relay::start(const RelayOptions& options) {
    std::unique_ptr<Relay> relay(new Relay(options));
    if (!options.truth.empty()) {
        relay->_truth = std::fopen(options.truth.c_str(), "w");
        if (relay->_truth == nullptr) {
            return CommandLine::refusal(option::truth, "cannot write " + quoted(options.truth) +
                                                           ": " + std::strerror(errno));
        }
        std::fputs((truth_header() + '\n').c_str(), relay->_truth);
    }
    for (const auto& [path, option, recording] :
         {std::tuple(options.record_in, &option::record_in, &relay->_record_in),
          std::tuple(options.record_out, &option::record_out, &relay->_record_out)}) {
        if (path.empty()) {
            continue;
        }
        auto started = start_recording(*option, path);
        if (auto* error = std::get_if<std::string>(&started)) {
            return *error;
        }
        recording->emplace(std::move(std::get<Recording>(started)));
    }
    relay->_forwarder =
        std::make_unique<Forwarder>(options.destinations, options.seed, relay->_truth,
                                    relay->_record_out ? &*relay->_record_out : nullptr);
    if (options.rate) {
        Resampler::Settings settings;
        settings.rate = *options.rate;
        settings.interpolate = options.interpolate;
        settings.conversion = *options.conversion;
        settings.keep_format = options.keep_format;
        settings.destinations = options.destinations;
        settings.fault_seed = options.seed;
        settings.record = relay->_truth != nullptr;
        relay->_resampler = std::make_unique<Resampler>(std::move(settings));
        if (relay->_truth != nullptr) {
            Relay* const self = relay.get();
            QObject::connect(&relay->_truth_timer, &QTimer::timeout, relay.get(), [self] {
                self->_forwarder->write_truth(self->_resampler->take_sent());
            });
            relay->_truth_timer.start(truth_interval_ms);
        }
    }
    for (const net::Endpoint endpoint : options.listen) {
        auto opened = UdpListener::open(
            endpoint,
            [relay = relay.get()](const UdpListener::Arrival& arrival) {
                relay->_on_datagram(arrival);
            },
            options.interface);
        if (auto* error = std::get_if<std::string>(&opened)) {
            return CommandLine::refusal(option::listen, *error);
        }
        auto& listener = std::get<std::unique_ptr<UdpListener>>(opened);
        connect(listener.get(), &UdpListener::read_done, relay->_forwarder.get(),
                &Forwarder::flush);
        relay->_listeners.push_back(std::move(listener));
    }
    if (options.busy_poll) {
        relay->_busy_poll = std::make_unique<BusyPoll>([relay = relay.get()] {
            for (const auto& listener : relay->_listeners) {
                listener->read_waiting();
            }
        });
    }
    return relay;
}

Relay::Relay(const RelayOptions& options)
    : _pass_malformed(options.pass_malformed), _inputs(options.from_format) {
    if (options.conversion && !options.keep_format) {
        _converter.emplace(*options.conversion);
    }
}

Relay::~Relay() {
    if (_truth != nullptr) {
        std::fclose(_truth);
    }
}

void Relay::_on_datagram(const UdpListener::Arrival& arrival) {
    // The receive time on the monotonic clock, which the truth file's times are on.
    const std::int64_t received_ns = arrival.time_ns - (realtime_ns() - monotonic_ns());
    if (_record_in) {
        _record_in->add(
            {arrival.time_ns, arrival.source, arrival.destination, std::string(arrival.bytes)});
    }
    const std::size_t known = _inputs.streams().size();
    const InputSources::Reading reading =
        _inputs.read(arrival.listen, arrival.source, arrival.bytes);
    const InputSources::Stream& stream = _inputs.streams()[reading.stream];
    if (_inputs.streams().size() > known) {
        const wire::Format out = _converter ? _converter->format() : stream.format;
        _formats_out.push_back(out);
        _forwarder->add_stream(
            {std::to_string(reading.stream + 1), std::string(wire::format_name(out))});
    }
    if (!reading.malformed.empty()) {
        if (_pass_malformed) {
            _forwarder->forward(reading.stream, arrival.bytes, received_ns, reading.meaning,
                                reading.segment);
        }
        return;
    }
    if (!_converter && !_resampler) {
        _forwarder->forward(reading.stream, arrival.bytes, received_ns, reading.meaning,
                            reading.segment);
        return;
    }
    // Segments wait for their sample; constants are the converted stream's own business.
    if (reading.kind != wire::DatagramReader::Kind::sample) {
        return;
    }
    if (_resampler) {
        _report_dropped(
            reading.stream, stream,
            _resampler->update(reading.stream, stream.format, reading.meaning, received_ns));
        return;
    }
    const Converter::Converted converted =
        _converter->convert(reading.stream, stream.format, reading.meaning, arrival.time_ns,
                            _truth != nullptr ? wire::Meaning::include : wire::Meaning::skip);
    _report_dropped(reading.stream, stream, converted.first_dropped);
    for (const wire::Encoded& message : converted.messages) {
        for (std::size_t segment = 0; segment < message.datagrams.size(); ++segment) {
            _forwarder->forward(reading.stream, message.datagrams[segment], received_ns,
                                message.meaning, segment, message.adjustment);
        }
    }
}

void Relay::_report_dropped(std::uint32_t input, const InputSources::Stream& stream,
                            const std::string& dropped) const {
    if (dropped.empty()) {
        return;
    }
    std::fprintf(stderr,
                 "tracking-data-relay: input %u (%s from %s): %s has no place for %s, which are "
                 "dropped\n",
                 input + 1, std::string(wire::format_name(stream.format)).c_str(),
                 stream.sender.c_str(), std::string(wire::format_name(_formats_out[input])).c_str(),
                 dropped.c_str());
}

bool Relay::finish() {
    if (_finished) {
        return true;
    }
    _finished = true;
    _busy_poll.reset();
    for (const auto& listener : _listeners) {
        listener->drain();
    }
    _listeners.clear();
    if (_resampler) {
        _truth_timer.stop();
        _resampler->stop();
        _forwarder->write_truth(_resampler->take_sent());
    }
    _forwarder->finish();
    bool written = true;
    if (_truth != nullptr) {
        written = _forwarder->truth_written() && std::fclose(_truth) == 0;
        _truth = nullptr;
        if (!written) {
            std::fprintf(stderr,
                         "tracking-data-relay: --truth: the file could not be written in full\n");
        }
    }
    for (std::optional<Recording>* recording : {&_record_in, &_record_out}) {
        if (*recording && !(*recording)->finish()) {
            written = false;
        }
    }
    return written;
}

std::vector<StatusRow> Relay::status_rows() const {
    std::vector<StatusRow> rows;
    const std::vector<InputSources::Stream>& streams = _inputs.streams();
    const std::vector<std::vector<Forwarder::Counts>>& counts = _forwarder->counts();
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        const InputSources::Stream& input = streams[stream];
        for (std::size_t destination = 0; destination < counts[stream].size(); ++destination) {
            const Forwarder::Counts& sent = counts[stream][destination];
            // At a rate the samples go out from the resampler, and only malformed datagrams
            // passed from the forwarder.
            std::uint64_t forwarded = sent.forwarded;
            if (_resampler) {
                forwarded += _resampler->counts(std::uint32_t(stream), destination)
                                 .value_or(Resampler::Counts{})
                                 .sent;
            }
            rows.push_back({input.sender, input.identity, _forwarder->destination_name(destination),
                            input.received, forwarded, input.malformed, sent.dropped});
        }
    }
    return rows;
}

}  // namespace tools::relay
