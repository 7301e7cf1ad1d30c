// The exit codes of the three tools against their manual pages: each tool, run into each code
// its page's EXIT STATUS lists, ends with that code, and no row expects a code the page does
// not list. The captures the rows read are written by the sender first, on the virtual clock.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "ToolProcess.h"

namespace {

const QString man_dir = QStringLiteral(MAN_SOURCE_DIR);

// The codes the EXIT STATUS section of `tool`'s page lists, each as ".TP" then ".B CODE".
QSet<int> documented_codes(const QString& tool) {
    QFile page(man_dir + "/" + tool + ".h2m");
    if (!page.open(QIODevice::ReadOnly)) {
        qFatal("cannot read %s", qPrintable(page.fileName()));
    }
    const QString text = QString::fromUtf8(page.readAll());
    const int start = text.indexOf("[EXIT STATUS]");
    const int end =
        text.indexOf(QRegularExpression("^\\[", QRegularExpression::MultilineOption), start + 1);
    QSet<int> codes;
    const QRegularExpression code("^\\.TP\\n\\.B (\\d+)$", QRegularExpression::MultilineOption);
    auto matches = code.globalMatch(text.mid(start, end - start));
    while (matches.hasNext()) {
        codes.insert(matches.next().captured(1).toInt());
    }
    return codes;
}

struct Row {
    const char* name;
    const char* tool;
    QStringList arguments;  // DIR is the test's folder, PORT a free UDP port
    int code;
    bool isolated = false;  // run in a network namespace of its own, its loopback down
};

// Every row: tool, arguments, the code it ends with.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"send: a capture written",
         "tracking-data-send",
         {"--pcap-out", "DIR/out.pcap", "--duration", "0.1"},
         0},
        {"send: nothing sent to a destination",
         "tracking-data-send",
         {"--to", "127.0.0.1:9", "--duration", "0.3", "--quiet"},
         1,
         true},
        {"send: an unknown option", "tracking-data-send", {"--durtion", "1"}, 2},
        {"send: a truth file it cannot create",
         "tracking-data-send",
         {"--pcap-out", "DIR/out.pcap", "--duration", "0.1", "--truth", "DIR/none/truth.csv"},
         2},
        {"send: a truth file on a full disk",
         "tracking-data-send",
         {"--pcap-out", "DIR/out.pcap", "--duration", "0.1", "--truth", "/dev/full"},
         3},
        {"send: a capture on a full disk",
         "tracking-data-send",
         {"--pcap-out", "/dev/full", "--duration", "0.1"},
         3},
        {"monitor: a whole capture", "tracking-data-monitor", {"--read", "DIR/good.pcap"}, 0},
        {"monitor: malformed datagrams", "tracking-data-monitor", {"--read", "DIR/bad.pcap"}, 1},
        {"monitor: an unknown option", "tracking-data-monitor", {"--durtion", "1"}, 2},
        {"monitor: a capture it cannot read",
         "tracking-data-monitor",
         {"--read", "DIR/none.pcap"},
         2},
        // Not --report: it writes a file beside its own and renames it, which would put a
        // plain file in place of /dev/full.
        {"monitor: a capture on a full disk",
         "tracking-data-monitor",
         {"--listen", "127.0.0.1:PORT", "--duration", "0.2", "-w", "/dev/full"},
         3},
        {"monitor: nothing arrived",
         "tracking-data-monitor",
         {"--listen", "127.0.0.1:PORT", "--duration", "0.2"},
         4},
        {"monitor: a --filter-port no datagram goes to",
         "tracking-data-monitor",
         {"--read", "DIR/good.pcap", "--filter-port", "9"},
         2},
        {"relay: a capture relayed",
         "tracking-data-relay",
         {"--read", "DIR/good.pcap", "--pcap-out", "DIR/relayed.pcap", "--to", "127.0.0.1:9"},
         0},
        {"relay: malformed datagrams",
         "tracking-data-relay",
         {"--read", "DIR/bad.pcap", "--pcap-out", "DIR/relayed.pcap", "--to", "127.0.0.1:9"},
         1},
        {"relay: no --listen", "tracking-data-relay", {"--to", "127.0.0.1:9"}, 2},
        {"relay: a capture on a full disk",
         "tracking-data-relay",
         {"--read", "DIR/good.pcap", "--pcap-out", "/dev/full", "--to", "127.0.0.1:9"},
         3},
    };
    return table;
}

