#include "SendSession.h"

SendSession::SendSession(const SendOptions& options) {
    set_default_limits(_limit_min, _limit_max);
    for (const ChannelMotion& motion : options.motions) {
        _limit_min.*channels[motion.channel].field = motion.lo;
        _limit_max.*channels[motion.channel].field = motion.hi;
    }
    _simulator = std::make_unique<DataSimulator>(_frame, _limit_min, _limit_max);
    for (const ChannelMotion& motion : options.motions) {
        _simulator->set_channel_enabled(motion.channel, true);
    }
    for (const Endpoint& destination : options.destinations) {
        _destinations.push_back(destination.text());
        _senders.push_back(std::make_unique<Sender>(_frame, destination.host, destination.port));
        _senders.back()->set_enabled(true);
    }
}

void SendSession::stop() {
    for (auto& sender : _senders) {
        sender->stop();
    }
    _simulator->stop();
}

std::vector<SendSession::DestinationCount> SendSession::sent_per_destination() const {
    std::vector<DestinationCount> counts;
    for (std::size_t i = 0; i < _senders.size(); ++i) {
        counts.push_back({_destinations[i], _senders[i]->sent_messages()});
    }
    return counts;
}
