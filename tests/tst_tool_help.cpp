// What the command-line tools say about themselves: --help and --version print to stdout and
// end with exit status 0, the same for every tool.
#include <QTest>

#include "ToolProcess.h"

class tst_ToolHelp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersion_data();
    void helpAndVersion();
};

void tst_ToolHelp::helpAndVersion_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("send: help") << send_program << QStringList{"--help"}
                                << QByteArray("--move <CHANNEL[=LO:HI]>");
    QTest::newRow("send: version") << send_program << QStringList{"--version"}
                                   << QByteArray("tracking-data-send " TRACKGEN_VERSION "\n");
    QTest::newRow("monitor: help")
        << monitor_program << QStringList{"--help"} << QByteArray("--listen <[ADDR:]PORT>");
    QTest::newRow("monitor: help names --record")
        << monitor_program << QStringList{"--help"} << QByteArray("--record <FILE>");
    QTest::newRow("monitor: version") << monitor_program << QStringList{"--version"}
                                      << QByteArray("tracking-data-monitor " TRACKGEN_VERSION "\n");
}

void tst_ToolHelp::helpAndVersion() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(process.readAllStandardOutput().contains(output), output.constData());
}

QTEST_GUILESS_MAIN(tst_ToolHelp)
#include "tst_tool_help.moc"
