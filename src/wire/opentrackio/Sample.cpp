/*
 * Builds one sample's payload together with the observation a receiver should make of it, and
 * reads channel values back out of such an observation. build_sample() writes the protocol and
 * ids, then takes one of two ways: the recommended and pitfall sets are written field by field,
 * while the other sets start from a drawn document whose channel, timing and camera fields
 * DrawnSample then overwrites or removes. Both ways share a SampleWriter, which records in the
 * observation what was written and notes what was omitted or clamped. A pitfall's edit comes after
 * that and before the document is encoded as JSON or CBOR.
 */
#include "wire/opentrackio/Sample.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/EscapedText.h"
#include "wire/opentrackio/FieldDraw.h"
#include "wire/opentrackio/PitfallEdit.h"
#include "wire/opentrackio/Timecode.h"

namespace wire::opentrackio {

namespace {

using nlohmann::json;

constexpr std::string_view urn_prefix = "urn:uuid:";
constexpr std::size_t uuid_length = 36;
constexpr std::int64_t ns_per_second = 1'000'000'000;
constexpr int sensor_width_px = 1920;
constexpr int sensor_height_px = 1080;
constexpr std::string_view program_name = "tracking-data-generator";
constexpr std::string_view tracker_model = "synthetic camera tracking";

// None where either part is below 1 or over its limit, so an unknown rate of 0 gives none. Callers
// then leave the field out and note it instead of writing a fraction a receiver could not use.
std::optional<json> rational(core::Rate rate) {
    if (rate.num < 1 || rate.num > largest_rational_num || rate.den < 1 ||
        rate.den > largest_rational_den) {
        return std::nullopt;
    }
    return json{{"num", rate.num}, {"denom", rate.den}};
}

// Worked out at compile time; these index both the values given and the observation's values.
constexpr std::size_t foclen = core::channel_index("foclen");
constexpr std::size_t focdist = core::channel_index("focdist");
constexpr std::size_t k1 = core::channel_index("k1");
constexpr std::size_t k2 = core::channel_index("k2");
constexpr std::size_t cx = core::channel_index("cx");
constexpr std::size_t cy = core::channel_index("cy");
constexpr std::size_t aperture = core::channel_index("aperture");

// The camera transform's members, each a channel of its own name.
constexpr auto translation_axes = core::channels_of_kind<core::ChannelKind::position>();
// The order here is also the order in which omitted members are noted.
constexpr auto rotation_angles = core::channels_of_kind<core::ChannelKind::angle>();

// Writes fields and keeps, beside them, what a receiver reads and what was left out.
class SampleWriter {
public:
    // Keeps references only, so the values and the observation must outlive the writer.
    SampleWriter(const std::array<double, core::channel_count>& values, wire::Observation& meaning)
        : _values(values), _meaning(meaning) {}

    double value(std::size_t channel) const { return _values[channel]; }

    // Writes the channel's value under its own name if it is finite.
    void finite(json& object, std::size_t channel, const std::string& path) {
        const double v = value(channel);
        // JSON has no NaN or infinity, and the library would write null for them. The field is
        // left out instead, and the observation's value stays unset to match.
        if (!std::isfinite(v)) {
            omitted(path + "." + std::string(core::channels[channel].name));
            return;
        }
        object[std::string(core::channels[channel].name)] = v;
        _meaning.values[channel] = v;
    }

    // Carries the channel's value as it is.
    void carried(std::size_t channel) { _meaning.values[channel] = value(channel); }

    void omitted(std::string_view path) { _notes.push_back("omitted " + std::string(path)); }
    void clamped(std::string_view path) { _notes.push_back("clamped " + std::string(path)); }

    // The notes in the order they were made, such as "omitted lens.distortion, clamped
    // lens.encoders.zoom"; empty if the values went out as given.
    std::string notes() const {
        std::string text;
        for (const std::string& note : _notes) {
            text += (text.empty() ? "" : ", ") + note;
        }
        return text;
    }

