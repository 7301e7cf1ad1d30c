// tracking-data-send as a process: its command line, its signals, and what it prints.
#include <QTest>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "CaptureFiles.h"
#include "LeapSecondLists.h"
#include "LoopbackFlush.h"
#include "ToolProcess.h"
#include "TruthRows.h"
#include "UdpReceiver.h"
#include "core/Rate.h"
#include "core/TrackingFrame.h"
#include "wire/StreamTable.h"
#include "wire/freed/Mapping.h"
#include "wire/freed/Message.h"
#include "wire/opentrackio/Decoder.h"
#include "wire/text/Decoder.h"
#include "wire/text/Encoder.h"
#include "wire/text/NumberText.h"

using namespace std::chrono_literals;

// Runs the sender as a child process and checks what can be seen from outside: exit status,
// stdout, stderr, and the datagrams it sent, taken live from loopback receivers or from a capture
// written on the virtual clock. Those bytes go through the project's decoders and are compared
// with the truth file, the clock or figures worked out in the test. Live tests mostly share one
// order: make the receiver and OneCpu, start the process, wait for its end, flush loopback, then
// read what arrived. Runs that need TAI-UTC point TZDIR at the one leap-second list the test
// object holds. The metatype declaration lets core::Rate be a QTest data column.
Q_DECLARE_METATYPE(core::Rate)

namespace {

// Receivers on `count` consecutive free ports, one per camera of the text format.
std::vector<std::unique_ptr<UdpReceiver>> consecutive_receivers(std::size_t count) {
    // The first receiver takes whatever port it is given and fixes the run of ports; the rest must
    // get the ports right after it. If one of those is taken, the constructor throws, the
    // receivers of this attempt are destroyed at the end of the loop body, and the next attempt
    // starts from a new first port.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<std::unique_ptr<UdpReceiver>> receivers;
        receivers.push_back(std::make_unique<UdpReceiver>());
        try {
            while (receivers.size() < count) {
                // The number of receivers made so far is the offset from the first port: with the
                // first on 40000, the next two ask for 40001 and 40002.
                receivers.push_back(std::make_unique<UdpReceiver>(
                    std::uint16_t(receivers.front()->port() + receivers.size())));
            }
            return receivers;
        } catch (const std::runtime_error&) {
        }
    }
    // qFatal aborts the test program, so control does not run off the end without a return value.
    qFatal("no %zu consecutive free ports", count);
}

// The pieces of `bytes` between the separators, with an empty one after a last separator.
QList<QByteArray> split_on(const QByteArray& bytes, const QByteArray& separator) {
    // With separator "|", "a|b|" gives "a", "b" and an empty piece, while "a|b" gives just "a" and
    // "b". Callers rely on this: an empty last piece proves that the text ended with the
    // separator. Empty input gives one empty piece. The separator must not be empty, as the search
    // would then stop advancing.
    QList<QByteArray> pieces;
    int from = 0;
    for (int at = bytes.indexOf(separator); at >= 0; at = bytes.indexOf(separator, from)) {
        pieces.append(bytes.mid(from, at - from));
        from = at + separator.size();
    }
    pieces.append(bytes.mid(from));
    return pieces;
}

// Gives the double's bit pattern, so that a comparison tells apart what == calls equal: -0.0 and
// 0.0 differ in the sign bit alone. Copying with memcpy reads the bits without breaking the
// aliasing rules, as a pointer cast would.
std::uint64_t bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A CSV file of the given text in `directory`.
QString write_file(const QTemporaryDir& directory, const QString& name, const QByteArray& text) {
    QString path = directory.filePath(name);
    // The file is a local, so it is closed and its buffer written out when the function returns,
    // before a caller can start the sender on that path. It is opened without the Text flag, so
    // line ends reach the disk as the test wrote them.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

// Takes the last item of a text-format message as its counter. It is meant for parameters
// messages, which callers pick out with is_message first; std::stoull throws if the last item does
// not begin with a number.
std::uint64_t counter_of(const UdpReceiver::Datagram& datagram) {
    return std::stoull(message_items(datagram.bytes).back());
}

// Whether every thread of process `pid` has stopped, as the kernel lists them: the state
// letter follows the command name's closing parenthesis in each thread's stat line.
bool all_threads_stopped(qint64 pid) {
    // Linux lists a process's threads as folders under /proc/PID/task. A SIGSTOP takes effect
    // thread by thread, so looking at the main thread alone could say "stopped" while another
    // still sends.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        std::ifstream stat((tasks + '/' + thread + "/stat").toStdString());
        std::string line;
        std::getline(stat, line);
        // A stat line reads like "123 (name) T 1 ...", and the name may itself hold spaces and
        // parentheses, so the search is for the last ')'. The three characters from there must be
        // ") T". A thread that ended since the listing gives an empty line, which counts as not
        // stopped; the caller asks again.
        const std::size_t name_end = line.rfind(')');
        if (name_end == std::string::npos || line.compare(name_end, 3, ") T") != 0) {
            return false;
        }
    }
    // An empty listing means the process is gone or unreadable, and the loop above then checked
    // nothing; it must not pass for stopped.
    return !threads.isEmpty();
}

// An OpenTrackIO run to `receiver`, and the real-time clock's whole seconds just before it
// started and just after it ended: every sample is due between them.
struct OpenTrackIoRun {
    Finished finished;
    std::vector<wire::Observation> samples;  // each read from its one datagram, in order
    std::map<std::uint32_t, std::vector<std::string>> sample_ids;  // by source, in order
    std::int64_t started_s = 0;
    std::int64_t ended_s = 0;

    // A datagram of the run: its sample, if it holds one.
    void take(const std::string& bytes) {
        // Decodes one datagram on its own, without putting segments together, and ignores one that
        // gives no observation. The sampleId is not taken from the observation but read again from
        // the payload after the header, as JSON. So this suits runs with the JSON encoding whose
        // samples fit one datagram; CBOR would make the parse throw.
        const wire::Decoded decoded = wire::opentrackio::decode(bytes);
        if (const auto* sample = std::get_if<wire::Observation>(&decoded)) {
            samples.push_back(*sample);
            sample_ids[*sample->identity.source_number].push_back(
                nlohmann::json::parse(bytes.substr(wire::opentrackio::header_size)).at("sampleId"));
        }
    }
};

OpenTrackIoRun opentrackio_run(
    UdpReceiver& receiver, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    OpenTrackIoRun run;
    // time() drops the fraction, so this is at or below the true start: 100.2 s gives 100. It is
    // read before the process starts, which makes it a lower bound for the due times.
    run.started_s = std::int64_t(::time(nullptr));
    // Stays in force until the function returns, so it covers both the sender's run and the flush
    // after it.
    const OneCpu one_cpu;
    QProcess process;
    process.setProcessEnvironment(environment);
    // At 50 per second for 0.6 s about 30 samples per camera fall due, which is why callers ask
    // for 20 in a live run. Rate and duration are set here, and the sender refuses an option given
    // twice, so `arguments` must not name either again.
    process.start(send_program,
                  to(receiver) +
                      QStringList{"--format", "opentrackio", "--rate", "50", "--duration", "0.6"} +
                      arguments);
    run.finished = wait_to_end(process);
    // One is added because time() drops the fraction: a run that ends at 100.7 s reads 100, and
    // 101 is the whole second that bounds it from above.
    run.ended_s = std::int64_t(::time(nullptr)) + 1;
    // The flush belongs after the sender's end and before the receiver is read, so that the
    // datagrams still on their way are counted. It fails with qFatal because QVERIFY returns
    // without a value and cannot be used in a function that returns one.
    if (!one_cpu.flush_loopback()) {
        qFatal("the flush's marker did not come back");
    }
    for (const auto& datagram : received_so_far(receiver)) {
        run.take(datagram.bytes);
    }
    return run;
}

// The same run written to a capture on the virtual clock instead: the samples and their
// identifiers, with no times around them.
OpenTrackIoRun opentrackio_capture(
    const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    // The start and end seconds stay 0 here, as samples on the virtual clock have no wall-clock
    // window to fall in. Tests that compare timestamps with the clock must use opentrackio_run.
    OpenTrackIoRun run;
    QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    QProcess process;
    process.setProcessEnvironment(environment);
    // The destination is just an address for the capture's records; the test binds no receiver
    // there. The fixed rate and duration match those of opentrackio_run, so both give a comparable
    // run, and `arguments` must not repeat them.
    process.start(send_program, QStringList{"--to", "127.0.0.1:7000", "-w", capture, "--format",
                                            "opentrackio", "--rate", "50", "--duration", "0.6"} +
                                    arguments);
    run.finished = wait_to_end(process);
    const ReadBack written = read_capture(capture);
    // An unreadable capture stops the test program only if the sender claimed success. After a
    // failed run the file may rightly be absent, and the caller sees the exit status and stderr in
    // `finished`.
    if (run.finished.exit_code == 0 && !written.error.empty()) {
        qFatal("the capture cannot be read back: %s", written.error.c_str());
    }
    for (const capture::Datagram& datagram : written.datagrams) {
        run.take(datagram.payload);
    }
    return run;
}

// The system's environment with TZDIR at a current leap-second list, for runs whose stderr
// must not depend on how old this machine's tzdata is.
QProcessEnvironment with_current_list(const CurrentLeapSecondList& list) {
    // Starts from a copy of the system's environment, so that PATH and the like still reach the
    // sender, and replaces TZDIR alone. The list's folder is passed by name, so the list object
    // must outlive the process that gets this environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZDIR", list.folder());
    return environment;
}

// Each source's sourceId, by source number, from samples that all agree on it.
std::map<std::uint32_t, QString> source_ids(const std::vector<wire::Observation>& samples) {
    std::map<std::uint32_t, QString> ids;
    for (const wire::Observation& sample : samples) {
        const QString id = QString::fromStdString(sample.identity.source_id);
        // try_emplace leaves an existing entry as it is, so `at` holds the first identifier seen
        // for that source number, and a later sample with another one ends the test program. The
        // map is ordered by source number, which gives callers the identifiers in camera order.
        const auto [at, added] = ids.try_emplace(*sample.identity.source_number, id);
        if (at->second != id) {
            qFatal("source %u named %s and %s", at->first, qPrintable(at->second), qPrintable(id));
        }
    }
    return ids;
}

// What a run of the sender with `arguments` (a --duration among them) sent: live, every
// datagram that arrived at `receiver` on loopback, where the arguments send, each with the
// receiver as its destination and no time; else every datagram of the capture that the run
// wrote on the virtual clock instead, to the destinations the arguments give, numeric ones.
struct SentRun {
    Finished finished;
    std::vector<capture::Datagram> datagrams;
};

SentRun run_sending(const QStringList& arguments, UdpReceiver& receiver, bool live) {
    // Both ways return the same shape, so a test can check live and captured runs with one loop.
    // The exit status is left to the caller: after a failed run the datagrams are whatever got out
    // before it ended. The receiver plays no part when `live` is false.
    SentRun run;
    if (live) {
        const OneCpu one_cpu;
        run.finished = run_to_end(send_program, arguments);
        if (!one_cpu.flush_loopback()) {
            qFatal("the flush's marker did not come back");
        }
        // 0x7f000001 is 127.0.0.1. Live datagrams are given the receiver's own address as
        // destination, so that a truth row naming another port fails the comparison just as it
        // would against a capture's record.
        const net::Endpoint at{0x7f000001, receiver.port()};
        for (auto& datagram : received_so_far(receiver)) {
            run.datagrams.push_back({0, {}, at, std::move(datagram.bytes)});
        }
        return run;
    }
    QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    // The capture lies in a temporary folder that is removed on return, so it has to be read
    // inside this function. `arguments` must not hold a -w of its own.
    run.finished = run_to_end(send_program, arguments + QStringList{"-w", capture});
    ReadBack written = read_capture(capture);
    if (run.finished.exit_code == 0 && !written.error.empty()) {
        qFatal("the capture cannot be read back: %s", written.error.c_str());
    }
    run.datagrams = std::move(written.datagrams);
    return run;
}

