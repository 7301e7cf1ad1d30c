/*
 * Turns the figures of one stream into text for the reports: a JSON object, the same object as one
 * line, or a block of lines for a terminal. Each form starts from a SourceKey, which says whose
 * figures they are, and a SourceReport, which holds them, and small helpers each build one part.
 * The JSON and the block share the helpers that decide something, such as whole_reading() and
 * declared_rate(), so that both say the same of a stream. A figure that is absent becomes null or
 * a missing key in JSON, and "-" or no text at all in the block. Nothing is kept between calls, so
 * they may come in any order.
 */
#include "Reports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Json.h"
#include "wire/text/NumberText.h"

namespace tools::monitor {

namespace {

// The text is cut at 63 characters, since snprintf never writes past the buffer: a double near
// 1e300 would need some 300 digits in this notation.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The window's fixed-point text, unless that would run to many digits.
std::string display_value(double value) {
    // The limit itself already takes the other form: 9999999.0 goes to fixed_text(), 1e7 and -2e7
    // go to number_text(). NaN and the infinities fail isfinite() and go to fixed_text().
    constexpr double widest_fixed = 1e7;
    return std::isfinite(value) && std::fabs(value) >= widest_fixed ? wire::text::number_text(value)
                                                                    : wire::text::fixed_text(value);
}

// A measured rate to a millionth of a hertz, well below 1 ppm of any nominal rate.
tools::Json json_rate(double hertz) { return tools::json_number(std::round(hertz * 1e6) / 1e6); }

// The fraction goes out beside the text because a rate such as 24000/1001 has no exact decimal
// form. The key is "den" here but "denom" in declared_rate, so a reader of the JSON has to tell
// the two apart.
tools::Json json_nominal_rate(core::Rate nominal) {
    return tools::Json{{"text", nominal.text()}, {"num", nominal.num}, {"den", nominal.den}};
}

// `make` runs only when there is a value, so the callbacks passed in need no check of their own.
// It takes the value itself, not the optional.
template <typename T, typename Make>
tools::Json json_or_null(const std::optional<T>& value, Make make) {
    return value ? make(*value) : tools::Json(nullptr);
}

}  // namespace

// Has three outcomes: "rate -" before any rate is measured, the measured rate alone when it
// matches no nominal one, and otherwise the nominal rate with the drift from it. The measured
// hertz are not shown in the last case, as rate and drift together give them.
std::string rate_line(const std::optional<RateSummary>& rate) {
    if (!rate) {
        return "rate -";
    }
    if (!rate->nominal) {
        return "rate unmatched " + fixed(rate->measured_hz, 4) + "/s";
    }
    // To a tenth, and a drift that rounds to nothing as +0.0, whichever side of it it lies.
    const double tenths = std::round(rate->nominal->drift_ppm * 10.0);
    char drift[32];
    // A drift of -0.04 becomes -0.4 tenths and rounds to -0.0, which compares equal to 0.0, so the
    // literal 0.0 is printed as "+0.0"; without the test it would read "-0.0". A drift of 3.14
    // becomes 31 tenths and prints "+3.1".
    std::snprintf(drift, sizeof drift, "%+.1f", tenths == 0.0 ? 0.0 : tenths / 10.0);
    return "rate " + rate->nominal->rate.text() + "  drift " + drift + " ppm";
}

namespace {

// What is not known of the stream is left out here, not written as null as in most of the report.
// Starting from object() makes a stream with nothing known give {} and not null. Version and
// encoding come from the report, the rest from the key.
tools::Json json_identity(const SourceKey& key, const SourceReport& report) {
    tools::Json identity = tools::Json::object();
    if (key.format) {
        identity["format"] = key.format_text();
    }
    // Tests whether there is a number, not its value: a camera numbered 0 is still written. The
    // same holds for the source number below.
    if (key.identity.camera) {
        identity["camera"] = *key.identity.camera;
    }
    if (key.identity.source_number) {
        identity["source_number"] = *key.identity.source_number;
    }
    if (!key.identity.source_id.empty()) {
        identity["source_id"] = key.identity.source_id;
    }
    if (!report.protocol_version.empty()) {
        identity["protocol_version"] = report.protocol_version;
    }
    if (!report.encoding.empty()) {
        identity["encoding"] = report.encoding;
    }
    return identity;
}

// `incomplete_samples` comes in separately because the report counts it outside the sequence
// figures. It is written as a reason beside "lost", which is neither raised nor lowered by it.
tools::Json json_sequence(const SequenceFigures& sequence, std::uint64_t incomplete_samples) {
    tools::Json json{
        {"last", json_or_null(sequence.last, [](std::uint64_t last) { return tools::Json(last); })},
        {"repeats", sequence.repeats},
        {"reordered", sequence.reordered},
        {"lost", sequence.lost},
        {"pending", sequence.pending},
        {"backwards_jumps", sequence.backwards_jumps},
        {"counts_samples", sequence.counts_samples()}};
    // Set to an object first, so that a stream with no known reason gives {} and readers can look
    // up a reason without a null check.
    json["lost_by_reason"] = tools::Json::object();
    if (incomplete_samples > 0) {
        json["lost_by_reason"]["incomplete_sample"] = incomplete_samples;
    }
    return json;
}

// The silences keep the order the figures hold them in, and a stream without any gives an empty
// array, not null.
tools::Json json_estimated_loss(const EstimatedLoss& loss) {
    tools::Json recent = tools::Json::array();
    for (const double silence : loss.recent_silences_ms) {
        recent.push_back(tools::json_rounded(silence));
    }
    return tools::Json{{"lost", loss.lost},
                       {"duplicated", loss.duplicated},
                       {"silences", loss.silences},
                       {"longest_silence_ms", tools::json_rounded(loss.longest_silence_ms)},
                       {"recent_silences_ms", recent}};
}

// A phase to the nanosecond (in ms) or to a millionth of a frame: the figures are exact, and
// the rounding only drops the double's tail.
tools::Json to_the_millionth(double value) { return std::round(value * 1e6) / 1e6 + 0.0; }

// The + 0.0 in to_the_millionth() matters for values just below zero: -0.0000002 rounds to -0.0,
// and adding 0.0 makes it a plain 0.0, so no "-0.0" reaches the JSON.
tools::Json json_spread(const FramePhaseReport::Spread& spread) {
    return tools::Json{{"p1", to_the_millionth(spread.p1)},
                       {"p50", to_the_millionth(spread.p50)},
                       {"p99", to_the_millionth(spread.p99)},
                       {"min", to_the_millionth(spread.min)},
                       {"max", to_the_millionth(spread.max)}};
}

// The spreads are null when there is none to give, while the histogram and the counts are written
// regardless, so a reader should test "phase" and "phase_ms" each on its own.
tools::Json json_frame_phase(const FramePhaseReport& phase) {
    tools::Json histogram = tools::Json::array();
    // One entry per bin, empty bins included, so the position in the array is the number of the
    // bin.
    for (const std::uint64_t count : phase.histogram) {
        histogram.push_back(count);
    }
    return tools::Json{{"frame_rate", json_nominal_rate(phase.frame_rate)},
                       {"frame_ms", to_the_millionth(phase.frame_ms)},
                       {"receiver_delay_ms", to_the_millionth(phase.receiver_delay_ms)},
                       {"samples", phase.samples},
                       {"phase_samples", phase.phase_samples},
                       {"phase", json_or_null(phase.phase, json_spread)},
                       {"phase_ms", json_or_null(phase.phase_ms, json_spread)},
                       {"histogram", std::move(histogram)},
                       {"frames", phase.frames},
                       {"frames_without_sample", phase.frames_without_sample},
                       {"frames_with_two_or_more", phase.frames_with_two_or_more},
                       {"receiver_reads", phase.receiver_reads},
                       {"receiver_repeats", phase.receiver_repeats},
                       {"receiver_skipped", phase.receiver_skipped}};
}

// "  frame phase ms p1 0.512  p50 4.170  p99 16.100  min 0.500  max 16.200 of 16.683  frames
// without a sample 3, with two or more 3  receiver 2.000 ms before the tick repeats 3 skipped
// 3" ("receiver at the tick" without --receiver-delay).
std::string frame_phase_line(const FramePhaseReport& phase) {
    std::string line = "  frame phase ms ";
    // Only the spread depends on this test. The frame length and the counts after it are printed
    // either way, as in "frame phase ms - of 16.683".
    if (phase.phase_ms) {
        const FramePhaseReport::Spread& ms = *phase.phase_ms;
        line += "p1 " + fixed(ms.p1, 3) + "  p50 " + fixed(ms.p50, 3) + "  p99 " +
                fixed(ms.p99, 3) + "  min " + fixed(ms.min, 3) + "  max " + fixed(ms.max, 3);
    } else {
        line += "-";
    }
    return line + " of " + fixed(phase.frame_ms, 3) + "  frames without a sample " +
           std::to_string(phase.frames_without_sample) + ", with two or more " +
           std::to_string(phase.frames_with_two_or_more) + "  receiver " +
           (phase.receiver_delay_ms > 0.0 ? fixed(phase.receiver_delay_ms, 3) + " ms before"
                                          : std::string("at")) +
           " the tick repeats " + std::to_string(phase.receiver_repeats) + " skipped " +
           std::to_string(phase.receiver_skipped) + "\n";
}

// An encoder reading as the whole number it is, where it is one (FreeD's raw counts).
std::optional<std::int64_t> whole_reading(double value) {
    // The first test also turns NaN away, as it is unequal to itself; the infinities equal their
    // own trunc() and are stopped by the second. What passes fits an int64 with room to spare, so
    // the cast is well defined: 32768.0 gives 32768, and 0.25 gives nothing.
    constexpr double exact_below = 9e15;  // every whole double below 2^53 is exact
    if (value != std::trunc(value) || std::fabs(value) >= exact_below) {
        return std::nullopt;
    }
    return std::int64_t(value);
}

// A whole reading is written as a JSON integer, 32768 and not 32768.0, so a raw count looks the
// same here as in the table. A reading that is absent is null.
tools::Json json_reading(const std::optional<double>& value) {
    return json_or_null(value, [](double v) {
        const std::optional<std::int64_t> whole = whole_reading(v);
        return whole ? tools::Json(*whole) : tools::json_number(v);
    });
}

// A line's text cut to what a terminal shows, its end marked.
std::string shortened(const std::string& text) {
    // The limit includes the three dots: a text of 120 bytes stays whole, one of 121 keeps its
    // first 117 and gets "...", which makes 120 again.
    constexpr std::size_t widest = 120;
    return text.size() <= widest ? text : text.substr(0, widest - 3) + "...";
}

// The table's counterpart of json_reading(). Both go through whole_reading(), so a reading is
// whole in both or in neither.
std::string reading_text(const std::optional<double>& value) {
    if (!value) {
        return "-";
    }
    const std::optional<std::int64_t> whole = whole_reading(*value);
    return whole ? std::to_string(*whole) : wire::text::number_text(*value);
}

// Seconds to the millisecond, an offset that rounds to nothing as 0 whichever side it lies.
double to_the_millisecond(double seconds) { return std::round(seconds * 1000.0) / 1000.0 + 0.0; }

// "sampleTimestamp - receive time (UTC) +37.000 s: TAI, as PTP counts (TAI-UTC is 37 s
// today)", so that a timestamp on the wrong timescale shows at once.
std::string timestamp_line(const TimestampOffset& offset) {
    char median[32];
    // Rounded before it is formatted, or a median of -0.0004 s would print "-0.000": it rounds to
    // -0.0, to_the_millisecond() adds 0.0, and the sign then comes out as "+0.000".
    std::snprintf(median, sizeof median, "%+.3f", to_the_millisecond(offset.median_s));
    std::string line = "  sampleTimestamp - receive time (UTC) " + std::string(median) + " s";
    const std::string_view timescale = offset.timescale();
    if (timescale == "tai") {
        line += ": TAI, as PTP counts";
    } else if (timescale == "utc") {
        line += ": UTC, not PTP's TAI";
    } else if (offset.tai_minus_utc_s) {
        // Said only when TAI-UTC is known. Without it an offset that fits nothing could still be
        // TAI, so the line gives no judgement and ends in "not known here".
        line += ": neither UTC nor TAI";
    }
    return line + " (TAI-UTC is " +
           (offset.tai_minus_utc_s ? std::to_string(*offset.tai_minus_utc_s) + " s today"
                                   : std::string("not known here")) +
           ")\n";
}

// "  timecode checked 3000  skipped 1  repeated 0  disagreeing 0", then a line for the first
// example of each fault that came.
std::string timecode_lines(const TimecodeFigures& figures) {
    std::string lines = "  timecode checked " + std::to_string(figures.checked) + "  skipped " +
                        std::to_string(figures.skipped) + "  repeated " +
                        std::to_string(figures.repeated) + "  disagreeing " +
                        std::to_string(figures.disagreeing) + "\n";
    // The pairs hold pointers, so the examples are not copied. std::pair turns each literal into a
    // const char*, which gives the pairs one type although the names differ in length; the list
    // would not compile otherwise.
    for (const auto& [name, example] : {std::pair{"skipped", &figures.first_skipped},
                                        std::pair{"repeated", &figures.first_repeated},
                                        std::pair{"disagreeing", &figures.first_disagreeing}}) {
        if (!example->empty()) {
            lines += "    first " + std::string(name) + ": " + *example + "\n";
        }
    }
    return lines;
}

// An example is empty text until there is one, and becomes null here so that readers need not
// treat "" as a special case.
tools::Json json_timecode(const TimecodeFigures& figures) {
    const auto example = [](const std::string& text) {
        return text.empty() ? tools::Json(nullptr) : tools::Json(text);
    };
    return tools::Json{{"checked", figures.checked},
                       {"skipped", figures.skipped},
                       {"repeated", figures.repeated},
                       {"disagreeing", figures.disagreeing},
                       {"first_skipped", example(figures.first_skipped)},
                       {"first_repeated", example(figures.first_repeated)},
                       {"first_disagreeing", example(figures.first_disagreeing)}};
}

// The rate the latest sample declares (OpenTrackIO's timing.sampleRate), and how far the
// measured rate runs from it.
struct DeclaredRate {
    std::uint64_t num;
    std::uint64_t denom;
    // None while the stream has no measured rate; positive when samples come faster than declared.
    std::optional<double> drift_ppm;
};

// Both outputs use this, so they agree on the drift. Gives nothing when the latest sample has no
// details, no timing or no sample rate.
std::optional<DeclaredRate> declared_rate(const SourceReport& report) {
    if (!report.latest_details) {
        return std::nullopt;
    }
    const tools::Json& details = *report.latest_details;
    const auto timing = details.find("timing");
    // The order of the tests matters: `timing` may be dereferenced only once it is known not to be
    // the end.
    if (timing == details.end() || !timing->contains("sampleRate")) {
        return std::nullopt;
    }
    const tools::Json& rate = (*timing)["sampleRate"];
    // Relies on num and denom being there: operator[] on a const JSON object does not check for a
    // missing key. Whoever fills latest_details has to keep to that.
    DeclaredRate declared{rate["num"].get<std::uint64_t>(), rate["denom"].get<std::uint64_t>(),
                          std::nullopt};
    if (report.rate) {
        // Declared 25/1 and measured 25.00005 Hz give a ratio of 1.000002, so a drift of +2 ppm.
        // This is against the sample's own claim; the drift in rate_line() is against the matched
        // nominal rate.
        const double hz = double(declared.num) / double(declared.denom);
        declared.drift_ppm = (report.rate->measured_hz / hz - 1.0) * 1e6;
    }
    return declared;
}

// "02:03:04:05 at 24000/1001, drop frame"
std::string timecode_text(const tools::Json& timecode) {
    // %02u pads to two digits but does not cut, so a frame number of 100 or more is shown whole.
    // The four parts and frameRate must be present; subFrame and dropFrame may be missing.
    char text[64];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", timecode["hours"].get<unsigned>(),
                  timecode["minutes"].get<unsigned>(), timecode["seconds"].get<unsigned>(),
                  timecode["frames"].get<unsigned>());
    std::string line = text;
    // A subframe of 0 is treated like none, which keeps the common timecode short.
    if (const auto sub = timecode.find("subFrame");
        sub != timecode.end() && sub->get<std::uint64_t>() != 0) {
        line += " subframe " + std::to_string(sub->get<std::uint64_t>());
    }
    const tools::Json& rate = timecode["frameRate"];
    line += " at " + std::to_string(rate["num"].get<std::uint64_t>()) + "/" +
            std::to_string(rate["denom"].get<std::uint64_t>());
    if (timecode.value("dropFrame", false)) {
        line += ", drop frame";
    }
    return line;
}

// The lines of what the latest sample says of the camera's place and its timing, beyond the
// channels: "  pose (through Crane base > Crane arm > Camera) x 1.2 ...", "  timing internal,
// timecode ..., declared rate 24000/1001 (measured +3.1 ppm from it), recorded 1700000000.5 s".
std::string details_lines(const SourceReport& report) {
    // Pose and timing are independent: a sample with only one of them gives only that line, and
    // one with neither gives empty text, which table_block() can append as it is.
    if (!report.latest_details) {
        return {};
    }
    const tools::Json& details = *report.latest_details;
    std::string lines;
    if (const auto pose = details.find("pose"); pose != details.end()) {
        lines += "  pose (through " + (*pose)["through"].get<std::string>() + ")";
        // The list fixes the order on the line, whatever order the JSON object holds. Each of
        // these keys must be there once there is a pose.
        for (const char* key : {"x", "y", "z", "pan", "tilt", "roll"}) {
            lines +=
                std::string(" ") + key + " " + wire::text::number_text((*pose)[key].get<double>());
        }
        lines += "\n";
    }
    const auto timing = details.find("timing");
    if (timing == details.end()) {
        return lines;
    }
    std::string parts;
    // Puts the comma before each part but the first, so that parts the sample lacks leave no stray
    // commas behind.
    const auto add = [&parts](const std::string& part) {
        parts += (parts.empty() ? "" : ", ") + part;
    };
    if (const auto mode = timing->find("mode"); mode != timing->end()) {
        add(mode->get<std::string>());
    }
    if (const auto timecode = timing->find("timecode"); timecode != timing->end()) {
        add("timecode " + timecode_text(*timecode));
    }
    if (const std::optional<DeclaredRate> declared = declared_rate(report)) {
        std::string part = "declared rate " + std::to_string(declared->num) + "/" +
                           std::to_string(declared->denom);
        if (declared->drift_ppm) {
            char drift[48];
            std::snprintf(drift, sizeof drift, " (measured %+.1f ppm from it)",
                          *declared->drift_ppm);
            part += drift;
        }
        add(part);
    }
    if (const auto recorded = timing->find("recordedTimestamp"); recorded != timing->end()) {
        char text[64];
        // The nine digits are needed because the nanoseconds follow a decimal point: 5 ns must
        // read ".000000005", and unpadded it would read ".5", half a second. The cast makes the
        // argument match %llu on platforms where uint64_t is another type.
        std::snprintf(text, sizeof text, "recorded %llu.%09u s",
                      static_cast<unsigned long long>((*recorded)["seconds"].get<std::uint64_t>()),
                      (*recorded)["nanoseconds"].get<std::uint32_t>());
        add(text);
    }
    // A timing object with none of these parts adds no line, rather than a bare "timing".
    return parts.empty() ? lines : lines + "  timing " + parts + "\n";
}

}  // namespace

