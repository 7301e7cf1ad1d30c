/*
 * Maps a format to what handles it: the encoder to build, the inverse mapping that reads a
 * sample's channels back, and the filler for a channel without a value. In both switches the text
 * case breaks out to the return below, which also gives the functions a result on every path.
 */
#include "wire/Encoders.h"

#include <limits>

#include "wire/freed/FreedStream.h"
#include "wire/opentrackio/Pitfalls.h"
#include "wire/opentrackio/Sample.h"
#include "wire/text/TextStream.h"

namespace wire {

std::unique_ptr<StreamEncoder> make_encoder(const EncoderSettings& settings) {
    switch (settings.format) {
        case Format::freed:
            return std::make_unique<freed::FreedStream>(
                settings.camera_id, settings.freed, settings.edges,
                settings.freed_pitfalls ? opentrackio::pitfall_samples(settings.opentrackio.rate)
                                        : 0);
        case Format::opentrackio:
            return std::make_unique<opentrackio::OpenTrackIoStream>(settings.opentrackio);
        case Format::text:
            break;
    }
    return std::make_unique<text::TextStream>();
}

ChannelValues channel_values(Format from, const Observation& sample,
                             const EncoderSettings& settings) {
    switch (from) {
        case Format::freed:
            return freed::channel_values(sample, settings.freed);
        case Format::opentrackio:
            return opentrackio::channel_values(sample, settings.opentrackio.foclen_limits,
                                               settings.opentrackio.focdist_limits);
        case Format::text:
            break;
    }
    return sample.values;
}

double absent_value(Format format) {
    // NaN compares unequal even to itself, so a caller has to look for this value with std::isnan
    // and not with ==.
    return format == Format::opentrackio ? std::numeric_limits<double>::quiet_NaN() : 0.0;
}

}  // namespace wire
