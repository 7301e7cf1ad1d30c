#include "engine/Outgoing.h"

namespace engine {

std::string SentDatagram::fault_text() const {
    std::string text = second_copy ? "duplicate" : fault.text();
    if (never_sent) {
        text += "; never sent: the run ended first";
    }
    return text;
}

}  // namespace engine