// House sync worked out apart from the sender's code: the TAI time, rounded up to a nanosecond,
// of sample k of a stream at `send` per second whose sample 0 is frame tick n of `frame` (n
// frame periods after 1970-01-01 00:00:00 TAI) plus the phase: billionths of the frame period,
// or with `phase_is_time` nanoseconds. Exact in 128 bits: (X/Nf + k·Ds·1e9/Ns) with X/Nf the
// tick plus the phase.
std::int64_t house_sync_due_ns(core::Rate frame, bool phase_is_time, std::int64_t phase,
                               std::uint64_t n, core::Rate send, std::uint64_t k) {
    // __extension__ keeps pedantic builds from warning about the non-standard 128-bit type. The
    // width is needed: for a present-day TAI time of some 1.8e9 s at 59.94, `tick` is near 1.1e23,
    // far above 64 bits. With the free-running rate's numerator of about 6e13 the product reaches
    // some 6.5e36, still below the 3.4e38 limit.
    __extension__ using Exact = unsigned __int128;
    // Both forms of phase are brought over the same denominator, frame.num. Nanoseconds are
    // multiplied by it; a fraction in billionths of a period needs just frame.den, as the 1e9 of
    // the billionths cancels against the 1e9 nanoseconds of a second. The phase must not be
    // negative, as it is converted to an unsigned type.
    const Exact tick = Exact(n) * frame.den * 1'000'000'000u;  // over frame.num
    const Exact x =
        phase_is_time ? tick + Exact(phase) * frame.num : tick + Exact(phase) * frame.den;
    // Both terms stand over frame.num times send.num, and adding divisor - 1 before the division
    // rounds up. At 25 per second with a 2 ms phase, n = 1 and k = 0: x is 1,050,000,000, the sum
    // 26,250,000,000, the divisor 625, and the result 42,000,000 ns, which is one 40 ms tick plus
    // 2 ms. With k = 1 it is 82,000,000 ns.
    const Exact sum = x * send.num + Exact(k) * send.den * 1'000'000'000u * frame.num;
    const Exact divisor = Exact(frame.num) * send.num;
    return std::int64_t((sum + divisor - 1) / divisor);
}

// The frame tick whose point (tick plus phase) is `due_tai_ns`, if any.
std::optional<std::uint64_t> house_sync_tick(core::Rate frame, bool phase_is_time,
                                             std::int64_t phase, std::int64_t due_tai_ns) {
    // Inverts house_sync_due_ns for sample 0: it estimates the tick by division and then accepts
    // only an exact match. A due time a single nanosecond off the grid gives no tick, which is how
    // the callers notice it.
    __extension__ using Exact = unsigned __int128;
    const auto near =
        std::uint64_t(Exact(due_tai_ns) * frame.num / (Exact(frame.den) * 1'000'000'000u));
    // The phase is below one period, so the division gives the tick itself or, where rounding up
    // carried the time onto the next tick, one more. At 25 per second and 2 ms, a due time of
    // 42,000,000 ns gives 1.05, so 1, and n = 1 matches. The send rate passed on has no effect at
    // k = 0.
    for (const std::uint64_t n : {near - 1, near, near + 1}) {
        if (house_sync_due_ns(frame, phase_is_time, phase, n, frame, 0) == due_tai_ns) {
            return n;
        }
    }
    return std::nullopt;
}

// Each camera's samples' TAI due times from a truth file, in the order they were due.
std::map<std::string, std::vector<std::int64_t>> sample_tai_due_times(const QString& truth) {
    // Rows of other messages, such as the constants, are passed over, so position k in a camera's
    // list is its sample k. std::stoll throws on an empty due_tai_ns, which a truth file holds
    // where TAI-UTC is not known; callers therefore run the sender with a current leap-second
    // list.
    std::map<std::string, std::vector<std::int64_t>> by_camera;
    for (const auto& row : truth_rows(truth)) {
        if (row.at("message") == "sample") {
            by_camera[row.at("camera")].push_back(std::stoll(row.at("due_tai_ns")));
        }
    }
    return by_camera;
}
}  // namespace

// QTest runs the private slots in the order declared here. For a slot with a partner named like it
// plus _data, it calls the partner first and then runs the slot once per row; the two names must
// stay in step, or the slot runs without its rows. New tests must be declared in this section to
// be run.
class tst_SendTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void badCommandLine_data();
    void badCommandLine();
    void stopSignalEndsWithExitZero_data();
    void stopSignalEndsWithExitZero();
    void destinationSentNothing_data();
    void destinationSentNothing();
    void heldUpItCatchesUpAtOnce();
    void statusTableOnTerminal();
    void quietOnTerminal();
    void countsOnTerminalWithWrite();
    void goodOptionsSend_data();
    void goodOptionsSend();
    void badPathFile_data();
    void badPathFile();
    void millionRowPathIsFollowed();
    void heldValuesArriveBitExact_data();
    void heldValuesArriveBitExact();
    void camerasArriveApart();
    void opentrackioCamerasSendFromSocketsOfTheirOwn();
    void truthAgreesWithWhatArrived();
    void freedTruthIsWhatArrived_data();
    void freedTruthIsWhatArrived();
    void timestampsOnTheChosenTimescale_data();
    void timestampsOnTheChosenTimescale();
    void taiFromTheLeapSecondList_data();
    void taiFromTheLeapSecondList();
    void sourceIdsOfEveryCamera_data();
    void sourceIdsOfEveryCamera();
    void identifiersNewEveryRunUnlessSeeded();
    void houseSyncPutsSamplesOnFrameTicks_data();
    void houseSyncPutsSamplesOnFrameTicks();
    void freeRunWalksThePhase_data();
    void freeRunWalksThePhase();

private:
    // Made with the test object and kept until the last slot has run, so its folder stays valid
    // for each process that gets it as TZDIR. The tests just read it, hence const.
    const CurrentLeapSecondList _current_list;
};