QString program_of(const QString& tool) {
    static const QMap<QString, QString> programs{{"tracking-data-send", send_program},
                                                 {"tracking-data-monitor", monitor_program},
                                                 {"tracking-data-relay", relay_program}};
    return programs.value(tool);
}

}  // namespace

class tst_ExitCodes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyDocumentedCodeHasARow_data();
    void everyDocumentedCodeHasARow();
    void endsWithTheDocumentedCode_data();
    void endsWithTheDocumentedCode();

private:
    QTemporaryDir _dir;
};

// good.pcap: a second of the text format; bad.pcap: the same, every datagram corrupted.
void tst_ExitCodes::initTestCase() {
    QVERIFY(_dir.isValid());
    for (const auto& [file, fault] : {std::pair{"good.pcap", "0"}, std::pair{"bad.pcap", "100"}}) {
        QProcess sender;
        sender.start(send_program, {"--pcap-out", _dir.filePath(file), "--duration", "1",
                                    "--corrupt", fault, "--to", "127.0.0.1:60001"});
        const Finished finished = wait_to_end(sender);
        QVERIFY2(finished.exit_code == 0, finished.errors.constData());
    }
}

void tst_ExitCodes::everyDocumentedCodeHasARow_data() {
    QTest::addColumn<QString>("tool");
    for (const char* tool :
         {"tracking-data-send", "tracking-data-monitor", "tracking-data-relay"}) {
        QTest::newRow(tool) << QString(tool);
    }
}

void tst_ExitCodes::everyDocumentedCodeHasARow() {
    QFETCH(QString, tool);
    const QSet<int> documented = documented_codes(tool);
    QVERIFY2(documented.contains(0) && documented.contains(2), "no EXIT STATUS list");
    QSet<int> run;
    for (const Row& row : rows()) {
        if (row.tool == tool) {
            run.insert(row.code);
        }
    }
    QCOMPARE(run, documented);
}

void tst_ExitCodes::endsWithTheDocumentedCode_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("isolated");
    for (const Row& row : rows()) {
        QStringList arguments;
        for (const QString& argument : row.arguments) {
            arguments << QString(argument)
                             .replace("DIR", _dir.path())
                             .replace("PORT", QString::number(free_udp_port()));
        }
        QTest::newRow(row.name) << QString(row.tool) << arguments << row.code << row.isolated;
    }
}

void tst_ExitCodes::endsWithTheDocumentedCode() {
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(bool, isolated);
    QVERIFY2(documented_codes(tool).contains(code), "the page does not list this code");
    QProcess process;
    if (isolated) {
        // Loopback down: the system refuses every datagram, and nothing leaves the machine.
        QStringList command{"--net", program_of(tool)};
        process.start("unshare", command + arguments);
    } else {
        process.start(program_of(tool), arguments);
    }
    const Finished finished = wait_to_end(process);
    if (isolated && finished.errors.contains("unshare")) {
        QSKIP(qPrintable("no private network namespace here: " + finished.errors.trimmed()));
    }
    QVERIFY2(finished.exit_code == code, qPrintable(QString("exit code %1, not %2: %3")
                                                        .arg(finished.exit_code)
                                                        .arg(code)
                                                        .arg(QString::fromUtf8(finished.errors))));
    // A run that could not start or could not write says why in the tool's own style.
    if (code == 2 || code == 3) {
        const QByteArray line = finished.errors.split('\n').constFirst();
        QVERIFY2(line.startsWith(tool.toUtf8() + ": "), finished.errors.constData());
    }
}

QTEST_GUILESS_MAIN(tst_ExitCodes)
#include "tst_exit_codes.moc"
