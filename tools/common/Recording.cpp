/*
 * Appends datagrams to a capture file until it is finished or a write fails. Whether `_writer`
 * holds a value is the state: add and finish touch the file only while it does, and `_failed`
 * keeps the outcome for finish to return.
 */
#include "common/Recording.h"

#include <QCoreApplication>

#include <cstdio>

#include "core/EscapedText.h"

namespace tools {

std::variant<Recording, std::string> Recording::start(const std::string& path, std::string option) {
    auto created = capture::PcapWriter::create(path);
    if (auto* error = std::get_if<std::string>(&created)) {
        return *error;
    }
    return Recording(path, std::move(option), std::move(std::get<capture::PcapWriter>(created)));
}

Recording::Recording(std::string path, std::string option, capture::PcapWriter writer)
    : _path(std::move(path)), _option(std::move(option)), _writer(std::move(writer)) {}

void Recording::add(const capture::Datagram& datagram) {
    if (!_writer) {
        return;
    }
    if (const auto error = _writer->write(datagram)) {
        _stop(*error);
    }
}

bool Recording::finish() {
    if (_writer) {
        const auto error = _writer->close();
        // Dropped whether or not closing worked, so a second finish skips this block and returns
        // the same answer.
        _writer.reset();
        if (error) {
            _stop(*error);
        }
    }
    return !_failed;
}

void Recording::_stop(const std::string& reason) {
    // With the writer gone, later calls to add return early, which keeps the message below to one.
    _writer.reset();
    _failed = true;
    std::fprintf(stderr, "%s: %s: recording to %s stopped: %s\n",
                 qPrintable(QCoreApplication::applicationName()), _option.c_str(),
                 core::quoted(_path).c_str(), reason.c_str());
    std::fflush(stderr);
}

}  // namespace tools