// Each row holds the arguments added after a valid --to and the complete message after the
// program's name. The whole of stderr is compared, so a change of wording in the sender needs the
// same change here. A row with its own --to gives a further destination and must be refused
// although the first one is good.
void tst_SendTool::badCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown channel")
        << QStringList{"--move", "pan", "--move", "zoom"}
        << QByteArray(
               "--move: unknown channel \"zoom\" (channels: x, y, z, pan, tilt, roll, k1, "
               "k2, cx, cy, foclen, focdist, aperture)");
    QTest::newRow("limits not numbers")
        << QStringList{"--move", "pan=low:high"}
        << QByteArray("--move: limits \"low:high\" of channel pan are not LO:HI numbers");
    // The option and its value are joined by the first '=' alone: the value here is "tilt=5",
    // whose own '=' then parts channel from limits.
    QTest::newRow("one limit") << QStringList{"--move=tilt=5"}
                               << QByteArray(
                                      "--move: limits \"5\" of channel tilt are not LO:HI "
                                      "numbers");
    QTest::newRow("port zero") << QStringList{"--to", "127.0.0.1:0"}
                               << QByteArray(
                                      "--to: port \"0\" in \"127.0.0.1:0\" is outside 1-65535");
    QTest::newRow("port above range")
        << QStringList{"--to", "127.0.0.1:65536"}
        << QByteArray("--to: port \"65536\" in \"127.0.0.1:65536\" is outside 1-65535");
    QTest::newRow("port not a number")
        << QStringList{"--to", "127.0.0.1:http"}
        << QByteArray("--to: port \"http\" in \"127.0.0.1:http\" is not a number from 1 to 65535");
    QTest::newRow("no port") << QStringList{"--to", "127.0.0.1"}
                             << QByteArray("--to: \"127.0.0.1\" is not HOST:PORT");
    QTest::newRow("no host") << QStringList{"--to", ":5000"}
                             << QByteArray("--to: \":5000\" is not HOST:PORT");
    QTest::newRow("missing destination")
        << QStringList{"--to"} << QByteArray("--to: needs a value, HOST:PORT[,FAULT=VALUE...]");
    QTest::newRow("missing channel")
        << QStringList{"--move"} << QByteArray("--move: needs a value, CHANNEL[=LO:HI]");
    QTest::newRow("missing duration")
        << QStringList{"--quiet", "--duration"} << QByteArray("--duration: needs a value, SECONDS");
    QTest::newRow("value to a flag")
        << QStringList{"--quiet=yes"} << QByteArray("--quiet: takes no value");
    QTest::newRow("duration not a number")
        << QStringList{"--duration", "soon"}
        << QByteArray("--duration: duration \"soon\" is not a number of seconds above zero");
    QTest::newRow("negative duration")
        << QStringList{"--duration=-1"}
        << QByteArray("--duration: duration \"-1\" is not a number of seconds above zero");
    QTest::newRow("unknown option")
        << QStringList{"--velocity", "100"} << QByteArray("--velocity: unknown option");
    // Near misses get a suggestion and distant names such as --velocity do not. The rows cover a
    // letter left out, two letters swapped and a name cut short.
    QTest::newRow("misspelt option")
        << QStringList{"--durtion", "1"}
        << QByteArray("--durtion: unknown option; did you mean --duration?");
    QTest::newRow("option with swapped letters")
        << QStringList{"--cmaeras=2"}
        << QByteArray("--cmaeras: unknown option; did you mean --cameras?");
    QTest::newRow("option a letter short")
        << QStringList{"--rat", "25"} << QByteArray("--rat: unknown option; did you mean --rate?");
    QTest::newRow("rate given twice")
        << QStringList{"--rate", "25", "--rate", "50"}
        << QByteArray("--rate: given more than once; it takes one value");
    // The two spellings, with a space and with '=', must count as the same option.
    QTest::newRow("fault given twice")
        << QStringList{"--loss", "5", "--loss=10"}
        << QByteArray("--loss: given more than once; it takes one value");
    QTest::newRow("phase of a whole period")
        << QStringList{"--phase", "1"}
        << QByteArray("--phase: phase \"1\" is not a fraction of the frame period from 0 up to 1");
    QTest::newRow("negative phase")
        << QStringList{"--phase=-0.25"}
        << QByteArray(
               "--phase: phase \"-0.25\" is not a fraction of the frame period from 0 up to 1");
    QTest::newRow("negative phase time")
        << QStringList{"--phase=-2ms"} << QByteArray("--phase: phase \"-2ms\" is below 0");
    // One period at 25 per second is 1/25 s, 40,000,000 ns. The phase has to be less than that, so
    // a phase of exactly one period is the smallest refused.
    QTest::newRow("phase time of a whole period")
        << QStringList{"--rate", "25", "--phase", "40ms"}
        << QByteArray(
               "--phase: the phase 40000000 ns is not less than one frame period at 25 (25/1), "
               "40000000 ns");
    // The limit follows --frame-rate and not --rate: 17 ms would fit the 40 ms period of 25 per
    // second, but a period at 59.94 is 1001/60000 s, 16,683,333 ns with the fraction dropped.
    QTest::newRow("phase time beyond the frame rate's period")
        << QStringList{"--rate", "25", "--frame-rate", "59.94", "--phase", "17ms"}
        << QByteArray(
               "--phase: the phase 17000000 ns is not less than one frame period at 59.94 "
               "(60000/1001), 16683333 ns");
    QTest::newRow("phase neither fraction nor time")
        << QStringList{"--phase", "half"}
        << QByteArray(
               "--phase: \"half\" is neither a fraction of the frame period nor a time such as "
               "2ms or 500us");
    QTest::newRow("frame rate 0")
        << QStringList{"--frame-rate", "0"}
        << QByteArray("--frame-rate: rate \"0\" is not above 0 and at most 1000 per second");
    QTest::newRow("free run beyond 1000 ppm")
        << QStringList{"--free-run", "1500"}
        << QByteArray("--free-run: \"1500\" is not a number above -1000 and at most 1000");
    QTest::newRow("free run with drift for every destination")
        << QStringList{"--free-run", "50", "--drift", "20"}
        << QByteArray(
               "--drift: --free-run already runs the tracker's clock off; one clock takes one "
               "offset (drift=PPM on a single --to still adds to it)");
    // No file of this name is made for the test: the one line expected is about the options that
    // exclude each other, and not about the capture.
    QTest::newRow("house sync with a replay")
        << QStringList{"--replay", "any.pcap", "--frame-rate", "25"}
        << QByteArray(
               "--frame-rate: makes no sense with --replay, which sends the capture's bytes as "
               "they are");
    QTest::newRow("loop without a path")
        << QStringList{"--loop", "--move", "pan"}
        << QByteArray("--loop: there is no --path or --replay to repeat");
    QTest::newRow("edges with a moving channel")
        << QStringList{"--format", "freed", "--motion", "edges", "--move", "pan"}
        << QByteArray(
               "--move: --motion edges sends the boundary encodings, not the channels' values");
    QTest::newRow("period without a moving channel")
        << QStringList{"--period", "3", "--set", "pan=1"}
        << QByteArray("--period: no channel follows the wave without --move");
    QTest::newRow("shape without a moving channel")
        << QStringList{"--motion", "square"}
        << QByteArray("--motion: no channel follows the wave without --move");
    QTest::newRow("rate zero") << QStringList{"--rate", "0"}
                               << QByteArray(
                                      "--rate: rate \"0\" is not above 0 and at most "
                                      "1000 per second");
    QTest::newRow("rate above a thousand")
        << QStringList{"--rate", "1001"}
        << QByteArray("--rate: rate \"1001\" is not above 0 and at most 1000 per second");
    // A sign and "nan" fail as text that is no rate at all, while 0 and 1001 above are well-formed
    // numbers outside the range; the two kinds have messages of their own.
    QTest::newRow("rate negative")
        << QStringList{"--rate=-25"}
        << QByteArray("--rate: rate \"-25\" is not a decimal such as 59.94 or a fraction N/D");
    QTest::newRow("rate nan")
        << QStringList{"--rate", "nan"}
        << QByteArray("--rate: rate \"nan\" is not a decimal such as 59.94 or a fraction N/D");
    QTest::newRow("unknown motion")
        << QStringList{"--motion", "zigzag", "--move", "pan"}
        << QByteArray("--motion: \"zigzag\" is not sine, triangle, square or noise");
    QTest::newRow("period zero")
        << QStringList{"--period", "0", "--move", "pan"}
        << QByteArray("--period: duration \"0\" is not a number of seconds above zero");
    QTest::newRow("seed negative")
        << QStringList{"--seed=-1"}
        << QByteArray("--seed: \"-1\" is not a whole number from 0 to 18446744073709551615");
    // This is 2 to the 64th, one more than the largest seed, so it catches a parser that wraps
    // round to 0.
    QTest::newRow("seed beyond 64 bits")
        << QStringList{"--seed", "18446744073709551616"}
        << QByteArray(
               "--seed: \"18446744073709551616\" is not a whole number from 0 to "
               "18446744073709551615");
    QTest::newRow("set without value")
        << QStringList{"--set", "pan"}
        << QByteArray("--set: value \"pan\" of channel pan is not a finite number");
    QTest::newRow("set not a number")
        << QStringList{"--set", "pan=north"}
        << QByteArray("--set: value \"north\" of channel pan is not a finite number");
    QTest::newRow("set infinite")
        << QStringList{"--set", "x=inf"}
        << QByteArray("--set: value \"inf\" of channel x is not a finite number");
    QTest::newRow("set unknown channel")
        << QStringList{"--set", "zoom=1"}
        << QByteArray(
               "--set: unknown channel \"zoom\" (channels: x, y, z, pan, tilt, roll, k1, k2, "
               "cx, cy, foclen, focdist, aperture)");
    QTest::newRow("cameras zero") << QStringList{"--cameras", "0"}
                                  << QByteArray(
                                         "--cameras: \"0\" is not a whole number from 1 to 1000");
    QTest::newRow("cameras not a number")
        << QStringList{"--cameras", "two"}
        << QByteArray("--cameras: \"two\" is not a whole number from 1 to 1000");
    // Camera k goes to PORT+k-1, so camera 2 would need 65535 + 1 = 65536. The message names the
    // destination given here and not the receiver's, whose port leaves room for the second camera.
    QTest::newRow("cameras beyond the last port")
        << QStringList{"--to", "127.0.0.1:65535", "--cameras", "2"}
        << QByteArray("--cameras: camera 2 would go to port 65536 of 127.0.0.1:65535, above 65535");
    QTest::newRow("format unknown")
        << QStringList{"--format", "d1"}
        << QByteArray("--format: \"d1\" is not text, freed or opentrackio");
    QTest::newRow("camera id above 255")
        << QStringList{"--format", "freed", "--camera-id", "256"}
        << QByteArray("--camera-id: \"256\" is not a whole number from 0 to 255");
    // Camera k has the ID 250 + k - 1: the sixth gets 255, the last there is, and the seventh
    // would get 256.
    QTest::newRow("camera ids run past 255")
        << QStringList{"--format", "freed", "--camera-id", "250", "--cameras", "7"}
        << QByteArray("--cameras: camera 7 would have ID 256, above 255");
    QTest::newRow("profile unknown")
        << QStringList{"--format", "freed", "--profile", "unreal"}
        << QByteArray(
               "--profile: \"unreal\" is not one of generic, 12bit-iris, fnumber, "
               "16bit-quality, 24bit");
    QTest::newRow("zoom range above 24 bits")
        << QStringList{"--format", "freed", "--zoom-range", "0:0x1000000"}
        << QByteArray("--zoom-range: HI \"0x1000000\" is above 0xFFFFFF");
    QTest::newRow("focus range without colon")
        << QStringList{"--format", "freed", "--focus-range", "4096"}
        << QByteArray("--focus-range: \"4096\" has no ':' between LO and HI");
    QTest::newRow("spare unknown")
        << QStringList{"--format", "freed", "--spare", "iris"}
        << QByteArray("--spare: \"iris\" is not a spare: zero, iris12, fnumber or quality");
    QTest::newRow("freed option without freed")
        << QStringList{"--profile", "24bit"} << QByteArray("--profile: needs --format freed");
    QTest::newRow("edges without freed")
        << QStringList{"--motion", "edges"} << QByteArray("--motion: edges needs --format freed");
    QTest::newRow("encoding unknown") << QStringList{"--format", "opentrackio", "--encoding", "xml"}
                                      << QByteArray("--encoding: \"xml\" is not json or cbor");
    QTest::newRow("source number above 200")
        << QStringList{"--format", "opentrackio", "--source-number", "201"}
        << QByteArray("--source-number: \"201\" is not a whole number from 1 to 200");
    // The same counting as for camera IDs: 199 + 3 - 1 = 201, one above the limit.
    QTest::newRow("source numbers run past 200")
        << QStringList{"--format", "opentrackio", "--source-number", "199", "--cameras", "3"}
        << QByteArray("--cameras: camera 3 would be source 201, above 200");
    QTest::newRow("source id not a urn")
        << QStringList{"--format", "opentrackio", "--source-id", "camera-A"}
        << QByteArray(
               "--source-id: source id \"camera-A\" is not \"urn:uuid:\" and a "
               "lower-case UUID, nor the start of one");
    // A complete identifier leaves no digits for a camera number, so it counts as one identifier
    // for two cameras and not as a prefix.
    QTest::newRow("one source id for two cameras")
        << QStringList{"--format", "opentrackio", "--cameras",
                       "2",        "--source-id", "urn:uuid:5ca1ab1e-0000-4000-8000-000000000001"}
        << QByteArray(
               "--source-id: 1 identifier for 2 cameras; give one per camera, "
               "comma-separated, or a prefix the camera number completes");
    const QString first_id = "urn:uuid:5ca1ab1e-0000-4000-8000-000000000001";
    QTest::newRow("three source ids for two cameras")
        << QStringList{"--format",
                       "opentrackio",
                       "--cameras",
                       "2",
                       "--source-id",
                       QStringList{first_id, "urn:uuid:5ca1ab1e-0000-4000-8000-000000000002",
                                   "urn:uuid:5ca1ab1e-0000-4000-8000-000000000003"}
                           .join(',')}
        << QByteArray(
               "--source-id: 3 identifiers for 2 cameras; give one per camera, "
               "comma-separated, or a prefix the camera number completes");
    // The first identifier is good, so the row shows that the check goes on through the list and
    // that the message names the one at fault.
    QTest::newRow("an upper-case source id among two")
        << QStringList{"--format",    "opentrackio",
                       "--cameras",   "2",
                       "--source-id", first_id + ",urn:uuid:5CA1AB1E-0000-4000-8000-000000000002"}
        << QByteArray(
               "--source-id: source id \"urn:uuid:5CA1AB1E-0000-4000-8000-000000000002\" "
               "is not \"urn:uuid:\" and a lower-case UUID, nor the start of one");
    QTest::newRow("one source id twice")
        << QStringList{"--format", "opentrackio", "--cameras",
                       "2",        "--source-id", first_id + "," + first_id}
        << QByteArray(
               "--source-id: source id \"urn:uuid:5ca1ab1e-0000-4000-8000-000000000001\" "
               "is given twice; each camera needs its own");
    QTest::newRow("an empty source id after a comma")
        << QStringList{"--format", "opentrackio", "--source-id",
                       "urn:uuid:5ca1ab1e-0000-4000-8000-000000000001,"}
        << QByteArray(
               "--source-id: source id \"\" is not \"urn:uuid:\" and a lower-case "
               "UUID, nor the start of one");
    // The third group starts with the version digit, here 1 where 4 is wanted. The next row keeps
    // the version and breaks the fourth group's first digit instead, c where 8, 9, a or b is
    // wanted.
    QTest::newRow("a prefix of a time-based UUID")
        << QStringList{"--format", "opentrackio", "--cameras",
                       "2",        "--source-id", "urn:uuid:5ca1ab1e-0000-1000-8000-0000"}
        << QByteArray(
               "--source-id: the prefix \"urn:uuid:5ca1ab1e-0000-1000-8000-0000\" is not "
               "of a version 4 UUID (urn:uuid:xxxxxxxx-xxxx-4xxx-Yxxx-, Y 8, 9, a or b)");
    QTest::newRow("a prefix of the wrong variant")
        << QStringList{"--format", "opentrackio", "--cameras",
                       "2",        "--source-id", "urn:uuid:5ca1ab1e-0000-4000-c000-0000"}
        << QByteArray(
               "--source-id: the prefix \"urn:uuid:5ca1ab1e-0000-4000-c000-0000\" is not "
               "of a version 4 UUID (urn:uuid:xxxxxxxx-xxxx-4xxx-Yxxx-, Y 8, 9, a or b)");
    QTest::newRow("a prefix that ends before the last group")
        << QStringList{"--format", "opentrackio", "--cameras",
                       "2",        "--source-id", "urn:uuid:5ca1ab1e-0000-4000-80"}
        << QByteArray(
               "--source-id: the prefix \"urn:uuid:5ca1ab1e-0000-4000-80\" ends before "
               "the last group of digits, the only one the camera number fills");
    // Eleven of the last group's twelve digits are given, which leaves one. Camera 16 is 10 in
    // hexadecimal and needs two; fifteen cameras would still fit, as sourceIdsOfEveryCamera shows.
    QTest::newRow("a prefix too long for the cameras")
        << QStringList{"--format", "opentrackio", "--cameras",
                       "16",       "--source-id", "urn:uuid:5ca1ab1e-0000-4000-8000-00000000000"}
        << QByteArray(
               "--source-id: the prefix \"urn:uuid:5ca1ab1e-0000-4000-8000-00000000000\" "
               "leaves 1 hex digit, too few for camera 16");
    QTest::newRow("timestamps unknown")
        << QStringList{"--format", "opentrackio", "--timestamps", "gps"}
        << QByteArray("--timestamps: \"gps\" is not tai or utc");
    QTest::newRow("timestamps without opentrackio")
        << QStringList{"--format", "freed", "--timestamps", "utc"}
        << QByteArray("--timestamps: needs --format opentrackio");
    QTest::newRow("segment size zero")
        << QStringList{"--format", "opentrackio", "--segment-size", "0"}
        << QByteArray("--segment-size: \"0\" is not a whole number from 1 to 1484");
    QTest::newRow("fields unknown")
        << QStringList{"--format", "opentrackio", "--fields", "every"}
        << QByteArray("--fields: \"every\" is not all, recommended, minimal, random or pitfalls");
    QTest::newRow("fields without opentrackio")
        << QStringList{"--fields", "all"} << QByteArray("--fields: needs --format opentrackio");
    QTest::newRow("pitfalls in the text format")
        << QStringList{"--fields", "pitfalls"}
        << QByteArray("--fields: needs --format opentrackio or freed");
    QTest::newRow("fields other than pitfalls with freed")
        << QStringList{"--format", "freed", "--fields", "all"}
        << QByteArray("--fields: freed takes pitfalls alone");
    QTest::newRow("fields pitfalls with edges")
        << QStringList{"--format", "freed", "--fields", "pitfalls", "--motion", "edges"}
        << QByteArray("--motion: edges and --fields pitfalls each replace the values; choose one");
    QTest::newRow("ttl above 255")
        << QStringList{"--format", "opentrackio", "--ttl", "256"}
        << QByteArray("--ttl: \"256\" is not a whole number from 0 to 255");
    QTest::newRow("protocol version unknown")
        << QStringList{"--format", "opentrackio", "--protocol-version", "1.1"}
        << QByteArray("--protocol-version: \"1.1\" is not 1.0.1 or 1.0.0");
    QTest::newRow("opentrackio option without opentrackio")
        << QStringList{"--encoding", "cbor"}
        << QByteArray("--encoding: needs --format opentrackio");
    QTest::newRow("fault unknown in a destination")
        << QStringList{"--to", "127.0.0.1:9,lose=5"}
        << QByteArray(
               "--to: unknown fault \"lose\" (faults: loss, burst, duplicate, reorder, delay, "
               "jitter, corrupt, outage, drift)");
    QTest::newRow("fault option out of range")
        << QStringList{"--loss", "150"}
        << QByteArray("--loss: fault \"loss=150\" is not loss=P (percent), from 0 to 100");
    QTest::newRow("path missing")
        << QStringList{"--path", "/nonexistent/path.csv"}
        << QByteArray(
               "--path: \"/nonexistent/path.csv\": cannot be read: No such file or directory");
    QTest::newRow("truth file in a missing folder")
        << QStringList{"--truth", "/nonexistent/truth.csv"}
        << QByteArray(
               "--truth: cannot write \"/nonexistent/truth.csv\": No such file or directory");
    QTest::newRow("noise of no channel")
        << QStringList{"--noise", "pan=0.1,zoom=1"}
        << QByteArray(
               "--noise: unknown kind or channel \"zoom\" (kinds: position, angle, lens; "
               "channels: x, y, z, pan, tilt, roll, k1, k2, cx, cy, foclen, focdist, aperture)");
    QTest::newRow("spike without a size")
        << QStringList{"--spike", "5"}
        << QByteArray(
               "--spike: \"5\" is not PCT,SIZE: PCT a number from 0 to 100 (percent), SIZE a "
               "number from 0 to 10000");
    QTest::newRow("lost values without lost tracking")
        << QStringList{"--lost-values", "zero"}
        << QByteArray("--lost-values: needs --lost-tracking");
    QTest::newRow("lost values zero in freed")
        << QStringList{"--format", "freed", "--lost-tracking", "5,1", "--lost-values", "zero"}
        << QByteArray(
               "--lost-values: zero needs a format with a tracking status; FreeD, which has "
               "none, holds");
    QTest::newRow("value fault with a replay")
        << QStringList{"--replay", "run.pcap", "--pose-delay", "2"}
        << QByteArray(
               "--pose-delay: makes no sense with --replay, which sends the capture's bytes as "
               "they are");
    QTest::newRow("stray argument")
        << QStringList{"127.0.0.1:5000"} << QByteArray("unexpected argument \"127.0.0.1:5000\"");
}

