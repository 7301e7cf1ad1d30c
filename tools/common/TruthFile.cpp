/*
 * Writes truth rows to a CSV file by one of two paths: a worker thread that empties a send record
 * at intervals, or direct calls for each batch. Both gather rows in one shared buffer and write it
 * in one go, without a lock, so only one path may be in use at a time. Streams must be described
 * before their datagrams, since a row finds its names by stream index.
 */
#include "common/TruthFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/TruthColumns.h"
#include "core/EscapedText.h"

namespace tools {

namespace {

// Rows are written in batches this far apart; the record keeps what comes in between.
constexpr std::chrono::milliseconds write_interval{100};

}  // namespace

std::variant<std::unique_ptr<TruthFile>, std::string> TruthFile::create(const std::string& path,
                                                                        bool value_faults) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return "cannot write " + core::quoted(path) + ": " + std::strerror(errno);
    }
    std::fputs((truth_header(value_faults) + '\n').c_str(), file);
    return std::unique_ptr<TruthFile>(new TruthFile(file, value_faults));
}

TruthFile::TruthFile(std::FILE* file, bool value_faults)
    : _file(file), _value_faults(value_faults) {}

TruthFile::~TruthFile() { finish(); }

void TruthFile::follow(engine::SendRecord& record) {
    _record = &record;
    _worker.start([this] {
        while (_worker.keep_running()) {
            _worker.pause(write_interval);
            _write(_record->take());
        }
    });
}

bool TruthFile::finish() {
    // Already closed, as when the destructor runs after an explicit call: the earlier result is
    // given again.
    if (_file == nullptr) {
        return !_failed;
    }
    // The worker uses the same buffer and file, so it must end before this thread takes the
    // remaining rows.
    _worker.stop();
    if (_record != nullptr) {
        _write(_record->take());
    }
    // Closing flushes what stdio still buffers, so a full disk may show only here.
    _failed |= std::fclose(_file) != 0;
    _file = nullptr;
    return !_failed;
}

void TruthFile::describe(engine::RecordedStream stream) { _streams.push_back(std::move(stream)); }

void TruthFile::add(engine::Batch& batch) {
    _rows.clear();
    for (const engine::Outgoing& outgoing : batch) {
        if (outgoing.record) {
            _add_row(*outgoing.record);
        }
    }
    _write_rows();
}

void TruthFile::_write(engine::SendRecord::Taken taken) {
    // Streams go first because the datagrams taken with them may already refer to them.
    for (engine::RecordedStream& stream : taken.streams) {
        describe(std::move(stream));
    }
    _rows.clear();
    for (const engine::SentDatagram& datagram : taken.sent) {
        _add_row(datagram);
    }
    _write_rows();
}

void TruthFile::_add_row(const engine::SentDatagram& datagram) {
    const engine::RecordedStream& stream = _streams[datagram.route.stream];
    _rows += truth_row(datagram, stream.destinations[datagram.route.destination], stream.camera,
                       stream.format, _value_faults);
}

void TruthFile::_write_rows() {
    if (_file != nullptr && !_rows.empty()) {
        _failed |= std::fwrite(_rows.data(), 1, _rows.size(), _file) != _rows.size();
    }
}

}  // namespace tools
