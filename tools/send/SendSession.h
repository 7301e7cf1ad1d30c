#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SendOptions.h"
#include "core/DataSimulator.h"
#include "core/TrackingFrame.h"
#include "sender/Sender.h"

// The window's sending without the window: the live frame and its limits, one simulator
// moving the chosen channels, and one enabled sender per destination, all running from
// construction until `stop`.
class SendSession {
public:
    explicit SendSession(const SendOptions& options);
    SendSession(const SendSession&) = delete;
    SendSession& operator=(const SendSession&) = delete;

    // Stops the senders in the order given, then the simulator, as the window does.
    void stop();

    std::uint64_t counter() const { return _frame.counter; }

    struct DestinationCount {
        std::string destination;
        std::uint64_t sent;
    };
    std::vector<DestinationCount> sent_per_destination() const;

private:
    // Destroyed from the bottom up: the senders, then the simulator, then the frames.
    TrackingFrame _frame;
    TrackingFrame _limit_min;
    TrackingFrame _limit_max;
    std::unique_ptr<DataSimulator> _simulator;
    std::vector<std::string> _destinations;
    std::vector<std::unique_ptr<Sender>> _senders;
};
