#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/Worker.h"
#include "engine/SendRecord.h"

namespace tools {

// The ground truth of a run as CSV, the one writer of it for every tool: one row per datagram
// a run sent, lost or never released (common/TruthColumns.h), with the names of its streams.
// Following a live run's engine::SendRecord, a thread of its own takes the record and writes
// it every 100 ms, so a slow disk never delays a datagram; a run on a virtual clock, which
// waits for nothing, writes its rows through it as each batch goes (it is the outbox's record
// sink), so that nothing gathers.
class TruthFile final : public engine::RecordSink {
public:
    // The file, created or emptied, with its header row; or why it cannot be. With
    // `value_faults`, the columns of a run whose tracker faults its values (truth_header).
    static std::variant<std::unique_ptr<TruthFile>, std::string> create(const std::string& path,
                                                                        bool value_faults = false);
    TruthFile(const TruthFile&) = delete;
    TruthFile& operator=(const TruthFile&) = delete;
    ~TruthFile() override;

    // Starts taking `record` on a thread of its own. The record must outlive `finish()`.
    void follow(engine::SendRecord& record);

    // As a record sink, on the run's thread: not while following a record.
    void describe(engine::RecordedStream stream) override;
    void add(engine::Batch& batch) override;

    // Writes what is left once the run has ended, and closes the file. Safe to call again.
    // False if a write failed.
    bool finish();

private:
    TruthFile(std::FILE* file, bool value_faults);
    void _add_row(const engine::SentDatagram& datagram);
    void _write(engine::SendRecord::Taken taken);
    void _write_rows();

    std::FILE* _file;
    bool _value_faults;
    engine::SendRecord* _record = nullptr;
    std::vector<engine::RecordedStream> _streams;
    std::string _rows;
    bool _failed = false;
    core::Worker _worker;
};

}  // namespace tools
