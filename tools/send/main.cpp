// tracking-data-send: the window's datagrams at exact rates, from a script or a CI job.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "AxisNotes.h"
#include "PcapOut.h"
#include "SendOptions.h"
#include "SendSession.h"
#include "common/Deadline.h"
#include "common/StopSignals.h"
#include "common/TerminalStatus.h"
#include "common/ToolStart.h"
#include "common/TruthFile.h"
#include "wire/freed/Pitfalls.h"
#include "wire/opentrackio/Pitfalls.h"

namespace tools::send {

namespace {

int truth_write_failed() {
    std::fprintf(stderr, "tracking-data-send: --truth: the file could not be written in full\n");
    return exit_code::write_failed;
}

// --motion axes: the line of step `k` (counted on past the last, as the steps cycle), on
// stderr like every notice, --quiet or not.
void note_axis_step(const SendOptions& options, std::size_t k) {
    const engine::AxisPlan& plan = *options.axes;
    std::fprintf(stderr, "tracking-data-send: axes: %s\n",
                 axis_note(plan, k % plan.steps.size(), encoder_settings(options, 0)).c_str());
}

// --fields pitfalls: the line of case `k` of `cases` (counted on past the last, as the cases
// cycle), FreeD's or OpenTrackIO's.
template <typename Case>
void note_pitfall(std::span<const Case> cases, std::size_t k) {
    const Case& pitfall = cases[k % cases.size()];
    std::fprintf(stderr, "tracking-data-send: pitfalls: %.*s: %.*s\n", int(pitfall.name.size()),
                 pitfall.name.data(), int(pitfall.trips.size()), pitfall.trips.data());
}

// How long each pitfall case lasts: its samples at the run's rate (a second where the rate is
// unknown, as a replay's is).
double pitfall_seconds(const SendOptions& options) {
    const core::Rate rate = options.rate;
    if (rate.num == 0 || rate.den == 0) {
        return 1.0;
    }
    return double(wire::opentrackio::pitfall_samples(rate)) * double(rate.den) / double(rate.num);
}

// What is noted step by step as a run goes: the axis checks' steps or the pitfall cases.
struct Steps {
    double seconds = 0.0;  // each step's length
    std::function<void(std::size_t)> note;
};

std::optional<Steps> steps_of(const SendOptions& options) {
    if (options.axes) {
        return Steps{engine::axis_step_seconds,
                     [&options](std::size_t k) { note_axis_step(options, k); }};
    }
    const wire::EncoderSettings& settings = options.format.settings;
    if (settings.format == wire::Format::freed && settings.freed_pitfalls) {
        return Steps{pitfall_seconds(options),
                     [](std::size_t k) { note_pitfall(wire::freed::pitfalls(), k); }};
    }
    if (settings.format == wire::Format::opentrackio &&
        settings.opentrackio.fields == wire::opentrackio::FieldSet::pitfalls) {
        return Steps{pitfall_seconds(options),
                     [](std::size_t k) { note_pitfall(wire::opentrackio::pitfalls(), k); }};
    }
    return std::nullopt;
}

// Live, each step's line as it starts: step k k steps after the streams start, measured from
// the start so that the lines keep to the steps however late a timer fires.
class StepNotes {
public:
    explicit StepNotes(Steps steps) : _steps(std::move(steps)) {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _note(); });
        _since.start();
        _note();
    }

private:
    void _note() {
        _steps.note(_next++);
        const auto due_ms = std::int64_t(double(_next) * _steps.seconds * 1000);
        _timer.start(int(std::max<std::int64_t>(0, due_ms - _since.elapsed())));
    }

    Steps _steps;
    QTimer _timer;
    QElapsedTimer _since;
    std::size_t _next = 0;
};

// Whether the counts and the status table are printed: on a terminal, without --quiet.
bool on_terminal(const SendOptions& options) { return !options.quiet && ::isatty(STDOUT_FILENO); }