// One line on stderr, exit status 2, and not one datagram to the valid destination.
void tst_SendTool::badCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    UdpReceiver receiver;
    const OneCpu one_cpu;
    QProcess process;
    // The good destination comes first, so a sender that started streaming before it had checked
    // its arguments would show up at the receiver. That is also why rows can do without a --to of
    // their own.
    process.start(send_program, to(receiver) + arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Stderr is compared whole, which rules out a second line as well as a different first one.
    QCOMPARE(process.readAllStandardError(), "tracking-data-send: " + message + "\n");
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // Without the flush an empty receiver could just mean that a datagram had not got there yet.
    QVERIFY(one_cpu.flush_loopback());
    QVERIFY(received_so_far(receiver).empty());
}

void tst_SendTool::stopSignalEndsWithExitZero_data() {
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Stopped while streaming to two destinations, it ends normally and, its output not being a
// terminal, has printed nothing.
void tst_SendTool::stopSignalEndsWithExitZero() {
    QFETCH(int, signal_number);
    UdpReceiver first;
    UdpReceiver second;
    QProcess process;
    // No --duration is given, so the run ends by the signal or not at all within the test's
    // timeout.
    process.start(send_program, to(first) + to(second) + QStringList{"--move", "pan"});
    QVERIFY(process.waitForStarted(30000));
    // A parameters message at both receivers proves that the sender is streaming. A signal sent
    // right after the start could reach it while it is still setting up and so test something
    // else.
    QVERIFY(first.wait_for("PA", 30000ms));
    QVERIFY(second.wait_for("PA", 5000ms));

    ::kill(pid_t(process.processId()), signal_number);
    QVERIFY(process.waitForFinished(30000));
    // QProcess reports CrashExit for a process that a signal killed, so NormalExit shows that the
    // sender took the signal itself and left in its own way.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

// The exit code separates two ways of sending nothing: 1 where the name did not resolve or the
// system refused the datagrams, 0 where the run's own loss fault dropped them. One failing
// destination among two is enough for 1.
void tst_SendTool::destinationSentNothing_data() {
    QTest::addColumn<bool>("loopback_up");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QByteArray>("errors");
    QTest::newRow("a name that never resolves")
        << true << QStringList{"--to", "nosuch.invalid:9"} << 1
        << QByteArray(
               "tracking-data-send: warning: nosuch.invalid:9: nothing sent; the name never "
               "resolved\n");
    QTest::newRow("one of two destinations")
        << true << QStringList{"--to", "127.0.0.1:9", "--to", "nosuch.invalid:9"} << 1
        << QByteArray(
               "tracking-data-send: warning: nosuch.invalid:9: nothing sent; the name never "
               "resolved\n");
    // Two cameras of FreeD to one destination: named once.
    QTest::newRow("no network to send on")
        << false << QStringList{"--to", "127.0.0.1:9", "--format", "freed", "--cameras", "2"} << 1
        << QByteArray(
               "tracking-data-send: warning: 127.0.0.1:9: nothing sent; the system refused every "
               "datagram\n");
    QTest::newRow("everything lost to a fault")
        << true << QStringList{"--to", "127.0.0.1:9,loss=100"} << 0 << QByteArray();
    QTest::newRow("everything delivered")
        << true << QStringList{"--to", "127.0.0.1:9"} << 0 << QByteArray();
}

// A destination that was sent nothing at all is named on stderr once the run is over, and the
// exit status says so; what faults drop is no failure. Inside a network namespace of the
// test's own, whose loopback is the only network (or none, down), so a name's lookup leaves
// the machine no more than a datagram does.
void tst_SendTool::destinationSentNothing() {
    QFETCH(bool, loopback_up);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QByteArray, errors);
    // The arguments pass through sh -c, so each is put in single quotes to reach the sender as one
    // word. None in the rows may contain a single quote.
    QStringList quoted_arguments;
    for (const QString& argument : arguments) {
        quoted_arguments << "'" + argument + "'";
    }
    // The first line, present when loopback is wanted, brings it up or leaves with 77, a status
    // the sender is not expected to give in these rows. The three texts go in with a single arg
    // call, which replaces them in one pass, so a '%' inside an argument is not taken for a place
    // marker.
    const QString script = QStringLiteral("%1'%2' %3 --duration 0.5 --quiet\n")
                               .arg(loopback_up ? "ip link set lo up || exit 77\n" : "",
                                    send_program, quoted_arguments.join(' '));
    QProcess shell;
    // A new network namespace starts with its loopback down and no other interface. Making one
    // needs a privilege that not every machine grants.
    shell.start("unshare", {"--net", "sh", "-c", script});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray written = shell.readAllStandardError();
    // Both signs of a machine that cannot give the test its network are checked before the
    // comparisons, so that such a machine skips the row and does not fail it.
    if (shell.exitCode() == 77 || written.contains("unshare failed")) {
        QSKIP(qPrintable("no private network namespace here: " + written.trimmed()));
    }
    QCOMPARE(written, errors);
    QCOMPARE(shell.exitCode(), exit_code);
    QCOMPARE(shell.readAllStandardOutput(), QByteArray());
}

// Held up for a second (SIGSTOP, then SIGCONT), it sends every parameters message that fell
// due meanwhile as soon as it runs again, back to back and none missing: the schedule
// catches up without a cap.
void tst_SendTool::heldUpItCatchesUpAtOnce() {
    UdpReceiver receiver;
    QProcess process;
    process.start(send_program, to(receiver));
    QVERIFY(process.waitForStarted(30000));
    // The first parameters message shows that streaming has begun, and its counter is where the
    // count starts in case nothing more arrives before the stop.
    const auto streaming = receiver.wait_for("PA", 30000ms);
    QVERIFY(streaming);
    const auto pid = pid_t(process.processId());

    ::kill(pid, SIGSTOP);
    // kill returns before the threads have necessarily halted. Draining the receiver earlier would
    // miss datagrams sent in between, and the counter remembered below would be too low.
    QTRY_VERIFY_WITH_TIMEOUT(all_threads_stopped(pid), 5000);
    // Loopback delivers as it sends, so whatever was sent before the stop is here now.
    std::uint64_t last_counter = counter_of(*streaming);
    // With no wait allowed, this empties what is queued and ends. Other messages are passed over,
    // so last_counter is the counter of the last parameters message sent before the stop.
    while (const auto datagram = receiver.receive(0ms)) {
        if (is_message(datagram->bytes, "PA")) {
            last_counter = counter_of(*datagram);
        }
    }
    // With the process stopped, a second at the default 50 per second lets about fifty messages
    // fall due.
    QTest::qWait(1000);
    ::kill(pid, SIGCONT);

    std::vector<UdpReceiver::Datagram> resumed;
    // Waking up may take a while on a busy machine, so the first datagram gets up to 5 s; the
    // short collection that follows then starts from a sender known to be running.
    if (auto first = receiver.receive(5000ms)) {
        resumed.push_back(std::move(*first));
    }
    for (auto& datagram : receiver.collect(300ms)) {
        resumed.push_back(std::move(datagram));
    }
    std::vector<UdpReceiver::Datagram> params;
    for (auto& datagram : resumed) {
        if (is_message(datagram.bytes, "PA")) {
            params.push_back(std::move(datagram));
        }
    }
    QVERIFY(!params.empty());
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Message i after the stop must carry last_counter + 1 + i: a dropped message would leave
        // a gap, and one sent twice would repeat a number. With last_counter 12, the first three
        // must be 13, 14 and 15.
        QCOMPARE(counter_of(params[i]), last_counter + 1 + i);
    }
    // Fifty fell due in the second; sent at once they arrive within a few milliseconds,
    // where one per 10 ms cycle would take half a second for them.
    std::size_t burst = 0;
    // Counts the messages that arrived less than 50 ms after the first one. At one message per 10
    // ms cycle about five would fit, so the 40 asked for below cannot be reached by a paced
    // catch-up, and it still leaves room for some delay among the fifty.
    while (burst < params.size() && params[burst].arrival - params.front().arrival < 0.05) {
        ++burst;
    }
    QVERIFY2(burst >= 40, QByteArray::number(qulonglong(burst)));

    ::kill(pid, SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// Three cameras to two destinations on a terminal: a table of six rows, drawn again in
// place, each time over exactly the lines the draw before took, then the counts in all on a
// line of their own. Its last figures are the datagrams that really arrived.
void tst_SendTool::statusTableOnTerminal() {
    // The text format sends camera k to PORT+k-1 of each destination.
    const auto first = consecutive_receivers(3);
    // The first three receivers are still bound while these are made, so the two sets of ports
    // cannot overlap.
    const auto second = consecutive_receivers(3);
    Pty terminal;  // 200 columns, 50 lines
    const OneCpu one_cpu;
    QProcess process;
    process.setStandardOutputFile(terminal.slave_path());
    // Just the first port of each set is named; cameras 2 and 3 reach the other receivers through
    // the port counting.
    process.start(send_program, QStringList{"--cameras", "3", "--duration", "1"} + to(*first[0]) +
                                    to(*second[0]));
    QByteArray output = read_until_finished(process, terminal, 60000ms);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(one_cpu.flush_loopback());

    // The counts follow the last draw.
    const int last_draw_end = output.lastIndexOf("\x1b[J") + 3;
    const QByteArray totals = output.mid(last_draw_end);
    output.truncate(last_draw_end);
    const QRegularExpression totals_line(
        QStringLiteral("^(\\d+) datagrams sent, 0 lost to faults\r\n$"));
    const QRegularExpressionMatch totals_match = totals_line.match(QString::fromLatin1(totals));
    QVERIFY2(totals_match.hasMatch(), totals.constData());

    // Every draw ends by clearing the screen below it; every line by clearing the rest of
    // the line, before the terminal's line end. Two draws at least: one redraws.
    QList<QByteArray> draws = split_on(output, "\x1b[J");
    QVERIFY2(draws.size() >= 3 && draws.back().isEmpty(), output.constData());
    draws.removeLast();
    int previous_lines = 0;
    QList<QByteArray> last;
    for (QByteArray draw : draws) {
        if (previous_lines > 0) {
            // From the second draw on, the output must begin by returning to the first column and
            // moving up by as many lines as the previous draw had, eight for a table of this size.
            // A smaller number would leave old lines above the table, and a larger one would
            // overwrite what stood there before.
            const QByteArray move_up = "\r\x1b[" + QByteArray::number(previous_lines) + "A";
            QVERIFY2(draw.startsWith(move_up), draw.constData());
            draw = draw.mid(move_up.size());
        }
        // Each line ends in ESC [ K, which clears what a longer earlier line left behind, and then
        // CR LF, as the terminal turns the program's newline into both. An empty last piece shows
        // that the draw's last line was ended too.
        last = split_on(draw, "\x1b[K\r\n");
        QVERIFY2(last.back().isEmpty(), draw.constData());
        last.removeLast();
        for (const QByteArray& line : last) {
            // The terminal is 200 columns wide. A wider line would wrap onto a second screen line,
            // and moving up by the number of lines would then no longer reach the top of the
            // table.
            QVERIFY2(line.size() < 200, line.constData());
            QCOMPARE(first_unsafe_byte(line), -1);
        }
        previous_lines = int(last.size());
    }
    // Two lines stand above the rows, the elapsed time and the column heads; three cameras times
    // two destinations make the six rows.
    QCOMPARE(last.size(), 2 + 6);

    const QRegularExpression elapsed(QStringLiteral("^elapsed (\\d+\\.\\d) s$"));
    const QRegularExpressionMatch elapsed_match = elapsed.match(QString::fromLatin1(last[0]));
    QVERIFY2(elapsed_match.hasMatch(), last[0].constData());
    // The last draw has to come close to the end of the one-second run; the figures below are
    // compared with the final counts, which an early draw could not match.
    QVERIFY(elapsed_match.captured(1).toDouble() >= 0.9);
    QCOMPARE(last[1].simplified(), QByteArray("camera destination sent lost rate/s late max ms"));
    const QRegularExpression row(QStringLiteral(
        "^ *(\\d+)  (127\\.0\\.0\\.1:\\d+) +(\\d+) +0 +(\\d+\\.\\d\\d) +(\\d+\\.\\d\\d)$"));
    qulonglong arrived = 0;
    for (std::size_t camera = 0; camera < 3; ++camera) {
        for (const auto* receivers : {&first, &second}) {
            UdpReceiver& receiver = *(*receivers)[camera];
            // Rows go by camera and, within a camera, by destination in the order given. Camera
            // index 1 at the second destination is row 2 + 2 + 1 = 5.
            const QByteArray line = last[int(2 + camera * 2 + (receivers == &first ? 0 : 1))];
            const QRegularExpressionMatch match = row.match(QString::fromLatin1(line));
            QVERIFY2(match.hasMatch(), line.constData());
            QCOMPARE(match.captured(1).toULongLong(), qulonglong(camera + 1));
            QCOMPARE(match.captured(2), loopback(receiver.port()));
            QVERIFY2(std::fabs(match.captured(4).toDouble() - 50.0) < 2.0, line.constData());
            // The count takes in each datagram of the camera at that destination, constants as
            // well as parameters messages, so the receiver's queue is counted without sorting it
            // by kind.
            QCOMPARE(match.captured(3).toULongLong(), qulonglong(received_so_far(receiver).size()));
            arrived += match.captured(3).toULongLong();
        }
    }
    QCOMPARE(totals_match.captured(1).toULongLong(), arrived);
}

// With --quiet even a terminal gets neither the table nor the closing counts. The wait for a
// parameters message shows that the run did send, so that the empty output is not that of a run
// which did nothing.
void tst_SendTool::quietOnTerminal() {
    UdpReceiver receiver;
    Pty terminal;
    QProcess process;
    process.setStandardOutputFile(terminal.slave_path());
    process.start(send_program, to(receiver) + QStringList{"--duration", "1", "--quiet"});
    const QByteArray output = read_until_finished(process, terminal, 60000ms);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(receiver.wait_for("PA", 1000ms));
    QCOMPARE(output, QByteArray());
}

// Written to a capture on a terminal, the sender says at the end how many datagrams went to
// the file and how many a fault dropped: together every row of the truth file, the dropped
// ones those it says were lost.
void tst_SendTool::countsOnTerminalWithWrite() {
    QTemporaryDir directory;
    const QString capture = directory.filePath("run.pcap");
    const QString truth = directory.filePath("truth.csv");
    Pty terminal;
    QProcess process;
    process.setStandardOutputFile(terminal.slave_path());
    // The seed makes the same datagrams fall to the loss fault in every run, and two seconds at 50
    // per second give enough of them for a 20% loss to show. The duration and the loss are written
    // with their units here, which the sender must accept.
    process.start(send_program, {"-w", capture, "--duration", "2s", "--loss", "20%", "--seed", "1",
                                 "--truth", truth, "--to", "127.0.0.1:9"});
    const QByteArray output = read_until_finished(process, terminal, 60000ms);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    int written = 0;
    int lost = 0;
    for (const auto& row : truth_rows(truth)) {
        (row.at("fault") == "lost" ? lost : written) += 1;
    }
    // Both counts must be above zero, or the line below would be checked for a run in which
    // nothing was lost or nothing was written.
    QVERIFY(lost > 0 && written > 0);
    QCOMPARE(output, QStringLiteral("%1 datagrams written to %2, %3 lost to faults\r\n")
                         .arg(written)
                         .arg(capture)
                         .arg(lost)
                         .toUtf8());
}

// Each good option streams parameters messages at its rate and ends with exit status 0:
// written on the virtual clock, exactly the samples due in the 1.2 s, one at 0 s and one
// every period after it; live on loopback, about as many.
void tst_SendTool::goodOptionsSend_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("rate");
    // Sample k is due at k/rate and belongs to the run if that is before 1.2 s. At 59.94, 1.2
    // times the rate is 71.93, so k runs from 0 to 71, which is 72 samples; at 24000/1001 it is
    // 28.77, so 29. At 25 it is exactly 30: k runs to 29, and the sample due at 1.2 s itself is
    // not sent.
    QTest::addColumn<int>("due");  // samples due in the 1.2 s
    QTest::addColumn<bool>("live");
    const QStringList video_rate{"--rate", "59.94"};
    QTest::newRow("video rate") << video_rate << 60000.0 / 1001.0 << 72 << false;
    QTest::newRow("video rate, live on loopback") << video_rate << 60000.0 / 1001.0 << 72 << true;
    QTest::newRow("fraction") << QStringList{"--rate", "24000/1001"} << 24000.0 / 1001.0 << 29
                              << false;
    QTest::newRow("whole rate") << QStringList{"--rate", "25"} << 25.0 << 30 << false;
    QTest::newRow("decimal rate") << QStringList{"--rate", "12.5"} << 12.5 << 15 << false;
    QTest::newRow("noise from a seed")
        << QStringList{"--move", "pan", "--motion", "noise", "--seed", "7", "--period", "3"} << 50.0
        << 60 << false;
    QTest::newRow("square") << QStringList{"--move", "x=-2:2", "--motion", "square"} << 50.0 << 60
                            << false;
    QTest::newRow("held values") << QStringList{"--set", "pan=12.5", "--set", "foclen=-0.0"} << 50.0
                                 << 60 << false;
}

void tst_SendTool::goodOptionsSend() {
    QFETCH(QStringList, arguments);
    QFETCH(double, rate);
    QFETCH(int, due);
    QFETCH(bool, live);
    // The duration is added here for all rows and must not appear in one of them, as the sender
    // refuses an option given twice.
    arguments += QStringList{"--duration", "1.2"};
    std::vector<std::string> sent;
    if (live) {
        UdpReceiver receiver;
        const OneCpu one_cpu;
        const auto [exit_code, output, errors] = run_to_end(send_program, to(receiver) + arguments);
        QCOMPARE(errors, QByteArray());
        QCOMPARE(exit_code, 0);
        QVERIFY(one_cpu.flush_loopback());
        for (auto& datagram : received_so_far(receiver)) {
            sent.push_back(std::move(datagram.bytes));
        }
    } else {
        QTemporaryDir directory;
        const QString capture = directory.filePath("run.pcap");
        const auto [exit_code, output, errors] = run_to_end(
            send_program, QStringList{"--to", "127.0.0.1:7000", "-w", capture} + arguments);
        QCOMPARE(errors, QByteArray());
        QCOMPARE(exit_code, 0);
        ReadBack written = read_capture(capture);
        QCOMPARE(written.error, std::string());
        // The payloads are moved out while the test still holds the capture's contents, so that
        // both branches leave plain messages in `sent` and the counting below is the same for
        // both.
        for (auto& datagram : written.datagrams) {
            sent.push_back(std::move(datagram.payload));
        }
    }
    std::size_t samples = 0;
    for (const std::string& bytes : sent) {
        // A text stream also carries constants messages; just the parameters messages are samples,
        // and adding the bool counts them.
        samples += is_message(bytes, "PA");
    }
    // The live bounds widen with the rate: at 59.94 the expected 71.9 may be off by 0.1 times the
    // rate plus 2, about 8, so 64 to 79 samples pass. The virtual clock does not depend on the
    // machine, so there the count has to be exact.
    if (live) {
        // 1.2 s of samples from the first on; generous for a loaded machine.
        QVERIFY2(std::fabs(double(samples) - 1.2 * rate) <= 0.1 * rate + 2,
                 QByteArray::number(qulonglong(samples)));
    } else {
        QCOMPARE(samples, std::size_t(due));
    }
}

// A path file that cannot be used is refused with its line before anything is sent; a
// million rows are read and followed.
void tst_SendTool::badPathFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("message");  // after "--path: \"FILE\": "
    QTest::newRow("empty") << QByteArray() << QByteArray("line 1: empty, expected a header row");
    QTest::newRow("no time column")
        << QByteArray("x,pan\n1,2\n") << QByteArray("line 1: no time column");
    QTest::newRow("times out of order") << QByteArray("time,pan\n0,1\n2,2\n1,3\n")
                                        << QByteArray("line 4: time 1 is not after 2 on line 3");
    QTest::newRow("not a number") << QByteArray("time,pan\n0,1\n1,abc\n")
                                  << QByteArray("line 3: \"abc\" in column pan is not a number");
    QTest::newRow("unknown column")
        << QByteArray("time,zoom\n0,1\n") << QByteArray("line 1: unknown column \"zoom\"");
}

