#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "net/BatchReceiver.h"
#include "net/Endpoint.h"

class QSocketNotifier;

namespace tools {

// A net::BatchReceiver read from the Qt event loop: when its socket becomes readable, the
// datagrams waiting go to the callback, each valid only during the call. Used from the thread
// that made it, which runs its event loop.
class UdpListener : public QObject {
    Q_OBJECT
public:
    using Arrival = net::Arrival;
    using Receive = net::BatchReceiver::Receive;

    // A listener bound to `endpoint`, or why there is none. A multicast address is joined as
    // a group on the interface with address `interface` (0: the one the system routes the
    // group to).
    static std::variant<std::unique_ptr<UdpListener>, std::string> open(
        net::Endpoint endpoint, Receive receive, std::uint32_t interface = 0);
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;
    ~UdpListener() override;

    // Hands every datagram waiting in the socket to the callback now.
    void drain();

    net::Endpoint endpoint() const { return _receiver->endpoint(); }

private:
    UdpListener(std::unique_ptr<net::BatchReceiver> receiver, Receive receive);

    std::unique_ptr<net::BatchReceiver> _receiver;
    Receive _receive;
    QSocketNotifier* _notifier;
};

}  // namespace tools
