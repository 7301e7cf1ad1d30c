/*
 * Decodes one OpenTrackIO sample, JSON or CBOR, into an observation or a fault. decode() checks
 * the header and hands the payload to decode_payload(), which parses it, settles the protocol
 * version, holds the document to the field table and only then reads values out. That order
 * matters: the readers index members without looking, relying on the table check before them.
 * Refusals at any depth are thrown as `Refusal` and turned into a fault in decode_payload().
 */
#include "wire/opentrackio/Decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/EscapedText.h"
#include "wire/opentrackio/Fields.h"
#include "wire/opentrackio/Pose.h"
#include "wire/opentrackio/Sample.h"

namespace wire::opentrackio {

namespace {

using nlohmann::json;

// The outermost object counts as level 1, so 32 nested containers pass and the 33rd is refused.
constexpr int deepest_nesting = 32;

// The members of a transform this program reads, each a channel of its own name.
struct TransformPart {
    // The key of the object within a transform; the members inside it are looked up by the
    // channels' own names, in read_transforms().
    const char* key;
    std::array<std::size_t, 3> channels;
};
constexpr std::array<TransformPart, 2> camera_parts{{
    {"translation", {core::channel_index("x"), core::channel_index("y"), core::channel_index("z")}},
    {"rotation", core::channels_of_kind<core::ChannelKind::angle>()},
}};

// Why a payload is refused, thrown from deep in the reading and caught once.
struct Refusal {
    // A view, so it must refer to text that outlives the throw and the returned fault; the callers
    // here pass what fault_reason() gives.
    std::string_view reason;
    std::string detail;
};

[[noreturn]] void refuse(std::string_view reason, std::string detail) {
    throw Refusal{reason, std::move(detail)};
}

// Builds the document as nlohmann's own parser does, but refuses nesting deeper than
// `deepest_nesting` before it goes down, since the CBOR reader recurses once per level.
class BoundedParser {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // The false turns off the builder's own throwing on parse errors. `root` is filled in place as
    // events arrive, so it must outlive the parser and holds only part of a document after a
    // failure.
    explicit BoundedParser(json& root) : _builder(root, false) {}

    bool null() { return _builder.null(); }
    bool boolean(bool value) { return _builder.boolean(value); }
    bool number_integer(number_integer_t value) { return _builder.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return _builder.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) {
        return _builder.number_float(value, text);
    }
    bool string(string_t& value) { return _builder.string(value); }
    bool binary(binary_t& value) { return _builder.binary(value); }
    // deeper() runs first and short-circuits, so a container beyond the limit never reaches the
    // builder. Returning false makes sax_parse stop at once.
    bool start_object(std::size_t size) { return deeper() && _builder.start_object(size); }
    bool key(string_t& value) { return _builder.key(value); }
    bool end_object() {
        // Counted down at each container's end, so the depth is that of the open containers: a
        // long list of small objects at one level does not add up.
        --_depth;
        return _builder.end_object();
    }
    bool start_array(std::size_t size) { return deeper() && _builder.start_array(size); }
    bool end_array() {
        --_depth;
        return _builder.end_array();
    }
    // Keeps only the position, for the reason parsed() writes. The error is not forwarded to the
    // builder, and returning false ends the parse.
    bool parse_error(std::size_t position, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) {
        _error_position = position;
        return false;
    }

    bool too_deep() const { return _too_deep; }
    std::size_t error_position() const { return _error_position; }

private:
    bool deeper() {
        // Goes up before the comparison, so the 33rd open container gives 33 > 32. The flag stays
        // true because the parse ends there, and parsed() reads it afterwards.
        _too_deep = ++_depth > deepest_nesting;
        return !_too_deep;
    }

