#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/Worker.h"
#include "engine/Engine.h"

namespace tools::send {

// The ground truth of a run as CSV: one row per datagram the engine sent, with its due and
// send times (nanoseconds on the timetable's clock: the monotonic one when sending), destination,
// camera, format, message, sequence, segment, identity, whether the system took it, and what
// a correct receiver reads from it: every channel value and lens encoder the format carries
// (empty where it carries none), each written so that it reads back to the same double, the
// format's user bits, and what the format could not carry as given. Following an engine, a
// thread of its own takes the engine's record and writes it, so a slow disk never delays a
// datagram; without one, the caller hands it the rows on its own thread.
class TruthFile {
public:
    // The file, created or emptied, with its header row; or why it cannot be.
    static std::variant<std::unique_ptr<TruthFile>, std::string> create(const std::string& path);
    TruthFile(const TruthFile&) = delete;
    TruthFile& operator=(const TruthFile&) = delete;
    ~TruthFile();

    // Starts taking `engine`'s record. The engine must outlive `finish()`.
    void follow(engine::Engine& engine);

    // Takes the names of the streams, for the rows given to `write`.
    void describe(const engine::StreamSet& streams);
    // Writes the rows of `sent`, datagrams of the streams described.
    void write(const std::vector<engine::SentDatagram>& sent);

    // Writes what is left once the engine has stopped, and closes the file. Safe to call
    // again. False if a write failed.
    bool finish();

private:
    // What each row says of its stream.
    struct StreamNames {
        std::string camera;  // from 1
        std::string format;
        std::vector<std::string> destinations;
    };

    explicit TruthFile(std::FILE* file);

    std::FILE* _file;
    engine::Engine* _engine = nullptr;
    std::vector<StreamNames> _streams;
    bool _failed = false;
    Worker _worker;
};

}  // namespace tools::send
