/*
 * Turns ordinary samples into ones that trip careless receivers, one case after another.
 * `pitfall_place` maps a sample's index to a row of the `cases` table and a position in that row's
 * run; the row's function takes a PitfallEdit and changes the JSON document in place, and
 * `meaning` with it where a receiver should now read something else. Rows whose difficulty lies in
 * the datagrams leave the document alone and set the packet order or the version flag instead. The
 * edits expect a fresh sample with the camera as its first transform.
 */
#include "wire/opentrackio/Pitfalls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "wire/opentrackio/Fields.h"
#include "wire/opentrackio/PitfallEdit.h"
#include "wire/opentrackio/Timecode.h"

namespace wire::opentrackio {

namespace {

using nlohmann::json;

constexpr std::uint64_t samples_at_unknown_rate = 30;

// Finds the camera by position, not by id, so it is right only until a case inserts another
// transform in front.
json& camera(PitfallEdit& edit) { return edit.document["transforms"][0]; }

// Takes channel `name` of `part` ("translation", "rotation") out of the camera transform and
// out of what a receiver reads.
void drop_member(PitfallEdit& edit, const char* part, const char* name) {
    camera(edit)[part].erase(name);
    // The name serves both as JSON key and as channel name, so it must be known as both; the
    // channel lookup is dereferenced without a test.
    edit.meaning.values[*core::channel_named(name)].reset();
}

// Adds `turns` whole turns to each of the camera's angles, away from 0, so that each lies
// beyond ±180° (and beyond ±360° from two turns on). What a receiver reads is what is written.
void turn_angles(PitfallEdit& edit, double turns) {
    json& rotation = camera(edit)["rotation"];
    for (const char* angle : {"pan", "tilt", "roll"}) {
        // Indexing a missing key would insert a null, and reading that as a double would throw.
        if (!rotation.contains(angle)) {
            continue;
        }
        const double value = rotation[angle].get<double>();
        // One turn makes 10 into 370 and -10 into -370; an angle of 0 goes down, to -360. Turning
        // away from 0 matters, since 10 - 360 would be only -350.
        const double written = value + (value > 0.0 ? 360.0 : -360.0) * turns;
        rotation[angle] = written;
        edit.meaning.values[*core::channel_named(angle)] = written;
    }
}

// A rational of the same value with the largest numerator and denominator that still fit.
void widen(json& rational) {
    const auto num = rational["num"].get<std::uint64_t>();
    const auto den = rational["denom"].get<std::uint64_t>();
    // One whole factor multiplies both parts, which keeps the value exact; it is the smaller of
    // the two that fit, so neither limit is passed. Both parts must be above 0, as each divides
    // its limit.
    const std::uint64_t by = std::min(largest_rational_num / num, largest_rational_den / den);
    rational = {{"num", num * by}, {"denom", den * by}};
}

// `count` characters (code points) of text in several scripts, 1-4 UTF-8 bytes each.
std::string long_text(std::size_t count) {
    // Each entry is one whole code point, so cutting the text at any count never splits a
    // character. The lengths are 1, 2, 3, 4, 1, 2, 3 and 1 bytes, so eight characters take 17
    // bytes.
    static constexpr std::array<std::string_view, 8> pieces{
        "K", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x8e\xa5", "-", "\xd0\x96", "\xe2\x82\xac", " "};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += pieces[i % pieces.size()];
    }
    return text;
}

// Every number of `value` whose value is whole, written as an integer (within ±2^53, where a
// double holds every integer).
void whole_as_integer(json& value) {
    // Goes down through objects and arrays alike; only the leaves are converted.
    if (value.is_structured()) {
        for (json& member : value) {
            whole_as_integer(member);
        }
        return;
    }
    constexpr double exact = 9007199254740992.0;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Both tests come before the cast, which is undefined for a double outside the integer's
        // range. 30.0 becomes 30 and 29.97 stays as it is; NaN fails the first test and infinity
        // the second.
        if (std::trunc(number) == number && std::fabs(number) <= exact) {
            value = std::int64_t(number);
        }
    }
}

void without_id(PitfallEdit& edit) { camera(edit).erase("id"); }

void without_members(PitfallEdit& edit) {
    // Goes through `drop_member` so that `meaning` loses y and tilt together with the document.
    drop_member(edit, "translation", "y");
    drop_member(edit, "rotation", "tilt");
}

// A transform at the origin, turned by nothing.
json origin(std::string_view id) {
    return {{"id", id},
            {"translation", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}},
            {"rotation", {{"pan", 0.0}, {"tilt", 0.0}, {"roll", 0.0}}}};
}

void camera_after_a_namesake(PitfallEdit& edit) {
    // Pushes the camera to index 1, after which `camera` would return the crane. `meaning` stays,
    // because the values to be read are still the real camera's.
    edit.document["transforms"].insert(edit.document["transforms"].begin(), origin("Camera crane"));
}

