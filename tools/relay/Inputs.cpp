/*
 * Gives each table stream an input number in order of first appearance. Inputs are appended and
 * not removed, and each is allocated on its own, so a reference from at() stays good while the
 * list grows.
 */
#include "Inputs.h"

namespace tools::relay {

std::uint32_t Inputs::number(wire::StreamTable::StreamId stream, const wire::StreamKey& key) {
    // Looked up without the lock, as the thread that calls this is the one that changes the lists.
    if (stream < _by_stream.size() && _by_stream[stream] >= 0) {
        return std::uint32_t(_by_stream[stream]);
    }
    auto input = std::make_unique<Input>();
    input->sender = key.source_text() + " -> " + key.listen.text();
    input->identity = key.identity.text();
    input->format = key.format.value_or(wire::Format::text);
    const std::lock_guard lock(_lock);
    if (stream >= _by_stream.size()) {
        _by_stream.resize(stream + 1, -1);
    }
    _by_stream[stream] = std::int32_t(_inputs.size());
    _inputs.push_back(std::move(input));
    return std::uint32_t(_inputs.size() - 1);
}

void Inputs::count_reason(std::string_view reason) {
    // Searches with the view itself, so a string is built only for a reason not counted before.
    auto counted = _reasons.find(reason);
    if (counted == _reasons.end()) {
        counted = _reasons.emplace(std::string(reason), 0).first;
    }
    ++counted->second;
}

std::size_t Inputs::size() const {
    const std::lock_guard lock(_lock);
    return _inputs.size();
}

const Inputs::Input& Inputs::at(std::size_t input) const {
    const std::lock_guard lock(_lock);
    return *_inputs.at(input);
}

}  // namespace tools::relay
