#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Formats.h"
#include "wire/StreamTable.h"

namespace tools::relay {

// The relay's input streams as people see them: each stream of the relay's wire::StreamTable,
// once a datagram of it arrived, with what it received and its malformed datagrams, and the
// stream of the outbox that sends what it gives. The run's thread adds and counts; the status
// table reads from another thread. Its size is the table's, which is bounded.
class Inputs {
public:
    struct Input {
        std::string sender;    // "127.0.0.1:5000 -> 127.0.0.1:7000", or "other sources -> ..."
        std::string identity;  // as wire::Identity::text() gives it; empty if it names none
        wire::Format format = wire::Format::text;
        std::atomic<std::uint64_t> received{0};
        std::atomic<std::uint64_t> malformed{0};
        std::atomic<std::int64_t> out_stream{-1};  // none yet: -1
    };

    // The number of the input of table stream `stream`, whose key is `key`: from 0, in the order
    // the inputs first come, as the truth file's camera column and messages count them (from
    // 1). Made the first time; on the run's thread.
    std::uint32_t number(wire::StreamTable::StreamId stream, const wire::StreamKey& key);
    // On the run's thread.
    Input& operator[](std::uint32_t number) { return *_inputs[number]; }
    // On the run's thread: counts a malformed datagram's reason.
    void count_reason(std::string_view reason);

    // From any thread: how many inputs there are, and one of them.
    std::size_t size() const;
    const Input& at(std::size_t input) const;

    // Malformed datagrams by the decoders' reasons, in the order of the names; read once the
    // run has ended.
    const std::map<std::string, std::uint64_t, std::less<>>& malformed_reasons() const {
        return _reasons;
    }

private:
    mutable std::mutex _lock;  // guards the growth of _inputs and _by_stream
    std::vector<std::unique_ptr<Input>> _inputs;
    std::vector<std::int32_t> _by_stream;  // the input of each table stream; -1: none yet
    std::map<std::string, std::uint64_t, std::less<>> _reasons;
};

}  // namespace tools::relay