    wire::Observation& meaning() { return _meaning; }

private:
    const std::array<double, core::channel_count>& _values;
    wire::Observation& _meaning;
    std::vector<std::string> _notes;
};

// A lens encoder reading: `position` clamped to 0-1, or empty for a NaN.
std::optional<double> encoder_reading(double position, std::string_view path,
                                      SampleWriter& writer) {
    // Only NaN is left out. An infinity passes on to the clamp and becomes 0 or 1 with a note.
    if (std::isnan(position)) {
        writer.omitted(path);
        return std::nullopt;
    }
    const double reading = std::clamp(position, 0.0, 1.0) + 0.0;  // + 0.0 turns -0 into 0
    // -0 compares equal to 0, so tidying its sign is not noted as a clamp; 1.2 becomes 1 and is.
    if (reading != position) {
        writer.clamped(path);
    }
    return reading;
}

// Where a value lies in its range: 60 within 10 to 110 is 0.5. Values outside give less than 0 or
// more than 1, which encoder_reading() clamps, and a NaN stays a NaN. channel_values() does the
// reverse.
double position_between(double value, core::ChannelLimits limits) {
    return (value - limits.lo) / (limits.hi - limits.lo);
}

// The context's time moved by its offset, in whole seconds and nanoseconds; none before the
// epoch, or beyond what 64 bits count.
std::optional<wire::Timestamp> sample_timestamp(const SampleContext& context) {
    std::int64_t seconds = context.utc_ns / ns_per_second;
    std::int64_t nanoseconds = context.utc_ns % ns_per_second;
    // Division rounds toward zero, so a time before the epoch leaves a negative remainder.
    // Borrowing a second mends it: -1 ns becomes -1 s and 999999999 ns.
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += ns_per_second;
    }
    // The sign is tested after the offset is added, so a time before the epoch is still written if
    // the offset brings it to 0 or later.
    if (__builtin_add_overflow(seconds, context.timestamp_offset_s, &seconds) || seconds < 0) {
        return std::nullopt;
    }
    return wire::Timestamp{std::uint64_t(seconds), std::uint32_t(nanoseconds)};
}

// The timing block of the recommended sample. The mode and sequence number are written regardless;
// the rate, timestamp and timecode each drop out on their own, with a note, when they cannot be
// formed.
json timing(const SampleContext& context, SampleWriter& writer) {
    json timing{{"mode", "internal"}, {"sequenceNumber", context.sequence}};
    if (auto rate = rational(context.rate)) {
        timing["sampleRate"] = *rate;
    } else {
        writer.omitted("timing.sampleRate");
    }
    if (const std::optional<wire::Timestamp> timestamp = sample_timestamp(context)) {
        timing["sampleTimestamp"] = {{"seconds", timestamp->seconds},
                                     {"nanoseconds", timestamp->nanoseconds}};
        // Set only along with the field, so the observation never holds a timestamp the payload
        // lacks.
        writer.meaning().timestamp = timestamp;
    } else {
        writer.omitted("timing.sampleTimestamp");
    }
    if (auto timecode = timecode_at(context.utc_ns, context.rate)) {
        json& out = timing["timecode"];
        out = {{"hours", timecode->hours},
               {"minutes", timecode->minutes},
               {"seconds", timecode->seconds},
               {"frames", timecode->frames},
               {"frameRate", {{"num", timecode->rate.num}, {"denom", timecode->rate.den}}},
               {"dropFrame", timecode->drop_frame}};
        // Present only when timecode_at() gives one.
        if (timecode->sub_frame) {
            out["subFrame"] = *timecode->sub_frame;
        }
    } else {
        writer.omitted("timing.timecode");
    }
    writer.meaning().sequence = context.sequence;
    return timing;
}

// A single transform holding the camera's pose. A value that is not finite costs just its own
// member, so the translation or rotation object may come out partly filled or empty.
json camera_transform(SampleWriter& writer) {
    json translation = json::object();
    for (const std::size_t axis : translation_axes) {
        writer.finite(translation, axis, "transforms[0].translation");
    }
    json rotation = json::object();
    for (const std::size_t angle : rotation_angles) {
        writer.finite(rotation, angle, "transforms[0].rotation");
    }
    // The library takes a braced list of pairs that each start with a string as an object, so this
    // is an array of one object. Dropping a level of braces would change the document's shape.
    return json::array({{{"id", "Camera"}, {"translation", translation}, {"rotation", rotation}}});
}

// The lens block of the recommended sample. Each part stands or falls by its own values, so one
// bad channel leaves the others in place.
json lens(const SampleContext& context, SampleWriter& writer) {
    json lens = json::object();

    const double focal_length = writer.value(foclen);
    if (std::isfinite(focal_length) && focal_length > 0.0) {
        lens["pinholeFocalLength"] = focal_length;
        writer.carried(foclen);
    } else {
        writer.omitted("lens.pinholeFocalLength");
    }
    // The channel is in millimetres and the field in metres: 2500 becomes 2.5. The check below is
    // on the result, which is the number that gets written.
    const double focus_m = writer.value(focdist) / 1000.0;
    if (std::isfinite(focus_m) && focus_m > 0.0) {
        lens["focusDistance"] = focus_m;
        // What a receiver reads back: metres times 1000, not always the value given.
        writer.meaning().values[focdist] = focus_m * 1000.0;
    } else {
        writer.omitted("lens.focusDistance");
    }

    // The offset goes out as a pair or not at all: with only one of the two finite, neither is
    // written or recorded.
    if (std::isfinite(writer.value(cx)) && std::isfinite(writer.value(cy))) {
        lens["projectionOffset"] = {{"x", writer.value(cx)}, {"y", writer.value(cy)}};
        writer.carried(cx);
        writer.carried(cy);
    } else {
        writer.omitted("lens.projectionOffset");
    }

    // The radial coefficients are k1, k2 in order: without k1 there is no place for k2.
    if (std::isfinite(writer.value(k1))) {
        // The observation follows the array: k1 alone gives one term and one value, both give two.
        json radial = json::array({writer.value(k1)});
        writer.carried(k1);
        if (std::isfinite(writer.value(k2))) {
            radial.push_back(writer.value(k2));
            writer.carried(k2);
        } else {
            writer.omitted("lens.distortion[0].radial[1]");
        }
        lens["distortion"] = json::array({{{"radial", radial}}});
    } else {
        writer.omitted("lens.distortion");
    }

    wire::LensEncoders readings;
    // Worked out from the raw channel, not from the field above. A focal length of 0 is omitted
    // there but still gives a zoom reading here, clamped to 0 if the range starts higher.
    readings.zoom = encoder_reading(position_between(focal_length, context.foclen_limits),
                                    "lens.encoders.zoom", writer);
    readings.focus =
        encoder_reading(position_between(writer.value(focdist), context.focdist_limits),
                        "lens.encoders.focus", writer);
    // The aperture channel is used as a 0 to 1 position as it stands, with no limits to scale by.
    // It reaches the receiver through this reading alone.
    readings.iris = encoder_reading(writer.value(aperture), "lens.encoders.iris", writer);
    json encoders = json::object();
    // Empty readings are skipped; encoder_reading() has already noted them.
    for (auto [key, reading] :
         {std::pair{"zoom", readings.zoom}, std::pair{"focus", readings.focus},
          std::pair{"iris", readings.iris}}) {
        if (reading) {
            encoders[key] = *reading;
        }
    }
    // The schema wants at least one reading in an encoders object.
    if (!encoders.empty()) {
        lens["encoders"] = encoders;
        writer.meaning().encoders = readings;
    }
    return lens;
}

json static_block(const SampleContext& context, SampleWriter& writer) {
    // The sensor size comes from a default tracking frame, not from the sample's channels, so it
    // is the same in each sample.
    const core::FrameSnapshot frame = core::TrackingFrame().snapshot();
    json camera{
        {"activeSensorPhysicalDimensions",
         {{"width", frame.chip_size_x}, {"height", frame.chip_size_y}}},
        {"activeSensorResolution", {{"width", sensor_width_px}, {"height", sensor_height_px}}}};
    writer.meaning().chip_size = wire::ChipSize{frame.chip_size_x, frame.chip_size_y};
    if (auto rate = rational(context.rate)) {
        camera["captureFrameRate"] = *rate;
    } else {
        writer.omitted("static.camera.captureFrameRate");
    }
    return {{"camera", camera}, {"tracker", {{"make", program_name}, {"model", tracker_model}}}};
}

// The fields of a drawn sample that carry a channel, the timing or the camera, set from the
// values and the context where the draw put them, and left out where they cannot be.
class DrawnSample {
public:
    // Holds references throughout: the document is changed in place, and it, the context and the
    // writer must outlive this object.
    DrawnSample(const SampleContext& context, SampleWriter& writer, json& document)
        : _context(context), _writer(writer), _document(document) {}