void tst_SendTool::badPathFile() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, message);
    QTemporaryDir directory;
    const QString path = write_file(directory, "path.csv", text);
    UdpReceiver receiver;
    const OneCpu one_cpu;
    const auto [exit_code, output, errors] =
        run_to_end(send_program, to(receiver) + QStringList{"--path", path});
    QCOMPARE(exit_code, 2);
    // Just the start of the line is compared, so the sender may add detail after the message; the
    // count of line ends then holds it to one line.
    QVERIFY2(errors.startsWith("tracking-data-send: --path: \"" + path.toUtf8() + "\": " + message),
             errors.constData());
    QCOMPARE(errors.count('\n'), 1);
    QVERIFY(one_cpu.flush_loopback());
    QVERIFY(received_so_far(receiver).empty());
}

// pan = 10 * time over a million rows a millisecond apart: the samples follow the line from
// the path's start, whatever the file's size.
void tst_SendTool::millionRowPathIsFollowed() {
    QTemporaryDir directory;
    QByteArray text = "time,pan\n";
    // Reserved once, as the million appended rows, of at most 16 bytes each, would otherwise make
    // the buffer grow and copy itself again and again.
    text.reserve(24'000'000);
    for (int row = 0; row < 1'000'000; ++row) {
        // Ten significant digits write these times and values in full, such as 999.999 and 9999.99
        // on the last row, so the file holds the line pan = 10 * time without rounding of its own.
        text += QByteArray::number(row * 0.001, 'g', 10) + ',' +
                QByteArray::number(row * 0.01, 'g', 10) + '\n';
    }
    const QString path = write_file(directory, "path.csv", text);
    UdpReceiver receiver;
    const OneCpu one_cpu;
    const auto [exit_code, output, errors] =
        run_to_end(send_program, to(receiver) + QStringList{"--path", path, "--duration", "1"});
    QCOMPARE(errors, QByteArray());
    QCOMPARE(exit_code, 0);
    QVERIFY(one_cpu.flush_loopback());
    std::size_t samples = 0;
    for (const auto& datagram : received_so_far(receiver)) {
        // std::get throws if a datagram does not decode to an observation, so a malformed one
        // fails the test here. The constants that also arrive are observations of another kind and
        // are passed over below.
        const auto observation = std::get<wire::Observation>(wire::text::decode(datagram.bytes));
        if (observation.kind == wire::Observation::Kind::sample) {
            // Sample n is due n/50 s after the start.
            const double expected = 10.0 * double(*observation.sequence) / 50.0;
            QVERIFY2(std::fabs(*observation.values[core::channel_index("pan")] - expected) < 1e-6,
                     QByteArray::number(*observation.values[core::channel_index("pan")]));
            ++samples;
        }
    }
    // About 50 samples fall due in the second; the test accepts 30, so a slow machine does not
    // fail it while a run that hardly sends still does.
    QVERIFY(samples >= 30);
}

void tst_SendTool::heldValuesArriveBitExact_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("live");  // sent on loopback, else written to a capture
    QTest::newRow("a sum that is no short decimal") << "pan"
                                                    << "0.30000000000000004" << 0.1 + 0.2 << false;
    QTest::newRow("a sum that is no short decimal, live on loopback")
        << "pan"
        << "0.30000000000000004" << 0.1 + 0.2 << true;
    QTest::newRow("negative zero") << "x"
                                   << "-0.0" << -0.0 << false;
    QTest::newRow("tiny") << "k1"
                          << "1e-300" << 1e-300 << false;
    // The text is the short form of the smallest positive double, about 4.94e-324; reading
    // "5e-324" has to round to that and not to zero.
    QTest::newRow("smallest subnormal") << "k2"
                                        << "5e-324" << 4.9406564584124654e-324 << false;
    QTest::newRow("largest") << "focdist"
                             << "1.7976931348623157e308" << std::numeric_limits<double>::max()
                             << false;
    QTest::newRow("many digits") << "tilt"
                                 << "-12.345678901234567" << -12.345678901234567 << false;
}