std::string report_json_line(double time, const SourceKey& key, const SourceReport& report) {
    return tools::json_line(report_json(time, key, report));
}

// Which keys appear depends on the stream: the constants only for the text format, the timestamp,
// timecode and detail keys only for OpenTrackIO, and frame_phase only when it was measured. The
// others are there for each stream, null when there is no figure, so a missing key means "does not
// apply" and null means "nothing to tell". A new key should keep to this.
tools::Json report_json(double time, const SourceKey& key, const SourceReport& report) {
    tools::Json by_reason = tools::Json::object();
    for (const auto& [reason, count] : report.malformed_by_reason) {
        by_reason[std::string(reason)] = count;
    }
    tools::Json malformed{{"count", report.malformed}, {"by_reason", by_reason}};
    // Reason and detail come from the same fault, so they are null together and never describe two
    // different datagrams.
    malformed["last_reason"] = json_or_null(report.last_malformed, [](const wire::Fault& fault) {
        return tools::Json(std::string(fault.reason));
    });
    malformed["last_detail"] = json_or_null(
        report.last_malformed, [](const wire::Fault& fault) { return tools::Json(fault.detail); });

    tools::Json json;
    json["type"] = "source";
    json["time"] = tools::json_rounded(time);
    json["listen"] = key.listen.text();
    json["source"] = key.source_text();
    json["identity"] = json_identity(key, report);
    json["samples_per_s"] = report.samples_per_second;
    json["samples_total"] = report.samples_total;
    if (key.format == wire::Format::text) {
        json["constants_per_s"] = report.constants_per_second;
        json["constants_total"] = report.constants_total;
    }
    tools::Json by_kind = tools::Json::object();
    for (const auto& [kind, count] : report.datagrams_by_kind()) {
        by_kind[kind] = count;
    }
    json["datagrams"] = {{"total", report.datagrams}, {"by_kind", by_kind}};
    if (key.format == wire::Format::opentrackio) {
        json["segments_per_sample"] = json_or_null(
            report.segments_per_sample(), [](double mean) { return tools::json_rounded(mean); });
        const std::optional<TimestampOffset>& offset = report.timestamp_offset;
        json["timestamp_offset_s"] = json_or_null(offset, [](const TimestampOffset& o) {
            return tools::json_number(to_the_millisecond(o.median_s));
        });
        // The timescale is null in two cases: when there is no offset, and when the offset's
        // timescale() returns empty text. timestamp_offset_s tells them apart.
        const std::string_view timescale = offset ? offset->timescale() : std::string_view();
        json["timestamp_timescale"] =
            timescale.empty() ? tools::Json(nullptr) : tools::Json(std::string(timescale));
        json["tai_minus_utc_s"] = json_or_null(offset ? offset->tai_minus_utc_s : std::nullopt,
                                               [](std::int64_t s) { return tools::Json(s); });
        json["timecode"] = json_or_null(report.timecode, json_timecode);
        // What the latest sample says beyond the channels, as objects (null where it says
        // nothing), and the rate it declares against the one measured.
        for (const char* name : {"transforms", "pose", "lens", "synchronization", "timing"}) {
            const tools::Json* details = report.latest_details.get();
            // Without details the iterator is a placeholder that belongs to no object. It must not
            // be compared with an end, which is why the next line tests `details` first.
            const auto found = details ? details->find(name) : tools::Json::const_iterator();
            json[name] = details && found != details->end() ? *found : tools::Json(nullptr);
        }
        // The declared rate can stand before any rate is measured; then only measured_drift_ppm is
        // null.
        json["declared_rate"] =
            json_or_null(declared_rate(report), [](const DeclaredRate& declared) {
                return tools::Json{
                    {"num", declared.num},
                    {"denom", declared.denom},
                    {"measured_drift_ppm", json_or_null(declared.drift_ppm, [](double ppm) {
                         return tools::json_rounded(ppm);
                     })}};
            });
    }
    // A rate that matches no nominal one keeps measured_hz, with nominal and drift_ppm both null,
    // as both come from the same match.
    json["rate"] = json_or_null(report.rate, [](const RateSummary& rate) {
        return tools::Json{
            {"measured_hz", json_rate(rate.measured_hz)},
            {"nominal", json_or_null(rate.nominal,
                                     [](const RateSummary::Match& match) {
                                         return json_nominal_rate(match.rate);
                                     })},
            {"drift_ppm", json_or_null(rate.nominal, [](const RateSummary::Match& match) {
                 return tools::json_rounded(match.drift_ppm);
             })}};
    });
    json["interval_ms"] = json_or_null(report.intervals, [](const IntervalSummary& intervals) {
        return tools::Json{{"median", tools::json_rounded(intervals.median_ms)},
                           {"p99", tools::json_rounded(intervals.p99_ms)},
                           {"max", tools::json_rounded(intervals.max_ms)}};
    });
    json["jitter_ms"] = json_or_null(report.jitter, [](const JitterSummary& jitter) {
        return tools::Json{{"p50", tools::json_rounded(jitter.p50_ms)},
                           {"p95", tools::json_rounded(jitter.p95_ms)},
                           {"p99", tools::json_rounded(jitter.p99_ms)},
                           {"max", tools::json_rounded(jitter.max_ms)}};
    });
    json["longest_silence_ms"] = json_or_null(
        report.longest_silence_ms, [](double silence) { return tools::json_rounded(silence); });
    // The report is captured for its incomplete_samples, so these are written only for a stream
    // that has a sequence.
    json["sequence"] = json_or_null(report.sequence, [&report](const SequenceFigures& sequence) {
        return json_sequence(sequence, report.incomplete_samples);
    });
    json["lost_estimated"] = json_or_null(report.lost_estimated, json_estimated_loss);
    json["malformed"] = malformed;
    json["values"] = json_or_null(report.latest_values, [](const wire::ChannelValues& latest) {
        // Names and values are paired by index, so core::channels and ChannelValues must keep the
        // same order. Each channel gets a key, null where no value is known, so the set of keys
        // does not change from report to report.
        tools::Json values;
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            values[std::string(core::channels[i].name)] =
                json_or_null(latest[i], [](double value) { return tools::json_number(value); });
        }
        return values;
    });
    json["encoders"] = json_or_null(report.latest_encoders, [](const wire::LensEncoders& encoders) {
        return tools::Json{{"zoom", json_reading(encoders.zoom)},
                           {"focus", json_reading(encoders.focus)},
                           {"iris", json_reading(encoders.iris)}};
    });
    json["user_bits"] =
        json_or_null(report.latest_user_bits, [](std::uint16_t bits) { return tools::Json(bits); });
    if (report.frame_phase) {
        json["frame_phase"] = json_frame_phase(*report.frame_phase);
    }
    return json;
}