    void timing() {
        json& timing = _document["timing"];  // the sequence number is always there
        timing["sequenceNumber"] = _context.sequence;
        _writer.meaning().sequence = _context.sequence;
        // The pattern for the fields below: one the draw left out is not added and not noted, one
        // it put in gets the stream's own value, and one whose value cannot be formed is removed
        // and noted.
        if (timing.contains("sampleRate")) {
            if (auto rate = rational(_context.rate)) {
                timing["sampleRate"] = *rate;
            } else {
                drop(timing, "sampleRate", "timing.sampleRate");
            }
        }
        if (timing.contains("sampleTimestamp")) {
            if (const auto timestamp = sample_timestamp(_context)) {
                timing["sampleTimestamp"] = {{"seconds", timestamp->seconds},
                                             {"nanoseconds", timestamp->nanoseconds}};
                _writer.meaning().timestamp = timestamp;
            } else {
                drop(timing, "sampleTimestamp", "timing.sampleTimestamp");
            }
        }
        if (timing.contains("timecode")) {
            timecode(timing);
        }
        // A clock that names its PTP leader is synchronised by PTP.
        if (json* synchronization = found(timing, "synchronization");
            synchronization && synchronization->contains("ptp")) {
            (*synchronization)["source"] = "ptp";
        }
        // Late pose or lens values: how much older than the sample they are.
        const wire::TrackerState& tracker = _context.tracker;
        // The offsets are replaced whole, and only when the draw included them and the tracker has
        // both a pose and a lens offset. Otherwise the drawn numbers stay.
        json* synchronization = found(timing, "synchronization");
        if (json* offsets = synchronization ? found(*synchronization, "offsets") : nullptr;
            offsets && tracker.pose_offset_s && tracker.lens_offset_s) {
            *offsets = {{"translation", *tracker.pose_offset_s},
                        {"rotation", *tracker.pose_offset_s},
                        {"lensEncoders", *tracker.lens_offset_s}};
        }
    }

