/*
 * Writes a run's sent datagrams as CSV rows, either handed in by the caller or taken from an
 * engine by a worker thread. The stream names are gathered before any row is written, because rows
 * refer to streams and destinations by index. A failed write is remembered, not reported at once,
 * and comes out in the result of `finish()`.
 */
#include "TruthFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/TruthColumns.h"
#include "core/EscapedText.h"

namespace tools::send {

namespace {

// Rows are written in batches this far apart; the engine keeps what comes in between.
constexpr std::chrono::milliseconds write_interval{100};

}  // namespace

std::variant<std::unique_ptr<TruthFile>, std::string> TruthFile::create(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return "cannot write " + quoted(path) + ": " + std::strerror(errno);
    }
    std::fputs((truth_header() + '\n').c_str(), file);
    return std::unique_ptr<TruthFile>(new TruthFile(file));
}

TruthFile::TruthFile(std::FILE* file) : _file(file) {}

// The result is lost here, so a caller that needs to know of a failed write calls `finish()`
// itself.
TruthFile::~TruthFile() { finish(); }

void TruthFile::describe(const engine::StreamSet& streams) {
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        const engine::StreamSettings& settings = streams.settings(stream);
        StreamNames names{
            std::to_string(settings.camera + 1), std::string(settings.encoder->name()), {}};
        for (const engine::DestinationSettings& destination : settings.destinations) {
            names.destinations.push_back(destination.to.text());
        }
        // Appended in the set's order, which makes a datagram's route an index into this list;
        // describing a second set would add its streams after the first's.
        _streams.push_back(std::move(names));
    }
}

void TruthFile::follow(engine::Engine& engine) {
    _engine = &engine;
    // Before the worker starts, as its writes read the names.
    describe(engine.streams());
    _worker.start([this] {
        while (_worker.keep_running()) {
            _worker.pause(write_interval);
            write(_engine->take_sent());
        }
    });
}

bool TruthFile::finish() {
    if (_file == nullptr) {
        // Already closed: a repeated call, such as the destructor's, only repeats the result.
        return !_failed;
    }
    // The worker stops before the last rows are taken here, since both use the same file and
    // failure flag.
    _worker.stop();
    if (_engine != nullptr) {
        write(_engine->take_sent());
    }
    // Closing flushes what stdio still buffers, so a full disk may show only now.
    _failed |= std::fclose(_file) != 0;
    _file = nullptr;
    return !_failed;
}

void TruthFile::write(const std::vector<engine::SentDatagram>& sent) {
    std::string rows;
    for (const engine::SentDatagram& datagram : sent) {
        const StreamNames& stream = _streams[datagram.route.stream];
        rows += truth_row(datagram, stream.destinations[datagram.route.destination], stream.camera,
                          stream.format);
    }
    _failed |= std::fwrite(rows.data(), 1, rows.size(), _file) != rows.size();
}

}  // namespace tools::send
