#include "Relay.h"

#include <cerrno>
#include <cstring>

#include "common/TruthColumns.h"
#include "core/Clock.h"
#include "core/EscapedText.h"

namespace tools::relay {

namespace {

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
    : _pass_malformed(options.pass_malformed), _inputs(options.from_format) {}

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
    if (_inputs.streams().size() > known) {
        const InputSources::Stream& stream = _inputs.streams().back();
        _forwarder->add_stream(
            {std::to_string(reading.stream + 1), std::string(wire::format_name(stream.format))});
    }
    if (!reading.malformed.empty() && !_pass_malformed) {
        return;
    }
    _forwarder->forward(reading.stream, arrival.bytes, received_ns, reading.meaning,
                        reading.segment);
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

}  // namespace tools::relay