    // Whether the tracker has lost track, where the sample has a status.
    void tracker() {
        json* tracker = found(_document, "tracker");
        // Without a report from the tracker, the drawn status is left as it is.
        if (tracker && tracker->contains("status") && _context.tracker.reports_status) {
            (*tracker)["status"] = _context.tracker.lost ? "lost" : "tracking";
        }
    }

    void transforms() {
        json* transforms = found(_document, "transforms");
        // The minimal set gets one transform with empty parts whatever was drawn; camera_pose()
        // then fills in all the channels.
        if (_context.fields == FieldSet::minimal) {
            _document["transforms"] =
                json::array({{{"translation", json::object()}, {"rotation", json::object()}}});
            // The pointer must be taken again, as it is null when the draw had no transforms.
            transforms = &_document["transforms"];
        }
        if (!transforms) {
            return;
        }
        // The last transform is the camera's. For an empty array this wraps round, but the loop
        // then does not run.
        const std::size_t camera = transforms->size() - 1;
        for (std::size_t i = 0; i < transforms->size(); ++i) {
            json& transform = (*transforms)[i];
            if (_context.fields == FieldSet::all) {
                name_and_scale(transform, i, camera);
            }
            if (i == camera) {
                camera_pose(transform, "transforms[" + std::to_string(i) + "].");
            }
        }
    }

