// What the command-line tools say about themselves: --help (the common options and examples),
// --help-all (every option) and --version print to stdout and end with exit status 0, the
// same for every tool. Help is compared with its wrapping undone.
#include <QTest>

#include "ToolProcess.h"

// A single test driven by its rows: each row runs one tool with its arguments and looks for one
// piece of text in what it prints. A promise about the help is therefore added as a row, with no
// new code.
class tst_ToolHelp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersion_data();
    void helpAndVersion();
};

// The expected pieces are written with single spaces, because the test reduces the printed text in
// the same way before it searches. A line break or a double space in one of them could never
// match.
void tst_ToolHelp::helpAndVersion_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("send: help") << send_program << QStringList{"--help"}
                                << QByteArray("--move <CHANNEL[=LO:HI]>");
    QTest::newRow("send: usage names the program")
        << send_program << QStringList{"--help"}
        << QByteArray("Usage: tracking-data-send [options]");
    QTest::newRow("send: help names the window's limits")
        << send_program << QStringList{"--help"}
        << QByteArray(
               "x -1:1, y -1:1, z -1:1, pan -45:45, tilt -45:45, roll -45:45, k1 -0.01:0.01, "
               "k2 -0.01:0.01, cx -5:5, cy -5:5, foclen 10:100, focdist 1:10000, "
               "aperture 0.01:1.");
    QTest::newRow("send: help names each format's destination")
        << send_program << QStringList{"--help"}
        << QByteArray(
               "text 127.0.0.1:60001, freed 127.0.0.1:40000, opentrackio 239.135.1.1:55555.");
    // The one row that asks with `-h`, so it covers the short form of the option too.
    QTest::newRow("send: help names the exit codes")
        << send_program << QStringList{"-h"}
        << QByteArray(
               "else 3 if a file could not be written in full; else 1 if a destination was "
               "sent nothing");
    // TRACKGEN_VERSION has to be a string literal: the compiler joins it to the text before it,
    // and the test then expects the version right after the program's name.
    QTest::newRow("send: version") << send_program << QStringList{"--version"}
                                   << QByteArray("tracking-data-send " TRACKGEN_VERSION);
    QTest::newRow("monitor: help")
        << monitor_program << QStringList{"--help"} << QByteArray("--listen <[HOST:]PORT>");
    QTest::newRow("monitor: usage names the program")
        << monitor_program << QStringList{"--help"}
        << QByteArray("Usage: tracking-data-monitor [options]");
    QTest::newRow("monitor: help names the sender's destinations")
        << monitor_program << QStringList{"--help"}
        << QByteArray(
               "text 127.0.0.1:60001, freed 127.0.0.1:40000, opentrackio 239.135.1.1:55555 "
               "(auto: text's).");
    // The piece runs from the option into its description, so it also checks that the two stand
    // side by side in the help and not merely that both occur.
    QTest::newRow("monitor: help names --write and its older name")
        << monitor_program << QStringList{"--help"}
        << QByteArray("-w, --write <FILE> Write every datagram received");
    QTest::newRow("monitor: --write's older name")
        << monitor_program << QStringList{"--help"} << QByteArray("Older name: --record.");
    QTest::newRow("monitor: help names --summary")
        << monitor_program << QStringList{"--help"}
        << QByteArray("--summary Print only the last report");
    QTest::newRow("monitor: help names --quiet")
        << monitor_program << QStringList{"--help"}
        << QByteArray("-q, --quiet Print nothing on stdout");
    QTest::newRow("monitor: --input-format, once --format")
        << monitor_program << QStringList{"--help-all"}
        << QByteArray("--input-format <FORMAT> Read every datagram as FORMAT");
    QTest::newRow("monitor: help ends with examples")
        << monitor_program << QStringList{"--help"}
        << QByteArray(
               "Examples: Watch what arrives on port 7000 here: "
               "tracking-data-monitor --listen 7000");
    QTest::newRow("relay: usage names the program")
        << relay_program << QStringList{"--help"}
        << QByteArray("Usage: tracking-data-relay [options]");
    QTest::newRow("relay: help-all names the sender's faults")
        << relay_program << QStringList{"--help-all"} << QByteArray("--burst <P:LEN>");
    QTest::newRow("relay: help-all names the sender's value faults")
        << relay_program << QStringList{"--help-all"} << QByteArray("--lost-values <hold|zero>");
    // Heading and first option are looked for together: `--loss` must come straight after the
    // heading of the faults, or the row fails.
    QTest::newRow("relay: help groups the faults")
        << relay_program << QStringList{"--help"}
        << QByteArray("Faults, for every destination (or one: --to HOST:PORT,loss=5%): --loss <P>");
    QTest::newRow("relay: --write, once --record-out and --pcap-out")
        << relay_program << QStringList{"--help"}
        << QByteArray("Older names: --record-out, --pcap-out.");
    QTest::newRow("send: help points to help-all")
        << send_program << QStringList{"--help"}
        << QByteArray("Every option: tracking-data-send --help-all");
    QTest::newRow("send: durations take units")
        << send_program << QStringList{"--help"}
        << QByteArray("SECONDS may be written 30, 30s, 2min or 250ms.");
    QTest::newRow("send: percentages take %")
        << send_program << QStringList{"--help"} << QByteArray("P may be written 5 or 5%.");
    // The sender and the relay must describe this option in the same words, so one text serves
    // both. addRow formats the row's name, which newRow does not.
    for (const auto& [tool, program] :
         {std::pair{"send", send_program}, std::pair{"relay", relay_program}}) {
        QTest::addRow("%s: help-all names the timescales of sampleTimestamp", tool)
            << program << QStringList{"--help-all"}
            << QByteArray(
                   "--timestamps <TIMESCALE> opentrackio: the timescale of "
                   "sampleTimestamp: tai, PTP's (default)");
    }
    QTest::newRow("relay: version") << relay_program << QStringList{"--version"}
                                    << QByteArray("tracking-data-relay " TRACKGEN_VERSION);
    QTest::newRow("monitor: version") << monitor_program << QStringList{"--version"}
                                      << QByteArray("tracking-data-monitor " TRACKGEN_VERSION);
}

void tst_ToolHelp::helpAndVersion() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QProcess process;
    process.start(program, arguments);
    // A program that could not be started also ends here, as waitForFinished then returns false;
    // there is no separate check of the start. A tool that hangs fails after 30 s.
    QVERIFY(process.waitForFinished(30000));
    // Checked before the exit code, which means nothing if the process crashed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Only stdout is read, so help printed to stderr would fail. simplified() turns each run of
    // spaces and line breaks into one space: "--quiet   Print" at the end of a line and "nothing
    // on stdout" on the next become "--quiet Print nothing on stdout", whatever width the help is
    // wrapped to.
    const QByteArray printed = process.readAllStandardOutput().simplified();
    QVERIFY2(printed.contains(output), printed.constData());
}

QTEST_GUILESS_MAIN(tst_ToolHelp)
#include "tst_tool_help.moc"