// A held channel arrives as exactly the double it was given, sample after sample, while a
// moving channel beside it moves.
void tst_SendTool::heldValuesArriveBitExact() {
    QFETCH(QString, channel);
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(bool, live);
    // The search has no end check, so each row's channel must be one of core::channels. Rows must
    // also keep clear of roll, which the command below moves.
    std::size_t index = 0;
    while (core::channels[index].name != channel.toStdString()) {
        ++index;
    }
    UdpReceiver receiver;
    const QStringList destination = live ? to(receiver) : QStringList{"--to", "127.0.0.1:7000"};
    const SentRun run =
        run_sending(destination + QStringList{"--set", channel + "=" + text, "--move", "roll",
                                              "--rate", "100", "--duration", "0.5"},
                    receiver, live);
    QCOMPARE(run.finished.exit_code, 0);
    std::size_t samples = 0;
    for (const auto& datagram : run.datagrams) {
        const wire::Decoded decoded = wire::text::decode(datagram.payload);
        const auto* observation = std::get_if<wire::Observation>(&decoded);
        // Each datagram has to decode, the constants messages included, even though just the
        // samples are compared.
        QVERIFY(observation);
        if (observation->kind == wire::Observation::Kind::sample) {
            ++samples;
            // The comparison goes by bits because == would let a lost sign on the -0.0 row pass.
            QCOMPARE(bits(*observation->values[index]), bits(value));
        }
    }
    // Half a second at 100 per second makes about 50 samples; asking for 20 keeps the loop above
    // from passing on an empty run and allows for a slow live one.
    QVERIFY(samples >= 20);
}

// Each camera of the text format arrives on its own port with its own counter from 0, none
// lost or doubled, and the cameras' waves are apart.
void tst_SendTool::camerasArriveApart() {
    // The command line below gives the number of cameras as text, "3", and has to be changed
    // together with this constant.
    constexpr std::size_t cameras = 3;
    const auto receivers = consecutive_receivers(cameras);
    const OneCpu one_cpu;
    const auto [exit_code, output, errors] = run_to_end(
        send_program, to(*receivers.front()) + QStringList{"--cameras", "3", "--move", "pan",
                                                           "--rate", "60", "--duration", "1"});
    QCOMPARE(exit_code, 0);
    QVERIFY(one_cpu.flush_loopback());
    std::vector<std::vector<double>> pans(cameras);
    for (std::size_t camera = 0; camera < cameras; ++camera) {
        std::uint64_t expected = 0;
        for (const auto& datagram : received_so_far(*receivers[camera])) {
            const wire::Decoded decoded = wire::text::decode(datagram.bytes);
            const auto& observation = std::get<wire::Observation>(decoded);
            if (observation.kind == wire::Observation::Kind::sample) {
                // The counter starts at 0 for each camera and goes up by one per sample, so this
                // one comparison finds a lost, doubled or swapped sample, and also one that came
                // to another camera's port.
                QCOMPARE(*observation.sequence, expected++);
                pans[camera].push_back(*observation.values[core::channel_index("pan")]);
            }
        }
        QVERIFY2(expected >= 50 && expected <= 70, QByteArray::number(qulonglong(expected)));
    }
    // A third of a period apart, sample n of two cameras differs by 45*sqrt(3)*|cos| of a
    // phase that moves a radian a second: somewhere in the second by more than 37.
    for (std::size_t camera = 1; camera < cameras; ++camera) {
        // 45*sqrt(3) is 77.9. At worst the second is centred on a zero of the cosine and reaches
        // half a radian to either side, where the difference is 77.9 * sin(0.5), about 37.4. The
        // 20 asked for is well below that, and two cameras on the same wave would give 0.
        double widest = 0.0;
        for (std::size_t n = 0; n < std::min(pans[0].size(), pans[camera].size()); ++n) {
            widest = std::max(widest, std::fabs(pans[0][n] - pans[camera][n]));
        }
        QVERIFY2(widest > 20.0, QByteArray::number(widest));
    }
}

// Each OpenTrackIO camera is a source of its own, whose segments a receiver puts together per
// sender address: each sends from a socket of its own, so that three cameras' segmented
// samples, all numbered alike, arrive as three senders of one source each, every sample whole.
void tst_SendTool::opentrackioCamerasSendFromSocketsOfTheirOwn() {
    // The test takes a plain socket and recvfrom because it needs the sender's port for each
    // datagram, the thing that tells the cameras' sockets apart.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, and getsockname writes the chosen one back into
    // `address`, from which `here` is made below.
    sockaddr_in address = net::Endpoint{0x7f000001, 0}.socket_address();
    socklen_t length = sizeof address;
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Nothing is read until the sender has ended, so the segments of the whole run have to wait in
    // the socket's buffer. 8 << 20 asks for 8 MiB; Linux may grant less, up to its own limit.
    int buffer = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const net::Endpoint here = net::Endpoint::of(address);
    const auto [exit_code, output, errors] = run_to_end(
        send_program, {"--format", "opentrackio", "--segment-size", "300", "--cameras", "3", "--to",
                       QString::fromStdString(here.text()), "--duration", "1", "--quiet"});
    QCOMPARE(exit_code, 0);
    // One table takes the datagrams of the three cameras in the order they arrived, so their
    // segments are mixed as a real receiver would see them.
    wire::StreamTable table;
    std::map<std::uint16_t, std::set<std::string>> sources_by_port;
    std::map<std::uint16_t, int> samples_by_port;
    char bytes[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t size = ::recvfrom(fd, bytes, sizeof bytes, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &from_length);
        // With MSG_DONTWAIT an empty queue gives -1, which ends the loop. An empty datagram would
        // give 0 and be read like the others.
        if (size < 0) {
            break;
        }
        const net::Endpoint source = net::Endpoint::of(from);
        const wire::StreamTable::Datagram& datagram =
            table.read(here, source, std::string_view(bytes, std::size_t(size)));
        // Not one datagram may be refused: segments of different cameras that came from one
        // address with like numbers would not fit together.
        QVERIFY(datagram.kind != wire::DatagramReader::Kind::refused);
        // A segment that yields no observation gives a null pointer and is not counted, so the
        // numbers below are of samples put together again.
        if (const wire::Observation* sample = datagram.own_observation()) {
            sources_by_port[source.port].insert(sample->identity.text());
            ++samples_by_port[source.port];
        }
    }
    ::close(fd);
    QCOMPARE(sources_by_port.size(), std::size_t(3));
    std::set<std::string> sources;
    for (const auto& [port, named] : sources_by_port) {
        // One source per port here, three ports above and three different names below together
        // make it one camera to one socket.
        QCOMPARE(named.size(), std::size_t(1));
        sources.insert(*named.begin());
        QVERIFY2(samples_by_port[port] >= 20, QByteArray::number(samples_by_port[port]));
    }
    QCOMPARE(sources, (std::set<std::string>{"source 1", "source 2", "source 3"}));
}

// Row for row, the truth file holds what each receiver got, in order: re-encoded from the
// row's counter and values, every row gives the received bytes.
void tst_SendTool::truthAgreesWithWhatArrived() {
    const auto receivers = consecutive_receivers(2);
    QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const OneCpu one_cpu;
    const auto [exit_code, output, errors] = run_to_end(
        send_program, to(*receivers.front()) + QStringList{"--cameras", "2", "--move", "pan",
                                                           "--move", "k1", "--rate", "59.94",
                                                           "--duration", "1.3", "--truth", truth});
    QCOMPARE(exit_code, 0);
    QVERIFY(one_cpu.flush_loopback());
    std::ifstream file(truth.toStdString());
    std::string line;
    std::getline(file, line);
    // 82 is the length of the expected start of the header, up to and including the first channel,
    // x. It fixes the ten columns before the channels, which the checks below address by number.
    QCOMPARE(
        line.substr(0, 82),
        std::string(
            "due_ns,sent_ns,destination,camera,format,message,sequence,segment,identity,taken,x"));
    std::map<std::string, std::vector<std::string>> expected;  // per destination
    // due_tai_ns - due_ns: one for the whole run, where this machine knows TAI - UTC.
    std::set<long long> tai_offsets;
    while (std::getline(file, line)) {
        const QList<QByteArray> fields = QByteArray::fromStdString(line).split(',');
        // Ten columns come before the channels and eight after them. Of the last eight, the fault
        // is third from the end, due_tai_ns second and the step last, so a column added at the end
        // shifts these positions.
        QCOMPARE(fields.size(), 10 + int(core::channel_count) + 8);
        QCOMPARE(fields[fields.size() - 3], QByteArray("sent"));  // the fault
        QCOMPARE(fields.back(), QByteArray());                    // no step: the wave has none
        const QByteArray& due_tai = fields[fields.size() - 2];
        // This run uses the machine's own leap-second data, so the column may be empty. Where it
        // is filled, the difference from due_ns must be the same in each row, hence a set that
        // ends with at most one entry.
        if (!due_tai.isEmpty()) {
            tai_offsets.insert(due_tai.toLongLong() - fields[0].toLongLong());
        }
        // The due time is the earliest a row may have been sent.
        QVERIFY(fields[0].toLongLong() <= fields[1].toLongLong());
        QCOMPARE(fields[4], QByteArray("text"));
        QCOMPARE(fields[7], QByteArray("0"));
        QCOMPARE(fields[9], QByteArray("1"));
        // Starts from a fresh frame for each row. A sample's counter and values are then filled in
        // from the row, while a constants message is encoded from the fresh frame as it is,
        // without the row's values.
        core::FrameSnapshot snapshot = core::TrackingFrame().snapshot();
        if (fields[5] == "sample") {
            snapshot.counter = fields[6].toULongLong();
            for (std::size_t i = 0; i < core::channel_count; ++i) {
                // The bytes are compared after encoding again, so the truth file has to write each
                // value with enough digits to read back as the very same double.
                snapshot.values[i] = std::strtod(fields[10 + int(i)].constData(), nullptr);
            }
            expected[fields[2].toStdString()].push_back(wire::text::parameters_message(snapshot));
        } else {
            QCOMPARE(fields[5], QByteArray("constants"));
            expected[fields[2].toStdString()].push_back(wire::text::constants_message(snapshot));
        }
    }
    QCOMPARE(expected.size(), std::size_t(2));
    QVERIFY(tai_offsets.size() <= 1);
    for (const auto& receiver : receivers) {
        const auto received = received_so_far(*receiver);
        // A destination without rows would get an empty list here, and the comparison of the sizes
        // then fails. The key is the receiver's address as text, the way the truth file writes it.
        const std::vector<std::string>& rows = expected[loopback(receiver->port()).toStdString()];
        QCOMPARE(received.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(received[i].bytes, rows[i]);
        }
        // 1.3 s at 59.94 makes about 78 samples per camera, so 70 rows allow for a slow start
        // without letting an almost empty run pass.
        QVERIFY(rows.size() >= 70);
    }
}

// Gives the text a truth row should hold for a value: empty for one the datagram does not carry,
// else the form number_text writes, so that the cells can be compared as strings.
std::string optional_text(const std::optional<double>& value) {
    return value ? wire::text::number_text(*value) : std::string();
}

void tst_SendTool::freedTruthIsWhatArrived_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("default_port");         // 0: the test's own --to
    QTest::addColumn<QStringList>("adjustments");  // that must be among the rows'
    QTest::addColumn<bool>("live");                // sent on loopback, else written to a capture
    const QStringList moving{"--profile", "12bit-iris", "--move", "pan",     "--move", "x=-3:3",
                             "--move",    "foclen",     "--move", "focdist", "--move", "aperture"};
    QTest::newRow("moving, 12bit-iris") << moving << 0 << QStringList{} << false;
    QTest::newRow("moving, 12bit-iris, live on loopback") << moving << 0 << QStringList{} << true;
    // The "9" of this row also tells the test which ID to expect from the first camera, so the row
    // has to keep it as a separate argument.
    QTest::newRow("held, fnumber counter, two cameras")
        << QStringList{"--profile", "fnumber",  "--set",       "aperture=2.8",
                       "--set",     "tilt=-10", "--set",       "z=1.5",
                       "--cameras", "2",        "--camera-id", "9"}
        << 0 << QStringList{} << false;
    // Both values lie beyond what the format can carry. They have to show up in the adjustment
    // column together, as "saturated x,y", and the received position is compared with the row as
    // well.
    QTest::newRow("saturating, reversed zoom range")
        << QStringList{"--set",        "x=200",    "--set",  "y=-200",
                       "--zoom-range", "0xFFFF:0", "--move", "foclen"}
        << 0 << QStringList{"saturated x,y"} << false;
    // No --to is given, so the sender has to choose the profile's own port. The row goes to a
    // capture, which needs no receiver on that fixed port.
    QTest::newRow("edges, to the 24bit profile's port")
        << QStringList{"--profile", "24bit", "--motion", "edges"} << 6301 << QStringList{} << false;
}