    nlohmann::detail::json_sax_dom_parser<json> _builder;
    int _depth = 0;
    bool _too_deep = false;
    std::size_t _error_position = 0;
};

// As prose names the encoding: "JSON", "CBOR".
const char* encoding_title(Encoding encoding) {
    return encoding == Encoding::cbor ? "CBOR" : "JSON";
}

// "an array", "a string": a value's type as the reasons name it.
std::string kind_of(const json& value) {
    // Picks the article from the first letter: "array" and "object" take "an", while the other
    // JSON types, such as "string" or "null", take "a".
    const std::string name = value.type_name();
    return (name.front() == 'a' || name.front() == 'o' ? "an " : "a ") + name;
}

// Gives a document whose root is an object, or refuses. sax_parse is strict by default, so bytes
// left over after the value are an error too.
json parsed(std::string_view payload, Encoding encoding) {
    json document;
    BoundedParser parser(document);
    bool complete = false;
    try {
        complete = json::sax_parse(
            payload, &parser,
            encoding == Encoding::cbor ? json::input_format_t::cbor : json::input_format_t::json);
    } catch (const json::exception&) {
        complete = false;  // a size beyond what a container can hold
    }
    // Tested before `complete`, since stopping for depth also leaves the parse incomplete, and the
    // reason would then blame the encoding and give a byte position that was never recorded.
    if (parser.too_deep()) {
        refuse(fault_reason("bad_payload"),
               "the payload nests deeper than " + std::to_string(deepest_nesting) + " levels");
    }
    if (!complete) {
        refuse(fault_reason("bad_payload"), std::string("the payload is not ") +
                                                encoding_title(encoding) + " (at byte " +
                                                std::to_string(parser.error_position()) + ")");
    }
    // member() calls find() with a key and the readers expect named members, so a root that is a
    // list or a bare number is turned away here.
    if (!document.is_object()) {
        refuse(fault_reason("bad_payload"),
               "the payload is " + kind_of(document) + ", not an object");
    }
    return document;
}

// The member `key` of `object`, or null if it has none.
const json* member(const json& object, std::string_view key) {
    // The pointer refers into `object`, so it is good only while the document lives. A member that
    // is present with the value null still gives a pointer; only an absent key gives nullptr.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Where a value lies in the document, built into a path only when a reason names it.
struct Where {
    // Points at the caller's Where, usually a local one level up the recursion, so a Where must
    // not outlive the call that made it. This keeps the checks free of string building until one
    // fails.
    const Where* parent = nullptr;
    std::string_view key;  // empty for an item of a list
    std::size_t index = 0;

    // Recurses to the root first, then appends its own step: item 1 of "transforms" with the keys
    // "translation" and "x" below it becomes transforms[1].translation.x. The root itself has
    // neither key nor parent and adds nothing.
    std::string path() const {
        std::string text = parent ? parent->path() : std::string();
        if (!key.empty()) {
            text += (text.empty() ? "" : ".") + std::string(key);
        } else if (parent) {
            text += "[" + std::to_string(index) + "]";
        }
        return text;
    }
};

std::string bound_text(double bound) {
    char text[32];
    // 17 significant digits tell any two doubles apart, and %g drops trailing zeros, so a bound of
    // 255 prints as 255. The longest result, with sign and exponent, fits in 32 characters.
    std::snprintf(text, sizeof text, "%.17g", bound);
    return text;
}

// Characters, as the schema counts a string's length: UTF-8 bytes that begin one.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. "é" is the two
        // bytes C3 A9 and counts as 1.
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    }
    return count;
}

bool is_mac(const std::string& text) {
    // Six pairs of digits and five separators make 6 * 2 + 5 = 17.
    if (text.size() != 17) {
        return false;
    }
    // The first separator sets the one the others must match, so colons and hyphens cannot be
    // mixed within one address.
    const char separator = text[2];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Indexes 2, 5, 8, 11 and 14 are the separators; the others must be digits or lower-case
        // a-f.
        if (i % 3 == 2) {
            if (c != separator || (c != ':' && c != '-')) {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// `wanted` as the reasons name a type: "an object", "a number".
[[noreturn]] void refuse_type(const json& value, const Where& where, std::string_view wanted) {
    refuse(fault_reason("bad_payload"),
           where.path() + " is " + kind_of(value) + ", not " + std::string(wanted));
}

// The reference refers into `value` and lives only as long as the document does.
const std::string& text_of(const json& value, const Where& where) {
    if (!value.is_string()) {
        refuse_type(value, where, "a string");
    }
    return value.get_ref<const std::string&>();
}

double finite_number(const json& value, const Where& where) {
    if (!value.is_number()) {
        refuse_type(value, where, "a number");
    }
    const double n = value.get<double>();
    // CBOR can carry NaN and infinities, which JSON has no way to write. NaN must be stopped here,
    // because each comparison with it is false and it would pass the range tests that follow.
    if (!std::isfinite(n)) {
        refuse(fault_reason("field_out_of_domain"), where.path() + " is not finite");
    }
    return n;
}

void check_number(const json& value, const Field& field, const Where& where) {
    const double n = finite_number(value, where);
    // `above_lo` makes the lower bound exclusive: with `lo` 0, a value of 0 is refused if it is
    // set and accepted if not. The upper bound is inclusive in both cases.
    if (field.above_lo ? n <= field.lo : n < field.lo) {
        refuse(fault_reason("field_out_of_domain"),
               where.path() + (field.above_lo ? " is not above " : " is below ") +
                   bound_text(field.lo));
    }
    if (n > field.hi) {
        refuse(fault_reason("field_out_of_domain"),
               where.path() + " is above " + bound_text(field.hi));
    }
}

// Accepts 24 and 24.0 alike, but not 24.5. A value written with a fraction part stays a
// floating-point number in the document, and the readers' get<> to an integer type converts it
// later.
void check_whole(const json& value, const Field& field, const Where& where) {
    if (value.is_number_integer() || value.is_number_unsigned()) {
        const bool negative = value.is_number_integer() && value.get<std::int64_t>() < 0;
        const double n =
            negative ? double(value.get<std::int64_t>()) : double(value.get<std::uint64_t>());
        if (n < field.lo || n > field.hi) {
            refuse(
                fault_reason("field_out_of_domain"),
                where.path() + " is outside " + bound_text(field.lo) + "-" + bound_text(field.hi));
        }
        return;
    }
    // A number with no fraction is an integer too, as the schema counts them.
    const double n = finite_number(value, where);
    // A fraction is a fault of type, so it is a bad payload; a whole number beyond the bounds is a
    // fault of domain. The fraction is tested first, so 2.5 is called no integer even if it is
    // also out of range.
    if (n != std::floor(n)) {
        refuse(fault_reason("bad_payload"), where.path() + " is not an integer");
    }
    if (n < field.lo || n > field.hi) {
        refuse(fault_reason("field_out_of_domain"),
               where.path() + " is outside " + bound_text(field.lo) + "-" + bound_text(field.hi));
    }
}

// Holds a value to its field's kind and domain, and each member it knows to its own; members
// it does not know are let be, as a later version of the format may add them. `held` is a
// field already held to its domain, passed over if it is met again.
void check_field(const json& value, const Field& field, const Where& where,
                 const Field* held = nullptr) {
    switch (field.kind) {
        case FieldKind::object: {
            if (!value.is_object()) {
                refuse_type(value, where, "an object");
            }
            bool any = false;
            // Walks the table's members, not the document's, so unknown members are never visited
            // and the first fault reported follows the table's order.
            for (const Field& member_field : field.members) {
                const Where inner{&where, member_field.key};
                const json* found = member(value, member_field.key);
                if (!found) {
                    if (member_field.required) {
                        refuse(fault_reason("bad_payload"), inner.path() + " is missing");
                    }
                    continue;
                }
                // Set before the `held` test, so a member checked earlier still counts as present.
                // Members the table does not know do not count, and an object holding only those
                // is refused where `needs_member` is set.
                any = true;
                // Compared by address, not by key: only the very table entry that was checked
                // before is skipped, and another field that is also called "version" is still
                // checked.
                if (&member_field != held) {
                    check_field(*found, member_field, inner, held);
                }
            }
            if (field.needs_member && !any) {
                refuse(fault_reason("field_out_of_domain"),
                       where.path() + " has none of its members");
            }
            return;
        }
        case FieldKind::list: {
            if (!value.is_array()) {
                refuse_type(value, where, "an array");
            }
            const auto count = double(value.size());
            if (count < field.lo || count > field.hi) {
                refuse(fault_reason("field_out_of_domain"),
                       count == 0 ? where.path() + " is empty"
                                  : where.path() + " has " + std::to_string(value.size()) +
                                        " items, not " + bound_text(field.lo) +
                                        (field.hi == field.lo ? "" : " or more"));
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                // A list's table entry has its item's field as first member, and each item is held
                // to that same field. The empty key makes the path show the index in brackets.
                check_field(value[i], field.members.front(), Where{&where, {}, i}, held);
            }
            return;
        }
        case FieldKind::number:
            check_number(value, field, where);
            return;
        case FieldKind::whole:
            check_whole(value, field, where);
            return;
        case FieldKind::boolean:
            if (!value.is_boolean()) {
                refuse_type(value, where, "a boolean");
            }
            return;
        case FieldKind::text: {
            // text_of() refuses a value that is no string before its length is taken. The limits
            // are in characters, so text of many-byte characters is not cut short by its byte
            // count.
            const std::size_t length = characters(text_of(value, where));
            if (length < 1 || length > longest_text) {
                refuse(fault_reason("field_out_of_domain"),
                       where.path() + " has " + std::to_string(length) + " characters, not 1-" +
                           std::to_string(longest_text));
            }
            return;
        }
        case FieldKind::choice: {
            const std::string& text = text_of(value, where);
            for (const std::string_view choice : field.choices) {
                if (text == choice) {
                    return;
                }
            }
            std::string choices;
            for (std::size_t i = 0; i < field.choices.size(); ++i) {
                // Joins the choices as prose: three of them read "a, b or c", two read "a or b",
                // and a single one stands alone.
                choices += (i == 0                          ? ""
                            : i + 1 == field.choices.size() ? " or "
                                                            : ", ") +
                           std::string(field.choices[i]);
            }
            // refuse() does not return, so control cannot fall through into the next case.
            refuse(fault_reason("field_out_of_domain"),
                   where.path() + " " + core::quoted(text) + " is not " + choices);
        }
        case FieldKind::urn:
            if (!is_urn_uuid(text_of(value, where))) {
                refuse(fault_reason("field_out_of_domain"),
                       where.path() + " " + core::quoted(value.get_ref<const std::string&>()) +
                           " is not a urn:uuid");
            }
            return;
        case FieldKind::mac:
            if (!is_mac(text_of(value, where))) {
                refuse(fault_reason("field_out_of_domain"),
                       where.path() + " " + core::quoted(value.get_ref<const std::string&>()) +
                           " is not six bytes in lower-case hexadecimal");
            }
            return;
    }
}

const Field& protocol_field() { return *sample_field().member("protocol"); }
// Must give the same table entry that check_field() meets when it walks sample_field(), since
// decode_payload() passes its address as `held`. Both lookups dereference at once and so need the
// table to have these entries.
const Field& version_field() { return *protocol_field().member("version"); }

// The three numbers of protocol.version, if the sample names its version, held to their field
// here since the version decides the checksum, which is checked before the rest of the sample.
std::optional<std::array<int, 3>> claimed_version(const json& document) {
    const json* protocol = member(document, "protocol");
    // No protocol means no claim, not a refusal; whether the member may be absent is left to the
    // table check later.
    if (!protocol) {
        return std::nullopt;
    }
    const Where protocol_at{nullptr, protocol_field().key};
    if (!protocol->is_object()) {
        refuse_type(*protocol, protocol_at, "an object");
    }
    const json* version = member(*protocol, "version");
    if (!version) {
        return std::nullopt;  // refused as missing when the rest is held to the table
    }
    check_field(*version, version_field(), Where{&protocol_at, version_field().key});
    // These indexes are not tested here. They rely on the check above, through the table's entry
    // for the version, to have settled the number of items and their range.
    return std::array{(*version)[0].get<int>(), (*version)[1].get<int>(), (*version)[2].get<int>()};
}

std::string version_text(const std::array<int, 3>& numbers) {
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
           std::to_string(numbers[2]);
}

// The version the sample is read as, as `VersionChoice` says, once its checksums are found to be
// that version's sums.
ProtocolVersion version_read(const json& document, const VersionChoice& choice) {
    // Read even when a version is forced, so a malformed version is refused in that case too.
    const std::optional<std::array<int, 3>> claimed = claimed_version(document);
    // The order of precedence is the forced version, then the claim, then the sums. With none of
    // them deciding, as when the sums fit both versions, the sample is read as 1.0.1.
    ProtocolVersion version = ProtocolVersion::v1_0_1;
    std::string because;
    if (choice.forced) {
        version = *choice.forced;
        because = "as the reader is told";
    } else if (claimed) {
        // Only an exact 1.0.0 selects the older rules. Any other claim, 1.2.0 for example, is read
        // as 1.0.1, yet the reason still quotes the numbers claimed.
        if (*claimed == version_numbers(ProtocolVersion::v1_0_0)) {
            version = ProtocolVersion::v1_0_0;
        }
        because = "as it claims " + version_text(*claimed);
    } else if (!choice.summed_as.v1_0_1 && choice.summed_as.v1_0_0) {
        version = ProtocolVersion::v1_0_0;
    }
    if (choice.summed_as.holds(version)) {
        return version;
    }
    const ProtocolVersion other =
        version == ProtocolVersion::v1_0_1 ? ProtocolVersion::v1_0_0 : ProtocolVersion::v1_0_1;
    // Neither version fits all the datagrams, so the sums must be mixed, and no single version can
    // be named as the one they follow.
    if (!choice.summed_as.holds(other)) {
        refuse(fault_reason("bad_checksum"),
               "the sample's datagrams are summed some modulo 256, some modulo 255");
    }
    // Reached only with a forced or claimed version, since without one the version was chosen to
    // fit the sums; `because` is therefore filled. A sample claiming 1.0.1 but summed as 1.0.0
    // gets checksum_1_0_0, and the reverse gets bad_checksum.
    refuse(version == ProtocolVersion::v1_0_1 ? fault_reason("checksum_1_0_0")
                                              : fault_reason("bad_checksum"),
           "read as " + std::string(version_name(version)) + " " + because +
               ", but summed modulo " + std::to_string(checksum_modulus(other)) + " as " +
               std::string(version_name(other)) + " does, not " +
               std::to_string(checksum_modulus(version)));
}

// What follows reads a document already held to the field table: every member it reads has
// its field's type and lies in its domain, and a member the table requires is there.

std::optional<double> number_at(const json& object, std::string_view key) {
    const json* value = member(object, key);
    // An absent member becomes an empty optional, which keeps "not sent" apart from a sent 0.
    return value ? std::optional(value->get<double>()) : std::nullopt;
}

void read_timing(const json& document, wire::Observation& observation) {
    const json* timing = member(document, "timing");
    if (!timing) {
        return;
    }
    if (const json* sequence = member(*timing, "sequenceNumber")) {
        observation.sequence = sequence->get<std::uint64_t>();
    }
    if (const json* timestamp = member(*timing, "sampleTimestamp")) {
        // Both parts are indexed without a test: on a const document an absent key is undefined
        // behaviour, so a timestamp has to have passed the table check first.
        observation.timestamp = wire::Timestamp{(*timestamp)["seconds"].get<std::uint64_t>(),
                                                (*timestamp)["nanoseconds"].get<std::uint32_t>()};
    }
}

// The camera's transform is the one with the id "Camera", else the last, which the list
// composes into the camera's place on the stage; the others are named in `transforms`. Gives
// the camera's place in the list.
std::optional<std::size_t> read_transforms(const json& document, wire::Observation& observation) {
    const json* transforms = member(document, "transforms");
    if (!transforms) {
        return std::nullopt;
    }
    std::optional<std::size_t> named_camera;
    for (std::size_t i = 0; i < transforms->size(); ++i) {
        const json* id = member((*transforms)[i], "id");
        observation.transforms += i == 0 ? "" : " > ";
        observation.transforms += id ? id->get_ref<const std::string&>() : "-";
        // The first "Camera" wins if the id occurs twice. With the ids Dolly, Crane and Camera the
        // text becomes "Dolly > Crane > Camera" and the result is 2; a transform without an id
        // shows as "-".
        if (id && !named_camera && id->get_ref<const std::string&>() == "Camera") {
            named_camera = i;
        }
    }
    // On an empty list size() - 1 would wrap round to a huge index, so this relies on the table
    // check having refused one.
    const std::size_t camera = named_camera.value_or(transforms->size() - 1);
    const json& transform = (*transforms)[camera];
    for (const TransformPart& part : camera_parts) {
        const json& object = transform[part.key];
        for (const std::size_t channel : part.channels) {
            // These are the camera transform's own numbers, not composed with those before it; the
            // composed place goes into the details through pose_of().
            observation.values[channel] = number_at(object, core::channels[channel].name);
        }
    }
    return camera;
}

// The members `keys` of `object`, each where present, in that order.
std::array<double, 3> triple(const json* object, const std::array<const char*, 3>& keys,
                             double absent) {
    std::array<double, 3> values{absent, absent, absent};
    // A null `object` ends the loop before its first step and leaves all three at `absent`, so a
    // transform without that part needs no case of its own.
    for (std::size_t i = 0; object && i < keys.size(); ++i) {
        values[i] = number_at(*object, keys[i]).value_or(absent);
    }
    return values;
}

// The transforms up to the camera's composed into its place on the stage.
nlohmann::ordered_json pose_of(const json& transforms, std::size_t camera) {
    std::vector<TransformValues> chain;
    std::string through;
    // Includes the camera itself and stops there: with the camera at index 1 of three transforms,
    // 0 and 1 are composed and 2 is left out.
    for (std::size_t i = 0; i <= camera; ++i) {
        const json& transform = transforms[i];
        // An absent scale is 1, which changes no length, while an absent translation or rotation
        // is 0. Using 0 for scale as well would shrink whatever it multiplies to nothing.
        chain.push_back(TransformValues{
            .translation = triple(member(transform, "translation"), {"x", "y", "z"}, 0),
            .rotation = triple(member(transform, "rotation"), {"pan", "tilt", "roll"}, 0),
            .scale = triple(member(transform, "scale"), {"x", "y", "z"}, 1)});
        const json* id = member(transform, "id");
        through += (i == 0 ? "" : " > ") + (id ? id->get<std::string>() : std::string("-"));
    }
    const Pose pose = composed_pose(chain);
    // The result is ordered, so its members stay in this order when written. The rotation is taken
    // back as pan, tilt, roll, the order in which triple() put it in.
    return {{"x", pose.position[0]},   {"y", pose.position[1]},    {"z", pose.position[2]},
            {"pan", pose.rotation[0]}, {"tilt", pose.rotation[1]}, {"roll", pose.rotation[2]},
            {"through", through}};
}

void read_lens(const json& document, wire::Observation& observation) {
    const json* lens = member(document, "lens");
    if (!lens) {
        return;
    }
    observation.values[core::channel_index("foclen")] = number_at(*lens, "pinholeFocalLength");
    if (auto metres = number_at(*lens, "focusDistance")) {
        // From metres to millimetres: a focus distance of 2.5 gives 2500. The channel stays empty
        // if the field is absent.
        observation.values[core::channel_index("focdist")] = *metres * 1000.0;
    }
    if (const json* offset = member(*lens, "projectionOffset")) {
        observation.values[core::channel_index("cx")] = (*offset)["x"].get<double>();
        observation.values[core::channel_index("cy")] = (*offset)["y"].get<double>();
    }
    if (const json* distortion = member(*lens, "distortion")) {
        // Only the first distortion in the list feeds the channels. The whole list still reaches
        // the details, since "distortion" is not among `lens_channel_fields`.
        const json& radial = distortion->front()["radial"];
        observation.values[core::channel_index("k1")] = radial[0].get<double>();
        // One coefficient is enough, and k2 then stays empty. Indexing past the end of a const
        // array would be undefined behaviour.
        if (radial.size() > 1) {
            observation.values[core::channel_index("k2")] = radial[1].get<double>();
        }
    }
    if (const json* encoders = member(*lens, "encoders")) {
        // Once the object is present the encoders are set, even if only one of the three is in it;
        // the others stay empty inside.
        observation.encoders = wire::LensEncoders{.zoom = number_at(*encoders, "zoom"),
                                                  .focus = number_at(*encoders, "focus"),
                                                  .iris = number_at(*encoders, "iris")};
    }
}

void read_static(const json& document, wire::Observation& observation) {
    const json* block = member(document, "static");
    // Each step passes a null on to the next, so a sample that lacks any of the three levels
    // simply leaves `chip_size` unset.
    const json* camera = block ? member(*block, "camera") : nullptr;
    const json* dimensions = camera ? member(*camera, "activeSensorPhysicalDimensions") : nullptr;
    if (dimensions) {
        observation.chip_size = wire::ChipSize{(*dimensions)["width"].get<double>(),
                                               (*dimensions)["height"].get<double>()};
    }
}

void read_identity(const json& document, wire::Observation& observation) {
    if (const json* number = member(document, "sourceNumber")) {
        observation.identity.source_number = number->get<std::uint32_t>();
    }
    if (const json* id = member(document, "sourceId")) {
        observation.identity.source_id = id->get<std::string>();
    }
}

std::string number_text(double value) {
    char text[32];
    // Six significant digits, enough for a summary line: 0.123456789 becomes 0.123457. The details
    // keep the unrounded number.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The lens fields read_lens() has taken over completely, left out of the extras so that they are
// not reported twice.
constexpr std::array<std::string_view, 4> lens_channel_fields{"pinholeFocalLength", "focusDistance",
                                                              "projectionOffset", "encoders"};

// Calls `visit(key, value)` for each lens field beyond the channels, in the order the format
// lists them.
template <typename Visit>
void for_each_lens_extra(const json& lens, Visit visit) {
    const Field& lens_field = *sample_field().member("lens");
    // Goes by the table because the document cannot give an order: nlohmann's default object sorts
    // its keys. Lens members unknown to the table are therefore not visited.
    for (const Field& field : lens_field.members) {
        const json* value = member(lens, field.key);
        if (value && std::find(lens_channel_fields.begin(), lens_channel_fields.end(), field.key) ==
                         lens_channel_fields.end()) {
            visit(field.key, *value);
        }
    }
}

// The lens fields beyond the channels: a number with its value, a list with its length, an
// object by its name.
std::string lens_text(const json& lens) {
    std::string text;
    for_each_lens_extra(lens, [&text](std::string_view key, const json& value) {
        text += (text.empty() ? "" : ", ") + std::string(key);
        if (value.is_number()) {
            text += " " + number_text(value.get<double>());
        } else if (value.is_array()) {
            // One distortion entry reads "distortion x1". A value that is neither a number nor a
            // list adds its key alone.
            text += " x" + std::to_string(value.size());
        }
    });
    return text;
}

// With locked true, present false and a frequency of 30000 over 1001, the source is followed by ",
// locked, not present, 30000/1001 Hz". The frequency stays a fraction, since such rates have no
// exact decimal form. The source, the lock and the members inside `ptp` are read without a test
// and must have passed the table check.
std::string synchronization_text(const json& synchronization) {
    std::string text = synchronization["source"].get<std::string>();
    text += synchronization["locked"].get<bool>() ? ", locked" : ", not locked";
    if (const json* present = member(synchronization, "present")) {
        text += present->get<bool>() ? ", present" : ", not present";
    }
    if (const json* frequency = member(synchronization, "frequency")) {
        text += ", " + std::to_string((*frequency)["num"].get<std::uint64_t>()) + "/" +
                std::to_string((*frequency)["denom"].get<std::uint64_t>()) + " Hz";
    }
    if (const json* ptp = member(synchronization, "ptp")) {
        text += ", " + (*ptp)["profile"].get<std::string>() + " domain " +
                std::to_string((*ptp)["domain"].get<std::uint64_t>()) + " leader " +
                (*ptp)["leaderIdentity"].get<std::string>();
    }
    return text;
}

wire::Observation observation_of(const json& document) {
    wire::Observation observation;
    observation.kind = wire::Observation::Kind::sample;
    read_timing(document, observation);
    // Has to come before the details are built, since pose_of() needs the camera's index. It is
    // empty only if the sample has no transforms, and then there is no pose either.
    const std::optional<std::size_t> camera = read_transforms(document, observation);
    read_lens(document, observation);
    read_static(document, observation);
    read_identity(document, observation);
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    if (camera) {
        const json& transforms = document["transforms"];
        // A copy, so the details do not depend on the document, which ends with decode_payload().
        details["transforms"] = transforms;
        details["pose"] = pose_of(transforms, *camera);
    }
    if (const json* lens = member(document, "lens")) {
        observation.lens = lens_text(*lens);
        nlohmann::ordered_json extras = nlohmann::ordered_json::object();
        for_each_lens_extra(*lens, [&extras](std::string_view key, const json& value) {
            extras[std::string(key)] = value;
        });
        // An empty `extras` is not stored, so the "lens" member appears in the details only when
        // it has something in it.
        if (!extras.empty()) {
            details["lens"] = std::move(extras);
        }
    }
    if (const json* tracker = member(document, "tracker")) {
        details["tracker"] = *tracker;
    }
    const json* timing = member(document, "timing");
    // `timing` may be null, so it is tested before each lookup, here and in the loop below.
    if (const json* synchronization = timing ? member(*timing, "synchronization") : nullptr) {
        observation.synchronization = synchronization_text(*synchronization);
        details["synchronization"] = *synchronization;
    }
    nlohmann::ordered_json timing_details = nlohmann::ordered_json::object();
    // The sequence number and sample timestamp are not in this list because read_timing() has
    // already put them in fields of their own.
    for (const char* key : {"mode", "sampleRate", "recordedTimestamp", "timecode"}) {
        if (const json* value = timing ? member(*timing, key) : nullptr) {
            timing_details[key] = *value;
        }
    }
    if (!timing_details.empty()) {
        details["timing"] = std::move(timing_details);
    }
    if (!details.empty()) {
        // Shared and const, so copies of the observation can point to one set of details without
        // copying it. With nothing to tell, the pointer stays null and a reader must test it.
        observation.details = std::make_shared<const nlohmann::ordered_json>(std::move(details));
    }
    return observation;
}

}  // namespace

wire::Decoded decode_payload(std::string_view payload, Encoding encoding,
                             const VersionChoice& choice) {
    try {
        const json document = parsed(payload, encoding);
        // Before the table check, so a sample summed by the wrong version's rule is reported as
        // that and not by some other field's fault.
        const ProtocolVersion version = version_read(document, choice);
        // The version was already held to its field if the sample has one, so it is passed over
        // here; a protocol object that lacks it is still judged by this walk.
        check_field(document, sample_field(), Where{}, &version_field());
        wire::Observation observation = observation_of(document);
        observation.protocol_version = version_name(version);
        observation.encoding = encoding_name(encoding);
        // Carries only its own data out of the block, while `document` is destroyed here.
        return observation;
    } catch (const Refusal& refusal) {
        return wire::Fault{refusal.reason, refusal.detail};
    }
}

wire::Decoded decode(std::string_view datagram, std::optional<ProtocolVersion> forced) {
    const auto header = read_header(datagram);
    if (const auto* fault = std::get_if<wire::Fault>(&header)) {
        return *fault;
    }
    const auto& checked = std::get<Header>(header);
    // A whole sample in one datagram starts at offset 0 and is also the last segment. Offset 0
    // without the last mark is the first of several, and a later offset is a middle or final
    // piece; neither can be parsed alone.
    if (checked.segment_offset != 0 || !checked.last_segment) {
        return wire::Fault{fault_reason("incomplete_sample"),
                           "sample " + std::to_string(checked.sequence) +
                               " has more than this segment (offset " +
                               std::to_string(checked.segment_offset) +
                               (checked.last_segment ? ", the last)" : ", not the last)")};
    }
    // substr() throws if the datagram is shorter than the header, so this counts on read_header()
    // having refused such a one. What follows the header is the payload, in the encoding the
    // header names.
    return decode_payload(datagram.substr(header_size), checked.encoding,
                          {checked.summed_as, forced});
}

}  // namespace wire::opentrackio
