/*
 * Adds elapsed monotonic time to two counters, one per message type, and sends one message for
 * each whole interval a counter holds. The constructor starts the thread that runs this loop, and
 * stop() or the destructor ends it. The enabled flag gates only the sending, so messages that fall
 * due while it is off are dropped, not saved up.
 */
#include "sender/Sender.h"

#include <utility>

#include "core/Clock.h"
#include "wire/text/Encoder.h"

namespace sender {

Sender::Sender(core::TrackingFrame& data, std::string ip, int port)
    : Sender(data, std::move(ip), port, net::AddressResolver::system_lookup) {}

Sender::Sender(core::TrackingFrame& data, std::string ip, int port,
               net::AddressResolver::Lookup lookup)
    : _data(data), _destination(std::move(ip), port, std::move(lookup)) {
    _worker.start([this] { _thread_func(); });
}

Sender::~Sender() { stop(); }

void Sender::set_enabled(bool enabled) { _send_data = enabled; }

void Sender::stop() { _worker.stop(); }

void Sender::_thread_func() {
    double const_counter = 0.0;
    double param_counter = 0.0;
    double last_clock = core::monotonic_seconds();
    while (_worker.keep_running()) {
        const double clock = core::monotonic_seconds();
        const double elapsed = clock - last_clock;
        const_counter += elapsed;
        param_counter += elapsed;
        last_clock = clock;
        if (_send_data) {
            // Keeps a host name's address fresh a cycle before the next message falls due.
            _destination.refresh_address();
        }

        while (const_counter >= const_interval) {
            const_counter -= const_interval;
            if (_send_data) {
                _destination.send(wire::text::constants_message(_data.snapshot()));
            }
        }
        // A loop, so that a late wake catches up: 0.05 s elapsed on an empty counter sends two
        // messages back to back and leaves about 0.01 s towards the next.
        while (param_counter >= param_interval) {
            param_counter -= param_interval;
            if (_send_data) {
                _destination.send(wire::text::parameters_message(_data.snapshot()));
                ++_data.counter;  // counts the message whether or not it went out
            }
        }
        _worker.pause(loop_interval);
    }
}

}  // namespace sender