// Sent as FreeD, every datagram that arrives reads, with a correct decoder, exactly as its
// truth row says, in order and camera by camera, at the row's destination.
void tst_SendTool::freedTruthIsWhatArrived() {
    QFETCH(QStringList, arguments);
    QFETCH(int, default_port);
    QFETCH(QStringList, adjustments);
    QFETCH(bool, live);
    // Live, a receiver on the default port; written to a capture, nothing is bound.
    UdpReceiver receiver{std::uint16_t(live ? default_port : 0)};
    QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    const QStringList destination = default_port != 0 ? QStringList{}
                                    : live            ? to(receiver)
                                                      : QStringList{"--to", "127.0.0.1:7000"};
    const SentRun run =
        run_sending(destination + arguments +
                        QStringList{"--format", "freed", "--duration", "1.5", "--truth", truth},
                    receiver, live);
    QCOMPARE(run.finished.exit_code, 0);
    QCOMPARE(run.finished.errors, QByteArray());

    const std::vector<capture::Datagram>& received = run.datagrams;
    const auto rows = truth_rows(truth);
    // The sizes are compared before the loop because it uses one index for both lists.
    QCOMPARE(received.size(), rows.size());
    // Written to a capture, exactly the 90 samples per camera due in 1.5 s at 60 Hz. Live,
    // how many went out before the run's end depends on how soon a busy machine started it;
    // each of them is checked below all the same.
    const std::size_t cameras = arguments.contains("--cameras") ? 2 : 1;
    if (live) {
        QVERIFY(!rows.empty());
    } else {
        QCOMPARE(rows.size(), 90 * cameras);
    }
    std::set<std::uint32_t> pan_codes;
    std::set<std::string> seen_adjustments;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        QCOMPARE(row.at("destination"), received[i].destination.text());
        if (default_port != 0) {
            QCOMPARE(int(received[i].destination.port), default_port);
        }
        const wire::Decoded decoded = wire::freed::decode(received[i].payload);
        QVERIFY(std::holds_alternative<wire::Observation>(decoded));
        const auto& observation = std::get<wire::Observation>(decoded);
        QCOMPARE(row.at("format"), std::string("freed"));
        QCOMPARE(row.at("identity"), observation.identity.text());
        // Camera k has the ID k - 1 plus the first ID, which is 9 in the row that gives
        // --camera-id and 1 by default: cameras 1 and 2 of that row are "9" and "10". The test
        // looks for an argument that is exactly "9", so no other row may use that text for
        // something else.
        QCOMPARE(row.at("identity"), std::to_string(std::stoul(row.at("camera")) - 1 +
                                                    (arguments.contains("9") ? 9 : 1)));
        for (std::size_t c = 0; c < core::channel_count; ++c) {
            const std::string name(core::channels[c].name);
            QCOMPARE(row.at(name), optional_text(observation.values[c]));
        }
        QCOMPARE(row.at("zoom"), optional_text(observation.encoders->zoom));
        QCOMPARE(row.at("focus"), optional_text(observation.encoders->focus));
        QCOMPARE(row.at("user_bits"), std::to_string(*observation.user_bits));
        const auto* bytes = reinterpret_cast<const unsigned char*>(received[i].payload.data());
        // Pan is read straight from the datagram, three bytes from offset 2 with the highest
        // first: 12 34 56 in hexadecimal gives 0x123456. The raw code is kept because the edge
        // codes below are bit patterns, not angles.
        pan_codes.insert(std::uint32_t(bytes[2] << 16 | bytes[3] << 8 | bytes[4]));
        if (!row.at("adjustment").empty()) {
            seen_adjustments.insert(row.at("adjustment"));
        }
    }
    for (const QString& adjustment : adjustments) {
        // The whole text of the cell has to match, so a row that also saturated another channel
        // would not count.
        QVERIFY2(seen_adjustments.count(adjustment.toStdString()) == 1, qPrintable(adjustment));
    }
    if (arguments.contains("edges")) {
        // Each boundary code must have come up in pan at least once within the run.
        for (const std::uint32_t code : wire::freed::edge_codes) {
            QVERIFY2(pan_codes.count(code) == 1, QByteArray::number(code, 16));
        }
    }
}

// OpenTrackIO's sampleTimestamp is the sample's due time on the real-time clock, plus TAI-UTC
// for PTP's timescale: by default and with --timestamps tai, TAI-UTC as the kernel or this
// machine's tzdata gives it, worked out apart from the sender's code.
void tst_SendTool::timestampsOnTheChosenTimescale_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("tai");
    QTest::newRow("default") << QStringList() << true;
    QTest::newRow("tai") << QStringList{"--timestamps", "tai"} << true;
    QTest::newRow("utc") << QStringList{"--timestamps", "utc"} << false;
}

void tst_SendTool::timestampsOnTheChosenTimescale() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, tai);
    std::int64_t offset_s = 0;
    if (tai) {
        // Without a figure for TAI-UTC from this machine there is nothing to compare with, so the
        // row is skipped; the utc row needs none and runs anywhere. The run's stderr is not
        // checked, as this machine's own list may be out of date.
        const std::optional<std::int64_t> expected = expected_tai_minus_utc();
        if (!expected) {
            QSKIP("neither the kernel nor tzdata gives TAI-UTC here");
        }
        offset_s = *expected;
    }
    UdpReceiver receiver;
    const OpenTrackIoRun run = opentrackio_run(receiver, arguments);
    QCOMPARE(run.finished.exit_code, 0);
    QVERIFY(run.samples.size() >= 20);
    for (const wire::Observation& sample : run.samples) {
        QVERIFY(sample.timestamp);
        // Taking the offset off again brings the timestamp back to the real-time clock. An offset
        // left out, or added for utc, would move the result by tens of seconds, far outside a
        // window that is little longer than the 0.6 s run.
        const auto due_s = std::int64_t(sample.timestamp->seconds) - offset_s;
        QVERIFY2(due_s >= run.started_s && due_s <= run.ended_s,
                 qPrintable(QString("%1 is not within %2 to %3, TAI-UTC %4")
                                .arg(due_s)
                                .arg(run.started_s)
                                .arg(run.ended_s)
                                .arg(offset_s)));
    }
}

