// OpenTrackIO's sample payload in JSON: see OpenTrackIoSample.h for what is checked.
#include "OpenTrackIoSample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::check_decoded(input, wire::opentrackio::Encoding::json);
    fuzz::check_built(input, wire::opentrackio::Encoding::json);
    return 0;
}