void no_camera_id(PitfallEdit& edit) {
    // The renaming must come before the insertion: afterwards index 0 is the dolly, and it would
    // be renamed instead.
    camera(edit)["id"] = "Head";
    edit.document["transforms"].insert(edit.document["transforms"].begin(), origin("Dolly"));
}

void half_turn(PitfallEdit& edit) { turn_angles(edit, 1.0); }
void full_turns(PitfallEdit& edit) { turn_angles(edit, 2.0); }

void wide_rational(PitfallEdit& edit) {
    json& timing = edit.document["timing"];
    // Uses contains because indexing an absent key would add a null member to the sample. A rate
    // that is absent becomes a null pointer and is skipped; the two are widened separately, each
    // from its own numbers.
    for (json* rational :
         {timing.contains("sampleRate") ? &timing["sampleRate"] : nullptr,
          timing.contains("timecode") ? &timing["timecode"]["frameRate"] : nullptr}) {
        if (rational != nullptr) {
            widen(*rational);
        }
    }
}

void no_optional_block(PitfallEdit& edit) {
    json& document = edit.document;
    // The new object is built in full, from copies of the old members, before the assignment
    // replaces the document it reads from.
    document = {{"protocol", document["protocol"]},
                {"sampleId", document["sampleId"]},
                {"sourceId", document["sourceId"]},
                {"sourceNumber", document["sourceNumber"]},
                {"timing", {{"sequenceNumber", document["timing"]["sequenceNumber"]}}}};
    wire::Observation& meaning = edit.meaning;
    // Starts from a default Observation and copies back only what the reduced document still
    // tells. A field added to Observation is thus dropped in this case unless it is copied here
    // too.
    wire::Observation kept;
    kept.kind = meaning.kind;
    kept.identity = meaning.identity;
    kept.sequence = meaning.sequence;
    kept.protocol_version = meaning.protocol_version;
    kept.encoding = meaning.encoding;
    meaning = kept;
}

void longest_texts(PitfallEdit& edit) {
    // At the 1023 characters the case names, one text is 127 rounds of 17 bytes and 16 more, 2175
    // in all. The two together, 4350 bytes, exceed the 1484 that a segment can hold.
    const std::string text = long_text(longest_text);
    edit.document["tracker"] = {{"notes", text}, {"slate", text}};
}

void escaped_text(PitfallEdit& edit) {
    // Sixteen characters are two rounds of the pieces, so the text has two four-byte characters,
    // the kind that needs a surrogate pair.
    edit.document["tracker"] = {{"notes", long_text(16)}};
    // The document keeps plain UTF-8; the flag leaves the escaping to whoever writes it out as
    // JSON.
    edit.ascii_escapes = true;
}

void whole_numbers(PitfallEdit& edit) {
    json& lens = edit.document["lens"];
    lens["fStop"] = 4.0;
    camera(edit)["scale"] = {{"x", 1.0}, {"y", 1.0}, {"z", 1.0}};
    // Runs last, so that the aperture and scale set just above as doubles are converted with the
    // rest.
    whole_as_integer(edit.document);
}

// Removes the rate alone; a timecode in the sample keeps its own frameRate.
void no_sample_rate(PitfallEdit& edit) { edit.document["timing"].erase("sampleRate"); }

void lens_without_encoders(PitfallEdit& edit) {
    // erase returns how many members it removed, so `meaning` is touched only if the lens had
    // encoders.
    if (edit.document["lens"].erase("encoders") != 0) {
        edit.meaning.encoders.reset();
    }
}

// 29.97 frames a second, drop-frame, labelled so that the case's samples run through the
// first minute's end: 00:00:59;29 is followed by 00:01:00;02.
void drop_frame_minute(PitfallEdit& edit) {
    constexpr std::uint64_t first_of_minute_one = 1800;  // frames 0-1799 are minute 0
    // The cap keeps the unsigned subtraction below from going under 0 at very high rates: the
    // first label is then frame 900 at the lowest.
    const std::uint64_t samples = std::min(pitfall_samples(edit.context.rate), first_of_minute_one);
    Timecode timecode;
    timecode.rate = core::Rate{30000, 1001};
    timecode.drop_frame = true;
    // Puts the minute's end at the middle of the run. With 30 samples, sample 0 is frame 1785,
    // sample 14 is 1799 (00:00:59;29) and sample 15 is 1800 (00:01:00;02).
    label_frame(first_of_minute_one - samples / 2 + edit.place.sample, timecode);
    edit.document["timing"]["timecode"] = {
        {"hours", timecode.hours},
        {"minutes", timecode.minutes},
        {"seconds", timecode.seconds},
        {"frames", timecode.frames},
        {"frameRate", {{"num", timecode.rate.num}, {"denom", timecode.rate.den}}},
        {"dropFrame", true}};
}

// For cases that change only how the sample is cut, ordered or summed, so that every row has a
// function to call.
void nothing(PitfallEdit& /*edit*/) {}

