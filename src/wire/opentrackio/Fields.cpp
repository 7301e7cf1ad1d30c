/*
 * Builds the tree of sample fields at compile time, from the leaves up: small functions make
 * single fields, arrays group them into members, and objects and lists point at those arrays until
 * `document` ties the tree together. A `Field` holds only views of its key, members and choices,
 * so the arrays must outlive it; as namespace-scope constants they last as long as the program.
 * `sample_field` hands out the root, and `Field::member` steps down from a field by name. The
 * order of members matters to a seeded draw, which walks them as they stand here.
 */
#include "wire/opentrackio/Fields.h"

#include <array>

namespace wire::opentrackio {

namespace {

// Bounds are kept as doubles, which hold whole numbers exactly up to 2^53, so even the 48-bit
// limit below loses nothing.
constexpr double largest_uint32 = 4'294'967'295.0;
constexpr double largest_int32 = 2'147'483'647.0;
constexpr double largest_uint48 = 281'474'976'710'655.0;

// Without bounds given, the infinities stay in `lo` and `hi`, which readers of the table take as
// "no bound" on that side.
constexpr Field number(std::string_view key, bool required = false, double lo = -unbounded,
                       double hi = unbounded) {
    return {.key = key, .kind = FieldKind::number, .required = required, .lo = lo, .hi = hi};
}
// Above 0 with 0 itself left out, no upper bound, and never required.
constexpr Field positive(std::string_view key) {
    return {.key = key, .kind = FieldKind::number, .lo = 0.0, .above_lo = true};
}
// Both bounds must be given, unlike in `number`: drawing converts them to integers, which an
// infinity would break.
constexpr Field whole(std::string_view key, bool required, double lo, double hi) {
    return {.key = key, .kind = FieldKind::whole, .required = required, .lo = lo, .hi = hi};
}
constexpr Field uint32(std::string_view key, bool required = false) {
    return whole(key, required, 0.0, largest_uint32);
}
constexpr Field text(std::string_view key) { return {.key = key, .kind = FieldKind::text}; }
constexpr Field boolean(std::string_view key, bool required = false) {
    return {.key = key, .kind = FieldKind::boolean, .required = required};
}
constexpr Field urn(std::string_view key) { return {.key = key, .kind = FieldKind::urn}; }
// `choices` is kept as a view, so pass a namespace-scope array, not a temporary.
constexpr Field choice(std::string_view key, bool required,
                       std::span<const std::string_view> choices) {
    return {.key = key, .kind = FieldKind::choice, .required = required, .choices = choices};
}
constexpr Field object(std::string_view key, bool required, std::span<const Field> members) {
    return {.key = key, .kind = FieldKind::object, .required = required, .members = members};
}
// `item` holds one field, with an empty key, that describes the items alike. `fewest` goes into
// `lo`, while `hi` stays infinite; a list with an upper bound is therefore written out as a
// `Field`.
constexpr Field list(std::string_view key, bool required, double fewest,
                     std::span<const Field> item) {
    return {
        .key = key, .kind = FieldKind::list, .required = required, .lo = fewest, .members = item};
}

// A fraction: num over denom.
constexpr std::array rational_members{whole("num", true, 1.0, largest_int32),
                                      whole("denom", true, 1.0, largest_uint32)};
// Both parts start at 1, so neither a zero rate such as 0/1 nor a zero denominator fits, while
// 24000/1001 does.
constexpr Field rational(std::string_view key, bool required = false) {
    return object(key, required, rational_members);
}
// PTP's time: seconds (48 bits) and nanoseconds.
constexpr std::array timestamp_members{whole("seconds", true, 0.0, largest_uint48),
                                       uint32("nanoseconds", true)};
// The bounds are included, so a width or height of 0 fits.
constexpr std::array width_height{number("width", true, 0.0), number("height", true, 0.0)};
constexpr std::array resolution_members{whole("width", true, 0.0, largest_int32),
                                        whole("height", true, 0.0, largest_int32)};
// No axis is required, so an object that uses these members may hold only some of them, or none;
// `xy_required` is for the places where both must be there.
constexpr std::array xyz{number("x"), number("y"), number("z")};
constexpr std::array xy_required{number("x", true), number("y", true)};
constexpr std::array text_item{text("")};
constexpr std::array number_item{number("")};
constexpr std::array urn_item{urn("")};
constexpr std::array<Field, 1> version_number{whole("", true, 0.0, 9.0)};

// Equal bounds of 3 make the version exactly three items, each 0 to 9, as in [1,0,1]; two or four
// items fall outside the domain.
constexpr std::array protocol_members{
    Field{.key = "name", .kind = FieldKind::text, .required = true},
    Field{.key = "version",
          .kind = FieldKind::list,
          .required = true,
          .lo = 3.0,
          .hi = 3.0,
          .members = version_number},
};

// The strings are drawn into samples exactly as spelled here, so case and spaces count.
constexpr std::array<std::string_view, 2> modes{"internal", "external"};
constexpr std::array<std::string_view, 4> sync_sources{"genlock", "videoIn", "ptp", "ntp"};
constexpr std::array<std::string_view, 3> ptp_profiles{
    "IEEE Std 1588-2019", "IEEE Std 802.1AS-2020", "SMPTE ST2059-2:2021"};
constexpr std::array<std::string_view, 3> leader_time_sources{"GNSS", "Atomic clock", "NTP"};

constexpr std::array leader_priorities{whole("priority1", true, 0.0, 255.0),
                                       whole("priority2", true, 0.0, 255.0)};
// `required` applies only once `ptp` itself is present: a sample without it lacks nothing, but one
// with it needs the fields marked here.
constexpr std::array ptp_members{
    choice("profile", true, ptp_profiles),
    whole("domain", true, 0.0, 127.0),
    Field{.key = "leaderIdentity", .kind = FieldKind::mac, .required = true},
    object("leaderPriorities", true, leader_priorities),
    number("leaderAccuracy", true, 0.0),
    choice("leaderTimeSource", false, leader_time_sources),
    number("meanPathDelay", true, 0.0),
    uint32("vlan"),
};
constexpr std::array sync_offsets{number("translation"), number("rotation"),
                                  number("lensEncoders")};
// A field's domain is stated by itself, so nothing here ties `ptp` to the source "ptp": the table
// accepts either without the other.
constexpr std::array synchronization_members{
    boolean("locked", true), choice("source", true, sync_sources),
    rational("frequency"),   object("offsets", false, sync_offsets),
    boolean("present"),      object("ptp", false, ptp_members),
};
// `frames` has a fixed bound that does not follow `frameRate`: frame 100 at 24/1 fits the table.
constexpr std::array timecode_members{
    whole("hours", true, 0.0, 23.0),
    whole("minutes", true, 0.0, 59.0),
    whole("seconds", true, 0.0, 59.0),
    whole("frames", true, 0.0, 119.0),
    rational("frameRate", true),
    uint32("subFrame"),
    boolean("dropFrame"),
};
constexpr std::array timing_members{
    choice("mode", false, modes),
    object("recordedTimestamp", false, timestamp_members),
    rational("sampleRate"),
    object("sampleTimestamp", false, timestamp_members),
    uint32("sequenceNumber"),
    object("synchronization", false, synchronization_members),
    object("timecode", false, timecode_members),
};

// `radial` is the one required member and needs at least one coefficient; `tangential` may be
// absent, but when present may not be empty.
constexpr std::array distortion_members{
    text("model"),
    list("radial", true, 1.0, number_item),
    list("tangential", false, 1.0, number_item),
    number("overscan", false, 1.0),
};
constexpr std::array distortion_item{object("", true, distortion_members)};
// Both ends count, so 0 and 1 are valid positions.
constexpr std::array encoder_members{number("focus", false, 0.0, 1.0),
                                     number("iris", false, 0.0, 1.0),
                                     number("zoom", false, 0.0, 1.0)};
constexpr std::array raw_encoder_members{uint32("focus"), uint32("iris"), uint32("zoom")};
constexpr std::array falloff_members{number("a1", true), number("a2"), number("a3")};
// `encoders` and `rawEncoders` are written out because `object` has no way to set `needs_member`:
// their members are each optional, yet an empty object is outside the domain. An empty
// `distortion` list is refused by its bound of 1, while an empty `custom` list fits.
constexpr std::array lens_members{
    list("custom", false, 0.0, number_item),
    list("distortion", false, 1.0, distortion_item),
    object("distortionOffset", false, xy_required),
    Field{.key = "encoders",
          .kind = FieldKind::object,
          .needs_member = true,
          .members = encoder_members},
    number("entrancePupilOffset"),
    object("exposureFalloff", false, falloff_members),
    positive("fStop"),
    positive("pinholeFocalLength"),
    positive("focusDistance"),
    object("projectionOffset", false, xy_required),
    Field{.key = "rawEncoders",
          .kind = FieldKind::object,
          .needs_member = true,
          .members = raw_encoder_members},
    positive("tStop"),
};

constexpr std::array static_camera_members{
    rational("captureFrameRate"),
    object("activeSensorPhysicalDimensions", false, width_height),
    object("activeSensorResolution", false, resolution_members),
    text("make"),
    text("model"),
    text("serialNumber"),
    text("firmwareVersion"),
    text("label"),
    rational("anamorphicSqueeze"),
    whole("isoSpeed", false, 1.0, largest_uint32),
    urn("fdlLink"),
    number("shutterAngle", false, 0.0, 360.0),
};
// The two overscan limits start at 1, included; `calibrationHistory` may be an empty list, but a
// text in it may not be empty.
constexpr std::array static_lens_members{
    number("distortionOverscanMax", false, 1.0),
    number("undistortionOverscanMax", false, 1.0),
    text("make"),
    text("model"),
    text("serialNumber"),
    text("firmwareVersion"),
    positive("nominalFocalLength"),
    list("calibrationHistory", false, 0.0, text_item),
};
constexpr std::array static_tracker_members{text("make"), text("model"), text("serialNumber"),
                                            text("firmwareVersion")};
constexpr std::array static_members{
    rational("duration"),
    object("camera", false, static_camera_members),
    object("lens", false, static_lens_members),
    object("tracker", false, static_tracker_members),
};
constexpr std::array tracker_members{text("notes"), boolean("recording"), text("slate"),
                                     text("status")};
// All six go together: a stage that lacks one of them does not fit.
constexpr std::array global_stage_members{number("E", true),    number("N", true),
                                          number("U", true),    number("lat0", true),
                                          number("lon0", true), number("h0", true)};
constexpr std::array rotation_members{number("pan"), number("tilt"), number("roll")};
// `translation` and `rotation` must be there, but their own members are optional, so a transform
// with two empty objects still fits.
constexpr std::array transform_members{
    object("translation", true, xyz),
    object("rotation", true, rotation_members),
    object("scale", false, xyz),
    text("id"),
};
constexpr std::array transform_item{object("", true, transform_members)};

// None of the top-level fields is required, so an empty document fits the table; what is required
// applies inside the objects that are present.
constexpr std::array document_members{
    object("static", false, static_members),
    object("tracker", false, tracker_members),
    object("timing", false, timing_members),
    object("lens", false, lens_members),
    object("protocol", false, protocol_members),
    urn("sampleId"),
    urn("sourceId"),
    uint32("sourceNumber"),
    list("relatedSampleIds", false, 0.0, urn_item),
    object("globalStage", false, global_stage_members),
    list("transforms", false, 1.0, transform_item),
};

// The root has no key, as nothing above it names it.
constexpr Field document = object("", true, document_members);

}  // namespace

// Compares keys in order, case included, and returns the first match. The pointer leads into the
// array behind `members`, so it stays valid as long as that array does. A field without members
// gives null; a list's single item has the key "", so it is not found by a real name.
const Field* Field::member(std::string_view name) const {
    for (const Field& field : members) {
        if (field.key == name) {
            return &field;
        }
    }
    return nullptr;
}

const Field& sample_field() { return document; }

}  // namespace wire::opentrackio