// Where the kernel does not know TAI-UTC, tai takes it from the list in $TZDIR: a current one
// silently, an expired one with a warning; without a usable list, tai is refused in one line
// with exit 2, and utc needs none.
void tst_SendTool::taiFromTheLeapSecondList_data() {
    // A null array means that no file is written. In the error texts DIR stands for the list's
    // folder and %1 for yesterday's date, both known when the test runs and put in there.
    QTest::addColumn<QByteArray>("list");  // null: none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<qint64>("offset_s");  // sampleTimestamp less the due time
    QTest::addColumn<QString>("errors");   // DIR: the list's folder
    const auto now = std::int64_t(::time(nullptr));
    // The lists expire a day from now or a day ago, so the row does not depend on when the test
    // runs. Both lead to the same 37 s; the expiry changes just the warning.
    QTest::newRow("current list") << leap_second_list(now + 86'400) << QStringList() << 0
                                  << qint64(37) << QString();
    QTest::newRow("expired list")
        << leap_second_list(now - 86'400) << QStringList() << 0 << qint64(37)
        << "tracking-data-send: warning: DIR/leap-seconds.list expired on %1; TAI-UTC is taken "
           "as its latest count, 37 s (a newer tzdata confirms it)\n";
    QTest::newRow("no list") << QByteArray() << QStringList() << 2 << qint64(0)
                             << "tracking-data-send: --timestamps: tai needs TAI-UTC, which is "
                                "not known here: the kernel's TAI offset is not set, and "
                                "DIR/leap-seconds.list cannot be read: No such file or "
                                "directory; install tzdata, or give --timestamps utc\n";
    QTest::newRow("malformed list")
        << QByteArray("#@\t4102444800\n2272060800 ten\n") << QStringList{"--timestamps", "tai"} << 2
        << qint64(0)
        << "tracking-data-send: --timestamps: tai needs TAI-UTC, which is not known here: the "
           "kernel's TAI offset is not set, and DIR/leap-seconds.list: line 2: \"2272060800 "
           "ten\" is not a time and a count of seconds; install tzdata, or give --timestamps "
           "utc\n";
    QTest::newRow("no list, utc") << QByteArray() << QStringList{"--timestamps", "utc"} << 0
                                  << qint64(0) << QString();
}

void tst_SendTool::taiFromTheLeapSecondList() {
    QFETCH(QByteArray, list);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(qint64, offset_s);
    QFETCH(QString, errors);
    // The lists of the rows are not read at all where the kernel has the offset, so the test would
    // have nothing to show there.
    if (kernel_tai_minus_utc()) {
        QSKIP("the kernel knows TAI-UTC here, and the sender reads no list");
    }
    QTemporaryDir folder;
    // Asks for null and not for empty: null is the rows' sign for no file.
    if (!list.isNull()) {
        write_file(folder, "leap-seconds.list", list);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZDIR", folder.path());
    UdpReceiver receiver;
    const OpenTrackIoRun run = opentrackio_run(receiver, arguments, environment);
    // The day is worked out in UTC, one day before now, as for the expired list in the rows.
    const QString yesterday =
        QDateTime::fromSecsSinceEpoch(std::int64_t(::time(nullptr)) - 86'400, Qt::UTC)
            .toString("yyyy-MM-dd");
    // The row's text is copied first because replace changes the string it is called on. Rows
    // without the two marks are left as they are, and an empty text asks for a silent run.
    QCOMPARE(QString::fromLocal8Bit(run.finished.errors),
             QString(errors).replace("DIR", folder.path()).replace("%1", yesterday));
    QCOMPARE(run.finished.exit_code, exit_code);
    // A refused run must not have sent a sample, and it has no timestamps to check, so the row
    // ends here.
    if (exit_code != 0) {
        QVERIFY(run.samples.empty());
        return;
    }
    QVERIFY(run.samples.size() >= 20);
    for (const wire::Observation& sample : run.samples) {
        const auto due_s = std::int64_t(sample.timestamp->seconds) - offset_s;
        QVERIFY(due_s >= run.started_s && due_s <= run.ended_s);
    }
}

// --source-id gives each camera its own sourceId: one per camera in order, or a prefix that
// each camera's number completes in hexadecimal, every one a lower-case version 4 urn:uuid.
void tst_SendTool::sourceIdsOfEveryCamera_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");  // by camera
    QTest::addColumn<bool>("live");             // sent on loopback, else written to a capture
    // The three share no prefix and are not in sorted order, so a sender that sorted them or
    // counted up from the first would not give the expected list.
    const QString a = "urn:uuid:0badcafe-1234-4abc-9def-000000000001";
    const QString b = "urn:uuid:f00dfeed-0000-4000-a000-00000000beef";
    const QString c = "urn:uuid:12345678-9abc-4def-8123-456789abcdef";
    QTest::newRow("one camera, one id") << QStringList{"--source-id", a} << QStringList{a} << false;
    // The cameras are sources 5, 6 and 7 here, which shows that the identifiers go by camera
    // position and not by source number.
    const QStringList three_ids{"--cameras", "3",           "--source-number",
                                "5",         "--source-id", a + "," + b + "," + c};
    QTest::newRow("three cameras, three ids") << three_ids << QStringList{a, b, c} << false;
    QTest::newRow("three cameras, three ids, live on loopback")
        << three_ids << QStringList{a, b, c} << true;
    // The last group has twelve digits. Seven are given, and the camera number fills the remaining
    // five with zeros in front: 00001, 00002 and 00003.
    QTest::newRow("a prefix of seven digits")
        << QStringList{"--cameras", "3", "--source-id", "urn:uuid:5ca1ab1e-0000-4000-8000-0000000"}
        << QStringList{"urn:uuid:5ca1ab1e-0000-4000-8000-000000000001",
                       "urn:uuid:5ca1ab1e-0000-4000-8000-000000000002",
                       "urn:uuid:5ca1ab1e-0000-4000-8000-000000000003"}
        << false;
    // Cameras 10 to 12 are a, b and c, which shows that the number is written in lower-case
    // hexadecimal; in decimal, camera 10 would end in 10.
    QStringList twelve;
    for (const char* last : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c"}) {
        twelve.append(QString("urn:uuid:5ca1ab1e-0000-4000-b000-00000000000") + last);
    }
    QTest::newRow("a prefix to the last group, twelve cameras")
        << QStringList{"--cameras", "12", "--source-id", "urn:uuid:5ca1ab1e-0000-4000-b000-"}
        << twelve << false;
    QTest::newRow("a prefix with one digit left, fifteen cameras")
        << QStringList{"--cameras", "15", "--source-id",
                       "urn:uuid:5ca1ab1e-0000-4000-8000-fffffffffff"}
        <<
        [] {
            // The fifteen digits are held in a QByteArray because a loop over a plain string
            // literal would also visit its closing zero byte.
            QStringList ids;
            for (const char digit : QByteArray("123456789abcdef")) {
                ids.append(QString("urn:uuid:5ca1ab1e-0000-4000-8000-fffffffffff") + digit);
            }
            return ids;
        }()
        << false;
}

void tst_SendTool::sourceIdsOfEveryCamera() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(bool, live);
    UdpReceiver receiver;
    const OpenTrackIoRun run =
        live ? opentrackio_run(receiver, arguments, with_current_list(_current_list))
             : opentrackio_capture(arguments, with_current_list(_current_list));
    // The environment's current list keeps the sender from warning about an old one, so stderr can
    // be required to be empty.
    QCOMPARE(run.finished.errors, QByteArray());
    QCOMPARE(run.finished.exit_code, 0);
    const std::map<std::uint32_t, QString> ids = source_ids(run.samples);
    QCOMPARE(ids.size(), std::size_t(expected.size()));
    // The map runs by source number, and numbers rise with the camera, so the list comes out in
    // camera order and can be compared with the row's as it stands.
    QStringList by_camera;
    for (const auto& [number, id] : ids) {
        by_camera.append(id);
    }
    QCOMPARE(by_camera, expected);
}

// Without --seed every run draws new sourceIds and sampleIds, so that two generators on one
// network never claim one source; with the same --seed they are the same every run.
void tst_SendTool::identifiersNewEveryRunUnlessSeeded() {
    // Runs the sender with two cameras and returns its sourceIds by source number together with
    // the sampleIds in the order they arrived. It captures `this` for the leap-second list and
    // fails with qFatal, as QVERIFY cannot return from a lambda that gives a value.
    const auto identifiers = [this](const QStringList& arguments) {
        UdpReceiver receiver;
        const OpenTrackIoRun run = opentrackio_run(
            receiver, QStringList{"--cameras", "2"} + arguments, with_current_list(_current_list));
        if (run.finished.exit_code != 0 || run.samples.size() < 20) {
            qFatal("the sender ended with %d: %s", run.finished.exit_code,
                   run.finished.errors.constData());
        }
        return std::pair(source_ids(run.samples), run.sample_ids);
    };
    const auto first = identifiers({});
    const auto second = identifiers({});
    QCOMPARE(first.first.size(), std::size_t(2));
    QVERIFY(first.first.at(1) != first.first.at(2));
    for (const std::uint32_t source : {1u, 2u}) {
        QVERIFY2(first.first.at(source) != second.first.at(source),
                 qPrintable(first.first.at(source)));
    }
    // Joins the sampleIds of the two sources into one sorted set, since set_intersection needs
    // sorted ranges. An identifier that moved from one source to the other between the runs would
    // count as shared too.
    const auto all_of = [](const std::map<std::uint32_t, std::vector<std::string>>& by_source) {
        std::set<std::string> ids;
        for (const auto& [source, ids_of_source] : by_source) {
            ids.insert(ids_of_source.begin(), ids_of_source.end());
        }
        return ids;
    };
    const std::set<std::string> first_ids = all_of(first.second);
    const std::set<std::string> second_ids = all_of(second.second);
    std::vector<std::string> shared;
    std::set_intersection(first_ids.begin(), first_ids.end(), second_ids.begin(), second_ids.end(),
                          std::back_inserter(shared));
    QVERIFY(shared.empty());

    // Two runs with one seed have to agree with each other, and the check against the first
    // unseeded run makes sure that the agreement does not come from a fixed default.
    const auto seeded = identifiers({"--seed", "42"});
    const auto seeded_again = identifiers({"--seed", "42"});
    QCOMPARE(seeded_again.first, seeded.first);
    QVERIFY(seeded.first != first.first);
    // The runs may end a sample apart: each source's sampleIds as far as both went.
    for (const std::uint32_t source : {1u, 2u}) {
        const std::vector<std::string>& one = seeded.second.at(source);
        const std::vector<std::string>& other = seeded_again.second.at(source);
        // The comparison goes as far as the shorter run, and at least ten have to be there, so
        // that two nearly empty lists do not pass as equal.
        const std::size_t both = std::min(one.size(), other.size());
        QVERIFY(both >= 10);
        QVERIFY(std::equal(one.begin(), one.begin() + std::ptrdiff_t(both), other.begin()));
    }
}

// With house sync, every sample's due time on TAI, in the truth file, is exactly where the
// frame grid puts it: sample 0 on a frame tick plus the phase, every camera on the same one,
// sample k at the send rate from there; at the frame rate, sample k on tick n+k plus the phase.
// Exact on the virtual clock; live, the due times are exact (their sends late by the
// lateness) and --precise sends every sample, in order.
void tst_SendTool::houseSyncPutsSamplesOnFrameTicks_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<core::Rate>("frame");
    QTest::addColumn<core::Rate>("send");
    QTest::addColumn<bool>("phase_is_time");
    // 0.25 of a period is written as 250,000,000 and 2 ms as 2,000,000; phase_is_time says which
    // of the two the number is. It has to agree with the --phase of the same row, from which the
    // test does not work it out.
    QTest::addColumn<qint64>("phase");  // billionths of the frame period, or nanoseconds
    QTest::addColumn<bool>("live");
    const core::Rate ntsc{60000, 1001};
    QTest::newRow("59.94, phase 0.25") << QStringList{"--rate", "59.94", "--phase", "0.25"} << ntsc
                                       << ntsc << false << qint64(250'000'000) << false;
    QTest::newRow("25, phase 2ms, two cameras")
        << QStringList{"--rate", "25", "--phase", "2ms", "--cameras", "2"} << core::Rate{25, 1}
        << core::Rate{25, 1} << true << qint64(2'000'000) << false;
    // The send rate differs from the frame rate here, so just sample 0 is tied to a tick, and the
    // samples after it follow at 120 per second from there.
    QTest::newRow("120 Hz send at 59.94 house, phase 0.5")
        << QStringList{"--rate", "120", "--frame-rate", "59.94", "--phase", "0.5"} << ntsc
        << core::Rate{120, 1} << false << qint64(500'000'000) << false;
    // The same rate written as a decimal and as a fraction: both have to mean exactly 24000/1001,
    // or the samples would drift off the ticks.
    QTest::newRow("23.976, on the tick")
        << QStringList{"--frame-rate", "23.976", "--rate", "24000/1001"} << core::Rate{24000, 1001}
        << core::Rate{24000, 1001} << false << qint64(0) << false;
    QTest::newRow("59.94, phase 500us, live with --precise")
        << QStringList{"--rate", "59.94", "--phase", "500us", "--precise"} << ntsc << ntsc << true
        << qint64(500'000) << true;
}

void tst_SendTool::houseSyncPutsSamplesOnFrameTicks() {
    QFETCH(QStringList, arguments);
    QFETCH(core::Rate, frame);
    QFETCH(core::Rate, send);
    QFETCH(bool, phase_is_time);
    QFETCH(qint64, phase);
    QFETCH(bool, live);
    QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    UdpReceiver receiver;
    QProcess process;
    // The current list gives the sender TAI-UTC, without which the truth file could leave
    // due_tai_ns empty, and keeps stderr free of a warning.
    process.setProcessEnvironment(with_current_list(_current_list));
    if (live) {
        const OneCpu one_cpu;
        process.start(send_program, to(receiver) + arguments +
                                        QStringList{"--truth", truth, "--duration", "0.6"});
        const Finished finished = wait_to_end(process);
        QCOMPARE(finished.errors, QByteArray());
        QCOMPARE(finished.exit_code, 0);
        QVERIFY(one_cpu.flush_loopback());
        std::uint64_t expected = 0;
        for (const auto& datagram : received_so_far(receiver)) {
            if (is_message(datagram.bytes, "PA")) {
                // Counters from 0 without a gap show that no sample was left out or overtaken by a
                // later one.
                QCOMPARE(counter_of(datagram), expected++);
            }
        }
        QVERIFY2(expected >= 20, QByteArray::number(qulonglong(expected)));
        // --precise makes each sample ahead of its due time, and sends it no sooner.
        for (const auto& row : truth_rows(truth)) {
            // Without --precise a sample may be late but is not checked for this; the live row
            // gives the option, so its samples must not leave before they are due.
            QVERIFY2(std::stoll(row.at("sent_ns")) >= std::stoll(row.at("due_ns")),
                     row.at("due_ns").c_str());
        }
    } else {
        process.start(send_program, arguments + QStringList{"--to", "127.0.0.1:7000", "-w",
                                                            directory.filePath("run.pcap"),
                                                            "--truth", truth, "--duration", "2"});
        const Finished finished = wait_to_end(process);
        QCOMPARE(finished.errors, QByteArray());
        QCOMPARE(finished.exit_code, 0);
    }
    const auto by_camera = sample_tai_due_times(truth);
    QVERIFY(!by_camera.empty());
    // Collects the tick of each camera's sample 0. One entry at the end means that the cameras
    // started on the same tick.
    std::set<std::uint64_t> first_ticks;
    for (const auto& [camera, due_times] : by_camera) {
        // Which tick a run starts on depends on when it was started, so it is worked out from the
        // first due time and the later ones are checked against it. No match means that sample 0
        // lies off the grid.
        const std::optional<std::uint64_t> n =
            house_sync_tick(frame, phase_is_time, phase, due_times.front());
        QVERIFY2(n, ("camera " + camera + ": sample 0 is on no frame tick plus the phase").c_str());
        first_ticks.insert(*n);
        for (std::uint64_t k = 0; k < due_times.size(); ++k) {
            // Each due time is worked out afresh from tick n and not from the one before, so
            // rounding to the nanosecond cannot add up unnoticed over the run.
            QCOMPARE(due_times[k], house_sync_due_ns(frame, phase_is_time, phase, *n, send, k));
            if (send == frame) {
                // The same instant reached the other way, as sample 0 of tick n + k. At 25 per
                // second and 2 ms, sample 3 is then 2 ms after tick n + 3.
                QCOMPARE(due_times[k],
                         house_sync_due_ns(frame, phase_is_time, phase, *n + k, frame, 0));
            }
        }
    }
    QCOMPARE(first_ticks.size(), std::size_t(1));
}

// --free-run runs the tracker's clock off house sync exactly: sample k falls k periods of the
// rate times 1e6/(1e6+PPM) after sample 0, so that over the run the phase walks k·PPM/(1e6+PPM)
// of a frame, backwards when the tracker runs fast: at 50 ppm a whole frame in 333.7 s.
void tst_SendTool::freeRunWalksThePhase_data() {
    QTest::addColumn<QString>("ppm");
    // The same offset as `ppm`, times 1000, so that 12.5 becomes the whole number 12,500 and the
    // rate below stays exact. The two columns have to be kept in step.
    QTest::addColumn<qint64>("ppb");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("50 ppm fast over 60 s") << "50" << qint64(50'000) << "60";
    QTest::newRow("50 ppm slow over 60 s") << "-50" << qint64(-50'000) << "60";
    QTest::newRow("12.5 ppm fast over 10 s") << "12.5" << qint64(12'500) << "10";
    // At 50 ppm the walk is one frame after 20,001 of the tracker's periods, which are 20,000 of
    // the frame rate's, or 333.7 s. 334 s goes just past it.
    QTest::newRow("50 ppm fast, a whole frame in 333.7 s") << "50" << qint64(50'000) << "334";
}

void tst_SendTool::freeRunWalksThePhase() {
    QFETCH(QString, ppm);
    QFETCH(qint64, ppb);
    QFETCH(QString, seconds);
    QTemporaryDir directory;
    const QString truth = directory.filePath("truth.csv");
    QProcess process;
    process.setProcessEnvironment(with_current_list(_current_list));
    process.start(send_program,
                  QStringList{"--rate", "59.94", "--free-run", ppm, "--phase", "0.5", "--to",
                              "127.0.0.1:7000", "-w", directory.filePath("run.pcap"), "--truth",
                              truth, "--duration", seconds});
    const Finished finished = wait_to_end(process);
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exit_code, 0);
    const core::Rate frame{60000, 1001};
    // The tracker's rate: the frame rate on a clock `ppb` fast, not reduced.
    const core::Rate tracker{frame.num * std::uint64_t(1'000'000'000 + ppb),
                             frame.den * 1'000'000'000};
    const std::vector<std::int64_t> due_times = sample_tai_due_times(truth).at("1");
    // Sample 0 is still placed by house sync, on a tick plus half a period; the clock's offset
    // acts from there on, so the tick is looked up with the frame's own rate.
    const std::optional<std::uint64_t> n =
        house_sync_tick(frame, false, 500'000'000, due_times.front());
    QVERIFY(n);
    for (std::uint64_t k = 0; k < due_times.size(); ++k) {
        QCOMPARE(due_times[k], house_sync_due_ns(frame, false, 500'000'000, *n, tracker, k));
    }
    // How far the last sample is from where house sync's clock would have put it, in frames.
    const std::uint64_t last = due_times.size() - 1;
    const double period_ns = 1001.0 / 60000.0 * 1e9;
    // House sync's due time for tick n + last, less the actual one, in frame periods. A fast
    // tracker's sample falls earlier, so the walk is positive; a slow one's is negative.
    const double walked = double(house_sync_due_ns(frame, false, 500'000'000, *n + last, frame, 0) -
                                 due_times.back()) /
                          period_ns;
    // Over 60 s at 50 ppm the last sample is about number 3596, which gives 3596 * 50,000 /
    // 1,000,050,000, some 0.18 of a frame.
    const double expected = double(last) * double(ppb) / (1e9 + double(ppb));
    // Both due times were rounded up to a whole nanosecond, so their difference can be off by up
    // to one. The tolerance is 2 ns, written as a part of the frame period.
    QVERIFY2(std::fabs(walked - expected) <= 2.0 / period_ns,
             QByteArray::number(walked, 'g', 12) + " frames, not " +
                 QByteArray::number(expected, 'g', 12));
    if (seconds == "334") {
        QVERIFY(walked > 1.0);
    }
}

// Makes a main function with a QCoreApplication, which is enough for processes and timed waits and
// needs no display.
QTEST_GUILESS_MAIN(tst_SendTool)
#include "tst_send_tool.moc"
