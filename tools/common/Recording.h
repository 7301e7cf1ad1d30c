#pragma once

#include <optional>
#include <string>
#include <variant>

#include "capture/Datagram.h"
#include "capture/PcapWriter.h"

namespace tools {

// A tool's capture of the datagrams it receives or sends (the monitor's --write, the relay's
// --record-in and --write), in a pcap file. The first write that
// fails ends the recording, which says so once on stderr, in one line; what was written
// before stays in the file, and the tool goes on without it. Used from one thread.
class Recording {
public:
    // A new file at `path` (an existing one is replaced), or why there is none, in one line.
    // `option` is the option that named it ("--write"), which the line that says it stopped
    // begins with.
    static std::variant<Recording, std::string> start(const std::string& path, std::string option);

    // Appends `datagram`, unless the recording has stopped.
    void add(const capture::Datagram& datagram);

    // Writes out what is buffered and closes the file. False if the recording failed, now or
    // earlier; either way it has said why. Later calls change nothing.
    bool finish();

private:
    Recording(std::string path, std::string option, capture::PcapWriter writer);
    void _stop(const std::string& reason);

    std::string _path;
    std::string _option;
    std::optional<capture::PcapWriter> _writer;  // none once stopped or finished
    bool _failed = false;
};

}  // namespace tools