// Each part added ends its own line, so the block ends in a newline and blocks can be written one
// after another. Its height is not fixed: many lines appear only when their figures exist, so a
// caller that redraws in place has to count the lines each time.
std::string table_block(const SourceKey& key, const SourceReport& report) {
    std::string block = key.title();
    // For the text format, the title stands alone even if the report has a version or an encoding;
    // json_identity() writes them for any format.
    if (key.format != wire::Format::text) {
        for (const std::string_view detail : {report.protocol_version, report.encoding}) {
            if (!detail.empty()) {
                block += " " + std::string(detail);
            }
        }
    }
    block += "\n";
    block += "  samples/s " + std::to_string(report.samples_per_second) + "  samples " +
             std::to_string(report.samples_total);
    if (key.format == wire::Format::text) {
        block += "  constants/s " + std::to_string(report.constants_per_second);
    }
    block += "  datagrams " + std::to_string(report.datagrams);
    if (key.format == wire::Format::opentrackio) {
        if (const std::optional<double> segments = report.segments_per_sample()) {
            block += "  segments/sample " + fixed(*segments, 2);
        }
    }
    block += "\n";
    if (report.timestamp_offset) {
        block += timestamp_line(*report.timestamp_offset);
    }
    if (report.timecode) {
        block += timecode_lines(*report.timecode);
    }
    block += "  interval ms ";
    // The longest silence shares the fate of the intervals: without them the line is just "-".
    // With them, a missing silence reads 0.0 here, where the JSON has null.
    if (report.intervals) {
        block += "median " + fixed(report.intervals->median_ms, 1) + "  p99 " +
                 fixed(report.intervals->p99_ms, 1) + "  max " +
                 fixed(report.intervals->max_ms, 1) + "  longest silence " +
                 fixed(report.longest_silence_ms.value_or(0.0), 1);
    } else {
        block += "-";
    }
    block += "\n  " + rate_line(report.rate) + "  jitter ms ";
    if (report.jitter) {
        block += "p50 " + fixed(report.jitter->p50_ms, 2) + "  p95 " +
                 fixed(report.jitter->p95_ms, 2) + "  p99 " + fixed(report.jitter->p99_ms, 2) +
                 "  max " + fixed(report.jitter->max_ms, 2);
    } else {
        block += "-";
    }
    block += "\n";
    if (report.frame_phase) {
        block += frame_phase_line(*report.frame_phase);
    }
    if (const auto& sequence = report.sequence) {
        // With 4 lost, 1 of them for an incomplete sample, and 2 pending, this reads "lost 4 (1
        // incomplete_sample) + 2 pending". Pending numbers are kept apart because they may still
        // arrive; once the stream has ended they count as lost.
        block += "  sequence " +
                 (sequence->last ? std::to_string(*sequence->last) : std::string("-")) +
                 "  repeats " + std::to_string(sequence->repeats) + "  reordered " +
                 std::to_string(sequence->reordered) + "  lost " + std::to_string(sequence->lost);
        if (report.incomplete_samples > 0) {
            block += " (" + std::to_string(report.incomplete_samples) + " incomplete_sample)";
        }
        if (sequence->pending > 0) {
            block += " + " + std::to_string(sequence->pending) + " pending";
        }
        if (sequence->late > 0) {
            block += "  late " + std::to_string(sequence->late);
        }
        block += "  backwards jumps " + std::to_string(sequence->backwards_jumps) + "\n";
    }
    if (const auto& estimated = report.lost_estimated) {
        block += "  lost (estimated) " + std::to_string(estimated->lost) + " in " +
                 std::to_string(estimated->silences) + " silences, longest " +
                 fixed(estimated->longest_silence_ms, 1) + " ms  duplicated " +
                 std::to_string(estimated->duplicated) + "\n";
    }
    block += "  malformed " + std::to_string(report.malformed);
    if (report.last_malformed) {
        block += "  last: " + std::string(report.last_malformed->reason) + ": " +
                 report.last_malformed->detail;
    }
    block += "\n";
    if (report.latest_values) {
        constexpr std::size_t per_line = 4;
        for (std::size_t i = 0; i < core::channel_count; ++i) {
            std::string name(core::channels[i].name);
            // Pads short names to eight characters so the columns line up. The max() is there
            // because resize() to a plain 8 would cut a longer name.
            name.resize(std::max<std::size_t>(name.size(), 8), ' ');
            const std::optional<double> value = (*report.latest_values)[i];
            block += "  " + name + (value ? display_value(*value) : "         -");
            // Breaks after each fourth channel and after the last: ten channels would give rows of
            // 4, 4 and 2. When the last channel is also a fourth one, both tests hold at once and
            // there is still just one newline.
            if (i % per_line == per_line - 1 || i + 1 == core::channel_count) {
                block += "\n";
            }
        }
    }
    if (report.latest_encoders) {
        block += "  encoders";
        const std::pair<const char*, std::optional<double>> readings[] = {
            {"zoom", report.latest_encoders->zoom},
            {"focus", report.latest_encoders->focus},
            {"iris", report.latest_encoders->iris}};
        for (const auto& [name, value] : readings) {
            block += std::string("  ") + name + " " + reading_text(value);
        }
        block += "\n";
    }
    if (report.latest_user_bits) {
        block += "  user bits " + std::to_string(*report.latest_user_bits) + "\n";
    }
    // These texts can be long, so the table cuts them with shortened(); the JSON carries the full
    // objects instead.
    for (const auto& [name, text] :
         {std::pair{"transforms", &report.latest_transforms},
          std::pair{"lens", &report.latest_lens},
          std::pair{"synchronization", &report.latest_synchronization}}) {
        if (!text->empty()) {
            block += std::string("  ") + name + " " + shortened(*text) + "\n";
        }
    }
    return block + details_lines(report);
}

}  // namespace tools::monitor