    // Follows the rules of the recommended sample's lens block, but only for the parts that were
    // drawn. Other drawn lens fields are left alone.
    void lens() {
        json* lens = found(_document, "lens");
        if (!lens) {
            return;
        }
        const double focal_length = _writer.value(foclen);
        if (lens->contains("pinholeFocalLength")) {
            if (std::isfinite(focal_length) && focal_length > 0.0) {
                (*lens)["pinholeFocalLength"] = focal_length;
                // Recorded only in this branch, so the observation lacks a focal length both when
                // the draw left it out and when the value was unusable.
                _writer.carried(foclen);
            } else {
                drop(*lens, "pinholeFocalLength", "lens.pinholeFocalLength");
            }
        }
        if (lens->contains("focusDistance")) {
            const double focus_m = _writer.value(focdist) / 1000.0;
            if (std::isfinite(focus_m) && focus_m > 0.0) {
                (*lens)["focusDistance"] = focus_m;
                // Records the product a receiver gets from the metres written, which rounding can
                // make differ slightly from the channel's value.
                _writer.meaning().values[focdist] = focus_m * 1000.0;
            } else {
                drop(*lens, "focusDistance", "lens.focusDistance");
            }
        }
        if (lens->contains("projectionOffset")) {
            if (std::isfinite(_writer.value(cx)) && std::isfinite(_writer.value(cy))) {
                (*lens)["projectionOffset"] = {{"x", _writer.value(cx)}, {"y", _writer.value(cy)}};
                _writer.carried(cx);
                _writer.carried(cy);
            } else {
                drop(*lens, "projectionOffset", "lens.projectionOffset");
            }
        }
        if (lens->contains("distortion")) {
            distortion(*lens);
        }
        if (lens->contains("encoders")) {
            encoders(*lens);
        }
    }

