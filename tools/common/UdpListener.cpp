#include "common/UdpListener.h"

#include <QSocketNotifier>

#include <limits>

namespace tools {

namespace {

// What the event loop reads at most when the socket becomes readable, so that a flood on one
// socket cannot hold up the event loop and the reports.
constexpr std::size_t read_limit = 256;

}  // namespace

std::variant<std::unique_ptr<UdpListener>, std::string> UdpListener::open(net::Endpoint endpoint,
                                                                          Receive receive,
                                                                          std::uint32_t interface) {
    auto opened = net::BatchReceiver::open(endpoint, interface);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    return std::unique_ptr<UdpListener>(new UdpListener(
        std::move(std::get<std::unique_ptr<net::BatchReceiver>>(opened)), std::move(receive)));
}

UdpListener::UdpListener(std::unique_ptr<net::BatchReceiver> receiver, Receive receive)
    : _receiver(std::move(receiver)),
      _receive(std::move(receive)),
      _notifier(new QSocketNotifier(_receiver->fd(), QSocketNotifier::Read, this)) {
    connect(_notifier, &QSocketNotifier::activated, this,
            [this] { _receiver->read(read_limit, _receive); });
}

UdpListener::~UdpListener() { delete _notifier; }

void UdpListener::drain() { _receiver->read(std::numeric_limits<std::size_t>::max(), _receive); }

}  // namespace tools