// The order of the rows is the order in which a stream goes through them, and a row's position is
// the case number `pitfall_place` returns. Rows that leave out the last members take the defaults
// of Pitfall.
constexpr std::array cases{
    Pitfall{"transform without id",
            "the schema requires only translation and rotation; a receiver that finds the camera "
            "by id reads a key that is not there",
            without_id},
    Pitfall{"translation and rotation missing members",
            "each of x, y, z, pan, tilt and roll is optional; a receiver that reads all three "
            "of each reads a key that is not there (here y and tilt)",
            without_members},
    Pitfall{"camera after a transform whose id contains Camera",
            "a receiver that matches the id by substring, or takes the first transform, reads "
            "\"Camera crane\" at the origin instead of \"Camera\"",
            camera_after_a_namesake},
    Pitfall{"several transforms and none called Camera",
            "the camera is then the last transform (\"Dolly\" > \"Head\"); a receiver that "
            "looks for \"Camera\" finds none, and one that takes the first reads the dolly",
            no_camera_id},
    Pitfall{"angles beyond +-180 degrees",
            "each angle turned once more, away from 0: a receiver that assumes -180 to 180 "
            "clamps, wraps wrongly or refuses them",
            half_turn},
    Pitfall{"angles beyond a full turn",
            "each angle turned twice more, away from 0: a receiver that wraps once, or keeps "
            "angles within one turn, is wrong",
            full_turns},
    Pitfall{"sample rate with a large denominator",
            "sampleRate and the timecode's frameRate are the rate's value as the widest "
            "fraction that fits: a receiver that matches known rates, or multiplies num and "
            "denom in 32 bits, fails",
            wide_rational},
    Pitfall{"every optional block absent",
            "only the identifiers, protocol and timing.sequenceNumber: a receiver that expects "
            "transforms, lens or a timecode reads keys that are not there",
            no_optional_block},
    Pitfall{"longest strings in non-ASCII text",
            "tracker.notes and tracker.slate of 1023 characters in 1 to 4 UTF-8 bytes each: a "
            "receiver that counts bytes or UTF-16 units, or expects ASCII, refuses or cuts "
            "them, and the sample needs several segments",
            longest_texts},
    Pitfall{"non-ASCII text as escapes",
            "in JSON, tracker.notes has every character beyond ASCII as a \\u escape, one "
            "beyond U+FFFF as a surrogate pair: a receiver that reads strings without "
            "decoding escapes, or pairs, misreads them (CBOR has no escapes: UTF-8 as is)",
            escaped_text},
    Pitfall{"whole numbers without a fraction",
            "every whole value written as an integer (30, not 30.0; CBOR integers), fStop 4 "
            "and a camera scale of 1 among them: a receiver that wants a float type refuses "
            "them",
            whole_numbers},
    Pitfall{"sample timestamp without a sample rate",
            "sampleRate is optional: a receiver that turns sampleTimestamp into a timecode by "
            "the sample rate divides by nothing",
            no_sample_rate},
    Pitfall{"lens without encoders",
            "encoders and rawEncoders are optional: a receiver that reads the lens's encoders "
            "whenever there is a lens finds none",
            lens_without_encoders},
    Pitfall{"segments out of order",
            "the sample cut into three segments or more, the last sent first: a receiver that "
            "appends segments as they come, or takes the last-segment flag as the end, "
            "reads a broken payload",
            nothing, PitfallPackets::last_segment_first},
    Pitfall{"the other protocol version",
            "one source's samples name 1.0.0 and 1.0.1 in turn, each summed as its version "
            "does: a receiver that settles the version once refuses the others' checksums",
            nothing, PitfallPackets::in_order, true},
    Pitfall{"drop-frame timecode across a minute",
            "a 29.97 drop-frame timecode from 00:00:59;xx to 00:01:00;02: a receiver that "
            "counts frames 0 and 1 of the minute, or ignores dropFrame, is off by two frames",
            drop_frame_minute},
};

}  // namespace

// The span views a constant of static lifetime, so callers may keep it.
std::span<const Pitfall> pitfalls() { return cases; }

// How many samples in a row one case gets: about a second's worth, the rate rounded up to a whole
// number. 30000/1001 gives 30, 25/1 gives 25, and 1/2, a sample every two seconds, gives 1. The
// result is never 0, which `pitfall_place` needs in order to divide by it.
std::uint64_t pitfall_samples(core::Rate rate) {
    if (rate.num == 0 || rate.den == 0) {
        return samples_at_unknown_rate;
    }
    return std::max<std::uint64_t>(1, (rate.num + rate.den - 1) / rate.den);
}

PitfallPlace pitfall_place(std::uint64_t index, core::Rate rate) {
    const std::uint64_t samples = pitfall_samples(rate);
    // At 30 samples a case, index 47 is sample 17 of case 1. After all 16 cases, 480 samples, the
    // cycle starts again: index 500 is sample 20 of case 0. The rate must be the one in the edit's
    // context, or the drop-frame case would miss the middle of its run.
    return {std::size_t(index / samples % cases.size()), index % samples};
}

std::string_view pitfall_prefix() { return "pitfall: "; }

}  // namespace wire::opentrackio