    void static_block() {
        json* block = found(_document, "static");
        json* camera = block ? found(*block, "camera") : nullptr;
        if (!camera) {
            return;
        }
        if (camera->contains("captureFrameRate")) {
            if (auto rate = rational(_context.rate)) {
                (*camera)["captureFrameRate"] = *rate;
            } else {
                drop(*camera, "captureFrameRate", "static.camera.captureFrameRate");
            }
        }
        // The observation gets a chip size only when the sample has the field. The size is the
        // same default the recommended sample uses, in place of the drawn numbers.
        if (camera->contains("activeSensorPhysicalDimensions")) {
            const core::FrameSnapshot frame = core::TrackingFrame().snapshot();
            (*camera)["activeSensorPhysicalDimensions"] = {{"width", frame.chip_size_x},
                                                           {"height", frame.chip_size_y}};
            _writer.meaning().chip_size = wire::ChipSize{frame.chip_size_x, frame.chip_size_y};
        }
    }

private:
    // Uses find() because operator[] would add a null member for a missing key. The pointer is
    // good until that member is removed.
    static json* found(json& object, std::string_view key) {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // Takes the key and the full path apart, since the object is erased from locally but the note
    // names the field from the sample's root.
    void drop(json& object, std::string_view key, std::string_view path) {
        object.erase(std::string(key));
        _writer.omitted(path);
    }

    void timecode(json& timing) {
        const auto timecode = timecode_at(_context.utc_ns, _context.rate);
        if (!timecode) {
            drop(timing, "timecode", "timing.timecode");
            return;
        }
        json& out = timing["timecode"];
        // Both flags must be read before the assignment below, which replaces the whole object and
        // with it the drawn members.
        const bool sub_frame = out.contains("subFrame");
        const bool drop_frame = out.contains("dropFrame");
        out = {{"hours", timecode->hours},
               {"minutes", timecode->minutes},
               {"seconds", timecode->seconds},
               {"frames", timecode->frames},
               {"frameRate", {{"num", timecode->rate.num}, {"denom", timecode->rate.den}}}};
        if (sub_frame) {
            // At a frame a sample, or fewer, every sample is at its frame's start.
            out["subFrame"] = timecode->sub_frame.value_or(0);
        }
        // Written only if the draw had it, so the choice of optional members remains the draw's
        // while the values are the stream's.
        if (drop_frame) {
            out["dropFrame"] = timecode->drop_frame;
        }
    }

    // With every field, a crane: its base, its arm, then the camera, at scales near 1.
    void name_and_scale(json& transform, std::size_t index, std::size_t camera) {
        constexpr std::array<const char*, 2> crane{"Crane base", "Crane arm"};
        // The camera's own transform is skipped here, as camera_pose() sees to its id. Indices 0
        // and 1 take the crane's names, and index 2, if not the camera, becomes "Transform 3".
        if (index < camera) {
            transform["id"] = index < crane.size() ? std::string(crane[index])
                                                   : "Transform " + std::to_string(index + 1);
        }
        // One byte of the draw for each transform: index 0 takes the lowest eight bits, index 1
        // the next eight, and index 8 starts over. The shift binds tighter than the mask. Despite
        // its name the value runs from 0 to 255.
        const std::uint64_t percent = _context.draw >> (8 * (index % 8)) & 0xff;
        // 0 gives 0.5, 85 gives 1 and 255 gives 2.
        const double scale = 0.5 + double(percent) / 170.0;  // 0.5 to 2
        transform["scale"] = {{"x", scale}, {"y", scale}, {"z", scale}};
    }

    // The last transform is the camera's, "Camera" if it has an id, its members the channels'.
    void camera_pose(json& transform, const std::string& path_of_transform) {
        if (transform.contains("id")) {
            transform["id"] = "Camera";
        }
        // The minimal set starts from empty parts, so testing for drawn members would write
        // nothing; it takes every channel instead.
        const bool every = _context.fields == FieldSet::minimal;
        for (auto [part, axes] : {std::pair{"translation", &translation_axes},
                                  std::pair{"rotation", &rotation_angles}}) {
            json& object = transform[part];
            const std::string path = path_of_transform + part;
            for (const std::size_t channel : *axes) {
                const std::string name(core::channels[channel].name);
                if (every || object.contains(name)) {
                    // The drawn number has to go first: finite() leaves the object untouched when
                    // the value is not finite, and the random number would otherwise stay in the
                    // payload beside a note that it was omitted.
                    object.erase(name);
                    _writer.finite(object, channel, path);
                }
            }
        }
    }

    // The first model's radial terms begin k1, k2; its others, and the other models, are drawn.
    void distortion(json& lens) {
        json& radial = lens["distortion"][0]["radial"];
        // Removes the other drawn models as well, since the whole distortion list goes. `radial`
        // refers into that list, hence the return straight after.
        if (!std::isfinite(_writer.value(k1))) {
            drop(lens, "distortion", "lens.distortion");
            return;
        }
        radial[0] = _writer.value(k1);
        _writer.carried(k1);
        // The draw gave one term only, so k2 is neither written, recorded nor noted.
        if (radial.size() < 2) {
            return;
        }
        if (std::isfinite(_writer.value(k2))) {
            radial[1] = _writer.value(k2);
            _writer.carried(k2);
        } else {
            // Terms are known by their place, so those after k2 must go with it: left in, the
            // third would be read as the second.
            radial = json::array({radial[0]});
            _writer.omitted("lens.distortion[0].radial[1]");
        }
    }

    void encoders(json& lens) {
        json& encoders = lens["encoders"];
        wire::LensEncoders readings;
        // Ties each key to its position and to the reading it fills, so the loop can treat the
        // three alike. The positions are those of the recommended sample.
        const std::array<std::tuple<const char*, double, std::optional<double>*>, 3> sources{{
            {"zoom", position_between(_writer.value(foclen), _context.foclen_limits),
             &readings.zoom},
            {"focus", position_between(_writer.value(focdist), _context.focdist_limits),
             &readings.focus},
            {"iris", _writer.value(aperture), &readings.iris},
        }};
        for (const auto& [key, position, reading] : sources) {
            // A reading that was not drawn stays empty and makes no note, even if its channel is a
            // NaN.
            if (!encoders.contains(key)) {
                continue;
            }
            *reading = encoder_reading(position, std::string("lens.encoders.") + key, _writer);
            if (*reading) {
                encoders[key] = **reading;
            } else {
                encoders.erase(key);
            }
        }
        // When the last reading is removed the object goes too, and the observation records no
        // encoders.
        if (encoders.empty()) {
            lens.erase("encoders");
        } else {
            _writer.meaning().encoders = readings;
        }
    }

    const SampleContext& _context;
    SampleWriter& _writer;
    json& _document;
};

json drawn_document(const SampleContext& context, SampleWriter& writer) {
    FieldDraw draw(context.fields, context.draw);
    json document = draw.value(sample_field());
    // These the sample takes from its stream whatever the set.
    for (const char* own : {"protocol", "sampleId", "sourceId", "sourceNumber"}) {
        // build_sample() merges this document over its own with update(), which overwrites keys
        // already there. Left in, a drawn source id would replace the stream's.
        document.erase(own);
    }
    DrawnSample sample(context, writer, document);
    // The order of these calls sets the order of the notes.
    sample.timing();
    sample.tracker();
    sample.transforms();
    sample.lens();
    sample.static_block();
    return document;
}

}  // namespace

// There is no default case, so a compiler can warn when a new set lacks a name; the return at the
// end serves the recommended set.
std::string_view field_set_name(FieldSet set) {
    switch (set) {
        case FieldSet::all:
            return "all";
        case FieldSet::minimal:
            return "minimal";
        case FieldSet::random:
            return "random";
        case FieldSet::pitfalls:
            return "pitfalls";
        case FieldSet::recommended:
            break;
    }
    return "recommended";
}

// Compares with field_set_name(), so the spelling is kept in one place and must match exactly,
// capitals included.
std::variant<FieldSet, std::string> parse_field_set(std::string_view text) {
    for (const FieldSet set : field_sets) {
        if (text == field_set_name(set)) {
            return set;
        }
    }
    // The names are written out by hand here, so a new set has to be added to this text too.
    return core::quoted(text) + " is not all, recommended, minimal, random or pitfalls";
}

// Takes two numbers from the generator, the high half first, so the same generator state gives the
// same text.
std::string random_urn(std::mt19937_64& random) {
    std::uint64_t high = random();
    std::uint64_t low = random();
    // The version digit is the thirteenth, which lies in bits 12 to 15 of the high half.
    high = (high & ~std::uint64_t{0xf000}) | 0x4000;                         // version 4
    // Sets the top two bits of the low half to 1 and 0 and keeps the rest, so its first digit is
    // 8, 9, a or b.
    low = (low & ~(std::uint64_t{0xc} << 60)) | (std::uint64_t{0x8} << 60);  // variant 10
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text(urn_prefix);
    for (int i = 0; i < 32; ++i) {
        const std::uint64_t word = i < 16 ? high : low;
        // Digits are read from the top of each half down: digit 0 uses a shift of 60, digit 15 a
        // shift of 0, and digit 16 starts at 60 again in the low half.
        const int shift = 60 - 4 * (i % 16);
        // Counts digits, not characters, which is why these differ from the places is_urn_uuid()
        // checks: the dash before digit 12 is character 13 of the UUID.
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            text += '-';
        }
        text += digits[(word >> shift) & 0xf];
    }
    return text;
}

