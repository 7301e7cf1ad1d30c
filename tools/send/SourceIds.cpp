/*
 * Turns the text of --source-id into one identifier per camera, or a one-line reason for refusing
 * it. The text is first tried as the start of a urn:uuid, in which case the camera numbers fill
 * the missing digits. Otherwise it is split at its commas, and each piece must be a whole,
 * distinct identifier. Both ways return the identifiers in camera order, camera 1's first, and
 * both stop at the first problem they find.
 */
#include "SourceIds.h"

#include <algorithm>
#include <cstdint>

#include "core/EscapedText.h"
#include "wire/opentrackio/Sample.h"

namespace tools::send {

namespace {

// A version 4 urn:uuid whose characters complete a prefix for the check that it is one.
constexpr std::string_view template_urn = "urn:uuid:00000000-0000-4000-8000-000000000000";
// Where the last group begins, and where the version and variant digits are.
constexpr std::size_t last_group = 33;
constexpr std::size_t version_place = 23;
constexpr std::size_t variant_place = 28;

// Whether `text` is a urn:uuid cut short: the template completes it to one.
bool starts_a_urn(std::string_view text) {
    // A text of the full 45 characters is not a prefix, so a single whole identifier goes to the
    // comma-separated reading.
    return text.size() < template_urn.size() &&
           wire::opentrackio::is_urn_uuid(std::string(text) +
                                          std::string(template_urn.substr(text.size())));
}

std::variant<std::vector<std::string>, std::string> from_prefix(std::string_view prefix,
                                                                std::size_t cameras) {
    const std::string quoted_prefix = core::quoted(prefix);
    if (prefix.size() < last_group) {
        return "the prefix " + quoted_prefix +
               " ends before the last group of digits, the only one the camera number fills";
    }
    // The length check has to come first: from 33 characters on, both places lie inside the
    // prefix.
    if (prefix[version_place] != '4' ||
        std::string_view("89ab").find(prefix[variant_place]) == std::string_view::npos) {
        return "the prefix " + quoted_prefix +
               " is not of a version 4 UUID (urn:uuid:xxxxxxxx-xxxx-4xxx-Yxxx-, Y 8, 9, a or b)";
    }
    const std::size_t digits = template_urn.size() - prefix.size();  // 12 at most
    // With d digits left the highest number is 16^d - 1, so one digit serves 15 cameras and 16 are
    // refused. At most 12 digits are left, so the shift stays at 48 bits or below.
    if (cameras >= (std::uint64_t{1} << (4 * digits))) {
        return "the prefix " + quoted_prefix + " leaves " + std::to_string(digits) +
               (digits == 1 ? " hex digit" : " hex digits") + ", too few for camera " +
               std::to_string(cameras);
    }
    std::vector<std::string> ids;
    for (std::size_t camera = 1; camera <= cameras; ++camera) {
        std::string number(digits, '0');
        // Fills the digits from the right over the zeros: camera 26 with four digits left gives
        // "001a". The check above ensures that `place` never runs below 0.
        for (std::size_t value = camera, place = digits; value > 0; value /= 16) {
            number[--place] = "0123456789abcdef"[value % 16];
        }
        ids.push_back(std::string(prefix) + number);
    }
    return ids;
}

}  // namespace

std::variant<std::vector<std::string>, std::string> read_source_ids(std::string_view text,
                                                                    std::size_t cameras) {
    if (starts_a_urn(text)) {
        return from_prefix(text, cameras);
    }
    std::vector<std::string> ids;
    // The bound includes text.size() so that a trailing comma yields an empty last piece, which is
    // refused rather than ignored. Without a further comma, `comma` is the text's size and `from`
    // steps past it, ending the loop.
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view id = text.substr(from, comma - from);
        if (!wire::opentrackio::is_urn_uuid(id)) {
            return "source id " + core::quoted(id) +
                   " is not \"urn:uuid:\" and a lower-case UUID, nor the start of one";
        }
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            return "source id " + core::quoted(id) + " is given twice; each camera needs its own";
        }
        ids.emplace_back(id);
        from = comma + 1;
    }
    if (ids.size() != cameras) {
        return std::to_string(ids.size()) + (ids.size() == 1 ? " identifier" : " identifiers") +
               " for " + std::to_string(cameras) + (cameras == 1 ? " camera" : " cameras") +
               "; give one per camera, comma-separated, or a prefix the camera number completes";
    }
    return ids;
}

}  // namespace tools::send