// --write: the stream written to the file, with nothing sent.
int write_capture_file(const SendOptions& options, TruthFile* truth) {
    auto writer = capture::PcapWriter::create(options.pcap_out);
    if (auto* error = std::get_if<std::string>(&writer)) {
        return usage_error("--write: " + *error);
    }
    // On the virtual clock every step of the run starts at once.
    if (const std::optional<Steps> steps = steps_of(options)) {
        for (std::size_t k = 0; double(k) * steps->seconds < options.duration.value_or(0.0); ++k) {
            steps->note(k);
        }
    }
    Totals totals;
    if (auto error = write_pcap(options, std::get<capture::PcapWriter>(writer), truth, totals)) {
        std::fprintf(stderr, "tracking-data-send: --write: %s\n", error->c_str());
        return exit_code::write_failed;
    }
    if (truth != nullptr && !truth->finish()) {
        return truth_write_failed();
    }
    if (on_terminal(options)) {
        std::printf("%s\n", totals_text(totals, options.pcap_out).c_str());
    }
    return exit_code::ok;
}

}  // namespace

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = read_command_line<SendOptions>(app, "tracking-data-send", send_help(),
                                                        send_option_table(), read_send_options);
    if (!options) {
        return usage_exit_code;
    }
    const SendOptions& send_options = *options;
    if (!send_options.format.timestamp_caveat.empty()) {
        std::fprintf(stderr, "tracking-data-send: warning: %s\n",
                     send_options.format.timestamp_caveat.c_str());
    } else if (send_options.frame_grid && !send_options.tai_caveat.empty()) {
        // House sync's frame ticks are on TAI, which an out-of-date list may have wrong.
        std::fprintf(stderr, "tracking-data-send: warning: %s\n", send_options.tai_caveat.c_str());
    }

    std::unique_ptr<TruthFile> truth;
    if (!send_options.truth_file.empty()) {
        auto created = TruthFile::create(send_options.truth_file, send_options.value_faults.any());
        if (auto* error = std::get_if<std::string>(&created)) {
            return usage_error("--truth: " + *error);
        }
        truth = std::move(std::get<std::unique_ptr<TruthFile>>(created));
    }

    if (!send_options.pcap_out.empty()) {
        return write_capture_file(send_options, truth.get());
    }

    StopSignals stop_signals;
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &app, &QCoreApplication::quit);
    // A replay ends by itself once everything is sent. The call by name leaves the queued
    // event wholly to QtCore, which the engine thread and the main thread share safely.
    SendSession session(send_options, std::move(truth),
                        [&app] { QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection); });
    const std::unique_ptr<Deadline> deadline = quit_after(send_options.duration, app);
    std::unique_ptr<StepNotes> step_notes;
    if (std::optional<Steps> steps = steps_of(send_options)) {
        step_notes = std::make_unique<StepNotes>(std::move(*steps));
    }
    // Off a terminal, and with --quiet, nothing goes to stdout at all.
    std::unique_ptr<TerminalStatus> status;
    if (on_terminal(send_options)) {
        status = std::make_unique<TerminalStatus>(
            [&session] { return status_table(session.status_rows()); });
    }

    exit_code::Outcome outcome;
    outcome.note(app.exec());
    const bool truth_written = session.stop();
    if (status) {
        status->finish();
        std::printf("%s\n", totals_text(session.totals()).c_str());
    }
    if (!truth_written) {
        outcome.note(truth_write_failed());
    }
    const std::vector<std::string> unserved = session.unserved();
    for (const std::string& line : unserved) {
        std::fprintf(stderr, "tracking-data-send: warning: %s\n", line.c_str());
    }
    if (!unserved.empty()) {
        outcome.note(exit_code::failed);
    }
    // A damaged capture was sent up to the damage, and is named now that the sending is over.
    if (send_options.replay && send_options.replay->capture->damage) {
        outcome.note(usage_error("--replay: " + *send_options.replay->capture->damage));
    }
    return outcome.code();
}

}  // namespace tools::send

int main(int argc, char** argv) {
    return tools::run_tool("tracking-data-send", tools::send::run, argc, argv);
}
