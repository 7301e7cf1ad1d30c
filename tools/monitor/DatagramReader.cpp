#include "DatagramReader.h"

#include "wire/freed/Message.h"
#include "wire/text/Decoder.h"

DatagramReader::DatagramReader(std::optional<wire::Format> forced) : _forced(forced) {}

DatagramReader::Read DatagramReader::read(std::string_view datagram) {
    const wire::Format format = _forced.value_or(wire::detect_format(datagram));
    switch (format) {
        case wire::Format::freed:
            return {format, freed::decode(datagram)};
        case wire::Format::opentrackio:
        case wire::Format::text:
            break;
    }
    return {format, text_format::decode(datagram)};
}