// Gives the id with its prefix, unchanged, or a message quoting the text that was refused.
std::variant<SourceId, std::string> parse_source_id(std::string_view text) {
    if (!is_urn_uuid(text)) {
        return "source id " + core::quoted(text) + " is not \"urn:uuid:\" and a lower-case UUID";
    }
    return SourceId{std::string(text)};
}

// Checks the form only: prefix, length, dashes and lower-case hex digits. Capitals are refused,
// while the version and variant digits may be anything.
bool is_urn_uuid(std::string_view text) {
    // With the length settled here, at 9 characters of prefix and 36 of UUID, the loop meets each
    // dash place exactly once.
    if (!text.starts_with(urn_prefix) || text.size() != urn_prefix.size() + uuid_length) {
        return false;
    }
    const std::string_view uuid = text.substr(urn_prefix.size());
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // A dash place must hold a dash, and any other place a hex digit.
        if (dash_place ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}

BuiltSample build_sample(const std::array<double, core::channel_count>& values,
                         const SampleContext& context, Encoding encoding) {
    BuiltSample sample;
    sample.meaning.kind = wire::Observation::Kind::sample;
    sample.meaning.identity.source_number = context.source_number;
    sample.meaning.protocol_version = version_name(context.version);
    sample.meaning.encoding = encoding_name(encoding);
    // Writes through to `sample.meaning`, so the observation fills up as the fields are written.
    SampleWriter writer(values, sample.meaning);

    const std::array<int, 3> version = version_numbers(context.version);
    json document{{"protocol", {{"name", "OpenTrackIO"}, {"version", version}}},
                  {"sourceNumber", context.source_number}};
    for (auto [key, urn] :
         {std::pair{"sampleId", &context.sample_id}, std::pair{"sourceId", &context.source_id}}) {
        // An id that is not well formed is left out and noted, not sent as it is; without a good
        // source id the observation's identity has just the source number.
        if (is_urn_uuid(*urn)) {
            document[key] = *urn;
            // The address tells which of the two ids this is. Only the source id belongs to the
            // identity.
            if (urn == &context.source_id) {
                sample.meaning.identity.source_id = *urn;
            }
        } else {
            writer.omitted(key);
        }
    }
    if (context.fields == FieldSet::recommended || context.fields == FieldSet::pitfalls) {
        document["timing"] = timing(context, writer);
        document["transforms"] = camera_transform(writer);
        document["lens"] = lens(context, writer);
        // Applies to the sets written field by field; for the others, the draw decides whether
        // there is a static block.
        if (context.with_static) {
            document["static"] = static_block(context, writer);
        }
    } else {
        document.update(drawn_document(context, writer));
    }
    bool ascii_escapes = false;
    if (context.fields == FieldSet::pitfalls) {
        PitfallEdit edit{document, sample.meaning, context, context.pitfall};
        // Runs once the recommended sample is complete and before it is encoded, so what it
        // changes in the document reaches the payload. The index must be within pitfalls(), and
        // the case must have an edit, since the pointer is called unchecked.
        pitfalls()[context.pitfall.pitfall].edit(edit);
        ascii_escapes = edit.ascii_escapes;
    }
    if (encoding == Encoding::cbor) {
        const std::vector<std::uint8_t> bytes = json::to_cbor(document);
        sample.payload.assign(bytes.begin(), bytes.end());
    } else {
        sample.payload = document.dump(-1, ' ', ascii_escapes);
    }
    sample.adjustment = writer.notes();
    // The case's name comes first and any notes follow, as in "pitfall: transform without id,
    // omitted lens.distortion".
    if (context.fields == FieldSet::pitfalls) {
        const Pitfall& pitfall = pitfalls()[context.pitfall.pitfall];
        sample.adjustment = std::string(pitfall_prefix()) + std::string(pitfall.name) +
                            (sample.adjustment.empty() ? "" : ", " + sample.adjustment);
    }
    return sample;
}

// Answers for the set as a whole: a single random sample may still lack a channel for which this
// is true.
bool carries_channel(FieldSet fields, std::size_t channel) {
    return fields != FieldSet::minimal || core::channels[channel].kind != core::ChannelKind::lens;
}

// Takes an observation back to channel values, using the encoder readings to fill in what the lens
// fields did not give. The limits must be those the sample was built with, or the readings scale
// to other values.
wire::ChannelValues channel_values(const wire::Observation& sample,
                                   core::ChannelLimits foclen_limits,
                                   core::ChannelLimits focdist_limits) {
    wire::ChannelValues values = sample.values;
    if (!sample.encoders) {
        return values;
    }
    const auto at = [](double position, core::ChannelLimits limits) {
        // Undoes position_between(): 0.5 within 10 to 110 is 60. A reading that was clamped comes
        // back as the limit, not as the value first given.
        return limits.lo + position * (limits.hi - limits.lo);
    };
    // A focal length sent as such wins over the one worked out from the zoom reading, which
    // clamping may have changed.
    if (!values[foclen] && sample.encoders->zoom) {
        values[foclen] = at(*sample.encoders->zoom, foclen_limits);
    }
    if (!values[focdist] && sample.encoders->focus) {
        values[focdist] = at(*sample.encoders->focus, focdist_limits);
    }
    // Assigned without a test, because build_sample() puts the aperture in the iris reading and
    // not among the values; with no iris reading it is left unset.
    values[aperture] = sample.encoders->iris;
    return values;
}

}  // namespace wire::opentrackio
