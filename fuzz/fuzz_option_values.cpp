// The values the command-line tools take, on any text, durations and percentages with their
// units among them. The first byte picks the reader, the
// rest is the text. Promises: a refusal is one printable line; what is accepted lies where
// the reader says and reads back the same from its own canonical text.
#include <cmath>
#include <numeric>
#include <string>
#include <variant>

#include "Check.h"
#include "core/NumberInput.h"
#include "core/Rate.h"
#include "engine/Faults.h"
#include "net/Endpoint.h"
#include "wire/freed/Message.h"
#include "wire/freed/Profiles.h"

namespace {

// Turns a reader's result into a pointer, or null once the refusal's reason has been checked. The
// pointer leads into `read`, so callers keep the variant in a named variable for as long as they
// use the value.
template <typename Value>
const Value* accepted(const std::variant<Value, std::string>& read, std::string_view text) {
    if (const auto* reason = std::get_if<std::string>(&read)) {
        fuzz::expect_reason(*reason, text);
        return nullptr;
    }
    return &std::get<Value>(read);
}

// The value would not outlive the call.
template <typename Value>
const Value* accepted(std::variant<Value, std::string>&& read, std::string_view text) = delete;

// Puts the same text through two parsers, one for a host and port and one for an address and port,
// and reads back what either accepts.
void check_endpoint(std::string_view text) {
    const auto read_host_port = net::parse_host_port(text);
    if (const auto* destination = accepted(read_host_port, text)) {
        fuzz::expect(destination->port >= 1, "a port is 1 to 65535", text);
        // A colon inside the host would make the HOST:PORT text built below ambiguous.
        fuzz::expect(!destination->host.empty() && destination->host.find(':') == std::string::npos,
                     "a host is not empty and has no colon", text);
        const std::string canonical = destination->host + ':' + std::to_string(destination->port);
        const auto read_again = net::parse_host_port(canonical);
        const auto* again = accepted(read_again, canonical);
        // The null test matters: accepted() lets a well-worded refusal pass, but refusing the
        // canonical text is a broken promise here.
        fuzz::expect(again != nullptr && *again == *destination,
                     "HOST:PORT of a destination reads back the same", text);
    }
    // Tries the text without a default address and then with one, since a text may be acceptable
    // in just one of the two cases; hence a refusal continues the loop instead of returning.
    for (const std::optional<std::uint32_t> default_address :
         {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(0x7f000001)}) {
        const auto read_endpoint = net::parse_endpoint(text, default_address);
        const auto* endpoint = accepted(read_endpoint, text);
        if (endpoint == nullptr) {
            continue;
        }
        fuzz::expect(endpoint->port >= 1, "a port is 1 to 65535", text);
        const std::string canonical = endpoint->text();
        // Read without a default address, so text() has to spell out the address even when it came
        // from the default.
        const auto read_again = net::parse_endpoint(canonical);
        const auto* again = accepted(read_again, canonical);
        fuzz::expect(again != nullptr && *again == *endpoint,
                     "ADDR:PORT of an endpoint reads back the same", text);
    }
}

void check_rate(std::string_view text) {
    const auto read_rate = core::parse_rate(text);
    const auto* rate = accepted(read_rate, text);
    if (rate == nullptr) {
        return;
    }
    // Multiplying by den compares num/den with the limit in whole numbers, free of rounding.
    fuzz::expect(rate->num > 0 && rate->den > 0 && rate->num <= core::highest_rate * rate->den,
                 "a rate is above 0 and at most the highest", text);
    // A text of 50/2, if accepted, must therefore come back as 25/1.
    fuzz::expect(std::gcd(rate->num, rate->den) == 1, "a rate is in lowest terms", text);
    fuzz::expect(fuzz::is_printable_line(rate->text()), "a rate's text is one line", text);
    // Built from num and den, because rate->text() is held to being printable and not to being
    // readable by parse_rate.
    const std::string fraction = std::to_string(rate->num) + '/' + std::to_string(rate->den);
    const auto read_again = core::parse_rate(fraction);
    const auto* again = accepted(read_again, fraction);
    fuzz::expect(again != nullptr && *again == *rate, "N/D of a rate reads back the same", text);
}

void check_seconds(std::string_view text) {
    const auto read_seconds = core::parse_seconds(text);
    const auto* seconds = accepted(read_seconds, text);
    if (seconds != nullptr) {
        // Both tests are needed: infinity is above zero, and zero is finite. Zero itself must be
        // refused.
        fuzz::expect(std::isfinite(*seconds) && *seconds > 0.0,
                     "a duration is finite and above zero", text);
    }
}

// A number of each quantity: what is taken is finite, and a duration with a unit is the bare
// number times the unit, so "1.5s" is "1500" milliseconds, and "%" changes nothing.
void check_quantity(std::string_view text) {
    for (const core::Quantity quantity : {core::Quantity::plain, core::Quantity::percent,
                                          core::Quantity::milliseconds, core::Quantity::seconds}) {
        // A refusal here is an empty optional without a reason, so there is no message to check.
        const std::optional<double> value = core::parse_quantity(text, quantity);
        if (!value) {
            continue;
        }
        fuzz::expect(std::isfinite(*value), "a quantity is finite", text);
        const std::optional<double> bare = core::parse_number(text);
        if (bare) {
            fuzz::expect(*value == *bare, "a bare number is in the quantity's own unit", text);
        }
        // parse_number takes no unit, so a plain quantity may accept nothing that parse_number
        // refuses; "5%" has to fail here although it may pass as a percentage.
        fuzz::expect(quantity != core::Quantity::plain || bare, "a plain number takes no unit",
                     text);
    }
    const auto as_ms = core::parse_quantity(text, core::Quantity::milliseconds);
    const auto as_s = core::parse_quantity(text, core::Quantity::seconds);
    // Bare numbers are left out because "1500" means 1500 ms in one reading and 1500 s in the
    // other. The last test leaves out durations that overflow when scaled, such as 1e306 s.
    if (as_ms && as_s && !core::parse_number(text) && std::isfinite(*as_s * 1000.0)) {
        // The two readings may round differently, so the tolerance is relative: for "1.5s", 1500
        // may be off by 1.5e-6. The added 1e-300 covers values so tiny that the relative part
        // rounds to zero.
        fuzz::expect(std::fabs(*as_ms - *as_s * 1000.0) <= 1e-9 * std::fabs(*as_ms) + 1e-300,
                     "a duration with a unit is the same time in ms and in s", text);
    }
}

void check_whole_number(std::string_view text) {
    // The full range and a narrow one: "0" fits the first and must be refused by the second.
    for (const auto& [lowest, highest] : {std::pair<std::uint64_t, std::uint64_t>{0, UINT64_MAX},
                                          std::pair<std::uint64_t, std::uint64_t>{1, 65535}}) {
        const std::optional<std::uint64_t> number = core::whole_number(text, lowest, highest);
        if (!number) {
            continue;
        }
        fuzz::expect(*number >= lowest && *number <= highest, "a number lies in its bounds", text);
        const std::string digits = std::to_string(*number);
        // Skips leading zeros but keeps the last character: "007" is compared as "7" and "000" as
        // "0". The subtraction needs a non-empty text, so whole_number must refuse an empty one.
        const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
        // Comparing with the digits also rules out signs, blanks and trailing characters in an
        // accepted text.
        fuzz::expect(text.substr(first) == digits, "a number is the text's digits", text);
    }
}

void check_range(std::string_view text) {
    const auto read_range = wire::freed::parse_range(text);
    const auto* range = accepted(read_range, text);
    if (range != nullptr) {
        // The ends are checked one by one; nothing here requires lo to be below hi.
        fuzz::expect(range->lo <= wire::freed::encoder_max && range->hi <= wire::freed::encoder_max,
                     "a range's ends lie in 0..0xFFFFFF", text);
        // Written in decimal whatever the notation of the text, so the second read tests the value
        // and not the spelling.
        const std::string decimal = std::to_string(range->lo) + ':' + std::to_string(range->hi);
        const auto read_again = wire::freed::parse_range(decimal);
        const auto* again = accepted(read_again, decimal);
        fuzz::expect(again != nullptr && *again == *range, "LO:HI of a range reads back the same",
                     text);
    }
}

void check_spare(std::string_view text) {
    const auto read_spare = wire::freed::parse_spare(text);
    const auto* spare = accepted(read_spare, text);
    if (spare != nullptr) {
        // Stricter than reading back: another letter case or a surrounding blank must be refused,
        // since the name has to equal the input.
        fuzz::expect(wire::freed::name_of(*spare) == text, "a spare is taken by its exact name",
                     text);
    }
}

// A fault item: a refusal is one line; what is taken lies in the ranges the sender documents.
void check_fault(std::string_view text) {
    engine::FaultSettings settings;
    // The sense is reversed from the other readers: a value in this optional is the refusal, and
    // an empty one means that settings were changed. Fields the item did not touch keep their
    // defaults, which must pass the checks below as well.
    if (const std::optional<std::string> reason = engine::set_fault(settings, text)) {
        fuzz::expect_reason(*reason, text);
        return;
    }
    const auto percent = [](double p) { return std::isfinite(p) && p >= 0.0 && p <= 100.0; };
    // A loss of 100 percent is allowed, but a burst share has to stay below 100.
    fuzz::expect(percent(settings.loss_percent) && percent(settings.burst_percent) &&
                     settings.burst_percent < 100.0 && percent(settings.duplicate_percent) &&
                     percent(settings.reorder_percent) && percent(settings.corrupt_percent),
                 "percentages lie in 0-100", text);
    // The burst length matters once bursts are on, so it is left unchecked at 0 percent.
    fuzz::expect(settings.burst_percent == 0.0 || settings.burst_length >= 1.0,
                 "a burst is at least one datagram long", text);
    fuzz::expect(std::isfinite(settings.delay_ms) && std::isfinite(settings.jitter_ms) &&
                     std::isfinite(settings.outage_seconds) &&
                     std::isfinite(settings.outage_every_seconds),
                 "times are finite", text);
    fuzz::expect(settings.delay_ms >= 0.0 && settings.delay_ms <= 60'000.0 &&
                     settings.jitter_ms >= 0.0 && settings.jitter_ms <= 60'000.0,
                 "delays lie in 0-60000 ms", text);
    // Without outages both times are zero, which passes; the second condition refuses a negative
    // period.
    fuzz::expect(settings.outage_seconds <= settings.outage_every_seconds &&
                     (settings.outage_every_seconds == 0.0 || settings.outage_every_seconds > 0.0),
                 "an outage fits its period", text);
    fuzz::expect(std::isfinite(settings.drift_ppm) && std::fabs(settings.drift_ppm) <= 100'000.0,
                 "a drift lies in +-100000 ppm", text);
    // What the model draws from it stays within the datagram.
    engine::FaultModel model(settings, 1);
    // The model is told of a 29-byte datagram, so a flipped byte must have an offset from 0 to 28.
    // No flip at all is fine too.
    const engine::FaultAction action =
        model.next(std::int64_t(settings.outage_every_seconds * 1e9), 29);
    fuzz::expect(!action.flipped_byte || *action.flipped_byte < 29, "a flipped byte is inside",
                 text);
}

// In the order of make_corpus's `Reader`.
constexpr std::array<void (*)(std::string_view), 8> readers{
    check_endpoint, check_rate,  check_seconds, check_whole_number,
    check_range,    check_spare, check_fault,   check_quantity,
};

}  // namespace

// An empty input has no byte to choose a reader with, so it is left before data[0] is read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // A one-byte input gives an empty text, so the readers must cope with that.
    const std::string_view text = fuzz::bytes_of(data, size).substr(1);
    // The remainder keeps the index inside the table: byte 10 gives 2, which is check_seconds.
    // Reordering or resizing the table changes which reader a stored input reaches.
    readers[data[0] % readers.size()](text);
    return 0;
}
