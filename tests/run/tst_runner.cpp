// The tool runner, the line assembly and the error filter, without a window.
#include "FakeSuite.h"

#include "run/LineAssembler.h"
#include "run/ToolContract.h"
#include "run/ToolRunner.h"

#include <QTest>

#include <stdexcept>

class TestRunner : public QObject
{
    Q_OBJECT

private slots:
    void errorFilter_data();
    void errorFilter();
    void lineAssembly_data();
    void lineAssembly();
    void startsToolAsTold();
    void linesAcrossReadsAreJoined();
    void outcomes_data();
    void outcomes();
    void bigOutputFlows_data();
    void bigOutputFlows();
    void stopKillsGroupAndReaps();
    void errorInHandlerStopsTool();
};

void TestRunner::errorFilter_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("times");

    QTest::newRow("error message") << "** Message name:  Error 17" << 1;
    QTest::newRow("parameter") << "  Parameter: --dpi=77" << 1;
    QTest::newRow("both markers: twice") << "** Message name:  Error Parameter: x" << 2;
    QTest::newRow("parameter with vendor noise: dropped")
        << "Parameter: x. Contact LizardTech for assistance" << 0;
    QTest::newRow("error, parameter and vendor noise: once")
        << "** Message name:  Error Parameter: x Contact LizardTech for assistance" << 1;
    QTest::newRow("one blank before Error") << "** Message name: Error" << 0;
    QTest::newRow("other case") << "** message name:  error parameter: x" << 0;
    QTest::newRow("other line") << "DjVuProcess.file_type" << 0;
}

void TestRunner::errorFilter()
{
    QFETCH(QString, line);
    QFETCH(int, times);
    const QStringList in{QStringLiteral("before Parameter: a"), line, QStringLiteral("after")};
    QStringList expected{QStringLiteral("before Parameter: a")};
    for (int i = 0; i < times; ++i)
        expected << line;
    QCOMPARE(Tool::errorLogLines(in), expected);
}

void TestRunner::lineAssembly_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<QByteArray>>("keys");

    using B = QList<QByteArray>;
    QTest::newRow("LF, CR, CR LF") << B{"a\nb\rc\r\nd\n"} << QStringList{"a", "b", "c", "d"} << B{};
    QTest::newRow("final break adds no line") << B{"a\r\n"} << QStringList{"a"} << B{};
    QTest::newRow("empty lines kept") << B{"a\n\n\r\nb\n"} << QStringList{"a", "", "", "b"} << B{};
    QTest::newRow("line in two reads") << B{"Parame", "ter: x\n"} << QStringList{"Parameter: x"} << B{};
    QTest::newRow("line in three reads") << B{"a", "b", "c\nd", "e\n"} << QStringList{"abc", "de"} << B{};
    QTest::newRow("CR LF split between reads") << B{"a\r", "\nb\n"} << QStringList{"a", "b"} << B{};
    QTest::newRow("CR then CR LF") << B{"a\r", "\r\n"} << QStringList{"a", ""} << B{};
    QTest::newRow("lone CR at a read's end") << B{"a\r", "b\n"} << QStringList{"a", "b"} << B{};
    QTest::newRow("last line without break") << B{"a\nb"} << QStringList{"a", "b"} << B{};
    QTest::newRow("character split between reads")
        << B{"\xd1", "\x84\xd0\xb0\xd0\xb9\xd0\xbb\n"} << QStringList{QStringLiteral("файл")} << B{};
    QTest::newRow("invalid byte kept as replacement")
        << B{"a\xff" "b\n"} << QStringList{QStringLiteral("a\uFFFDb")} << B{};
    QTest::newRow("keyed: key split between reads, last line unbroken")
        << B{"x DjV", "uProcess y\nother\r\n\xd1\x84 DjVuProcess\nDjVu", "Process"}
        << QStringList{"DjVuProcess", "DjVuProcess", "DjVuProcess"}
        << B{"DjVuProcess", "page_no"};
    QTest::newRow("keyed: a line comes back as the keys it holds")
        << B{"page_no 1\nDjVuProcess, page_no 2\r\n"}
        << QStringList{"page_no", "DjVuProcess\tpage_no"} << B{"DjVuProcess", "page_no"};
    QTest::newRow("keyed: none wanted") << B{"a\nb\n", "c"} << QStringList{} << B{"DjVuProcess"};
}

void TestRunner::lineAssembly()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);
    QFETCH(QList<QByteArray>, keys);
    LineAssembler assembler;
    assembler.setKeys(keys);
    QStringList got;
    for (const QByteArray &r : reads)
        got += assembler.feed(r);
    got += assembler.finish();
    QCOMPARE(got, lines);
    QCOMPARE(assembler.pending(), 0);
}

void TestRunner::startsToolAsTold()
{
    FakeSuite suite;
    const QString tool = suite.tool(
        QStringLiteral("documenttodjvu"),
        QStringLiteral("set -- $(cat /proc/$$/stat); echo \"pid=$1 group=$5\" >&2"));
    const QString work = suite.file(QStringLiteral("вход папка"));
    QVERIFY(QDir().mkpath(work));
    const QStringList args{"--verbose", "a b.tif", "it's $HOME \"q\"", "файл.tif", ""};

    ToolRunner runner;
    QStringList err;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) { err += l; };
    const RunOutcome out = runner.run(tool, args, work, h);
    QCOMPARE(out.kind, RunOutcome::Finished);
    QCOMPARE(out.exitCode, 0);
    QVERIFY(!runner.isRunning());

    QStringList expected{"tool=" + tool, "cwd=" + work, "stdin=/dev/null"};
    for (const QString &a : args)
        expected << "arg=" + a;
    expected << "end";
    QCOMPARE(suite.calls(), expected);

    // A group of its own: the tool leads it.
    QCOMPARE(err.size(), 1);
    const QStringList ids = err.first().split(QLatin1Char(' '));
    QCOMPARE(ids.value(1).mid(6), ids.value(0).mid(4));
}

void TestRunner::linesAcrossReadsAreJoined()
{
    FakeSuite suite;
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
printf 'DjVuProcess.file_'; printf '** Message name:  Err' >&2
sleep 0.2
printf 'type one\n\321'; printf 'or half\r' >&2
sleep 0.2
printf '\204 last'; printf '\nParameter: tail' >&2
)"));
    ToolRunner runner;
    QStringList out, err;
    int outputReads = 0;
    ToolRunner::Handlers h;
    h.outputRead = [&](const QStringList &l) { ++outputReads; out += l; };
    h.errorLines = [&](const QStringList &l) { err += l; };
    QCOMPARE(runner.run(tool, {}, suite.root(), h).kind, RunOutcome::Finished);

    QCOMPARE(out, (QStringList{"DjVuProcess.file_type one", QStringLiteral("ф last")}));
    QCOMPARE(err, (QStringList{"** Message name:  Error half", "Parameter: tail"}));
    QVERIFY(outputReads >= 3); // each read reaches the handler, complete lines or not
}

void TestRunner::outcomes_data()
{
    QTest::addColumn<QString>("body");       // empty: no tool at all
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("success") << "echo 'Parameter: ok' >&2; exit 0" << true << int(RunOutcome::Finished) << 0;
    QTest::newRow("exit code") << "echo 'Parameter: bad' >&2; exit 3" << true << int(RunOutcome::Finished) << 3;
    QTest::newRow("signal") << "echo 'Parameter: boom' >&2; kill -SEGV $$" << true << int(RunOutcome::Crashed) << 0;
    QTest::newRow("missing tool") << QString() << true << int(RunOutcome::FailedToStart) << 0;
    QTest::newRow("missing working folder") << "exit 0" << false << int(RunOutcome::FailedToStart) << 0;
}

void TestRunner::outcomes()
{
    QFETCH(QString, body);
    QFETCH(bool, folderExists);
    QFETCH(int, kind);
    QFETCH(int, exitCode);

    FakeSuite suite;
    const QString tool = body.isEmpty() ? suite.bin() + QStringLiteral("djvudecode")
                                        : suite.tool(QStringLiteral("djvudecode"), body);
    const QString work = folderExists ? suite.root() : suite.file(QStringLiteral("gone"));
    ToolRunner runner;
    QStringList err;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) { err += l; };
    const RunOutcome out = runner.run(tool, {}, work, h);
    QCOMPARE(int(out.kind), kind);
    QCOMPARE(out.exitCode, exitCode);
    QCOMPARE(out.succeeded(), kind == RunOutcome::Finished && exitCode == 0);
    // The tool's own lines arrive whatever the end.
    QCOMPARE(err.size(), kind == RunOutcome::FailedToStart ? 0 : body.contains("Parameter") ? 1 : 0);
    QVERIFY(!runner.isRunning());
}

void TestRunner::bigOutputFlows_data()
{
    QTest::addColumn<bool>("linesWanted");
    QTest::newRow("lines handed over") << true;
    QTest::newRow("read and dropped") << false;
}

// 50 MB on standard output and a late error line: the run ends, no pipe
// fills, and every line arrives once, whole and in order.
void TestRunner::bigOutputFlows()
{
    QFETCH(bool, linesWanted);
    FakeSuite suite;
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
echo 'Parameter: first' >&2
yes 'DjVuProcess.file_type 0123456789abcdefghijklmnopq' | head -n 1000000
echo 'Parameter: last' >&2
)"));
    ToolRunner runner;
    qint64 lines = 0, chars = 0, wrong = 0;
    QStringList err;
    ToolRunner::Handlers h;
    if (linesWanted)
        h.outputRead = [&](const QStringList &l) {
            for (const QString &s : l) {
                ++lines;
                chars += s.size();
                if (s != QLatin1String("DjVuProcess.file_type 0123456789abcdefghijklmnopq"))
                    ++wrong;
            }
        };
    h.errorLines = [&](const QStringList &l) { err += l; };
    QCOMPARE(runner.run(tool, {}, suite.root(), h).kind, RunOutcome::Finished);
    QCOMPARE(err, (QStringList{"Parameter: first", "Parameter: last"}));
    if (linesWanted) {
        QCOMPARE(lines, 1000000);
        QCOMPARE(chars, 49 * 1000000LL);
        QCOMPARE(wrong, 0);
    }
}

namespace {
// Starts a helper of its own, reports both ids, and never ends.
const char *neverEnds = R"(
sleep 1000 &
echo "ids $$ $!" >&2
while :; do sleep 1; done
)";

struct Ids
{
    pid_t tool = 0, helper = 0;
    bool take(const QStringList &lines)
    {
        for (const QString &l : lines)
            if (l.startsWith(QLatin1String("ids "))) {
                tool = l.section(QLatin1Char(' '), 1, 1).toInt();
                helper = l.section(QLatin1Char(' '), 2, 2).toInt();
            }
        return tool > 0;
    }
};
} // namespace

void TestRunner::stopKillsGroupAndReaps()
{
    FakeSuite suite;
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(neverEnds));
    ToolRunner runner;
    Ids ids;
    int ticks = 0;
    qint64 runningId = 0;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) { ids.take(l); };
    // Stopped from inside the run, as a handler of the window would; compared
    // only afterwards, so a mismatch cannot leave the tool running.
    h.tick = [&] {
        ++ticks;
        if (ids.tool > 0) {
            runningId = runner.processId();
            runner.stop();
        }
    };
    QCOMPARE(runner.run(tool, {}, suite.root(), h).kind, RunOutcome::Stopped);
    QCOMPARE(runningId, qint64(ids.tool));
    QVERIFY(ticks >= 1);
    QVERIFY(ids.tool > 0 && ids.helper > 0);
    QVERIFY(reaped(ids.tool));
    QTRY_VERIFY(notRunning(ids.helper));
}

void TestRunner::errorInHandlerStopsTool()
{
    FakeSuite suite;
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(neverEnds));
    ToolRunner runner;
    Ids ids;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) {
        if (ids.take(l))
            throw std::runtime_error("log refused");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runner.run(tool, {}, suite.root(), h));
    QVERIFY(!runner.isRunning());
    QVERIFY(ids.tool > 0);
    QVERIFY(reaped(ids.tool));
    QTRY_VERIFY(notRunning(ids.helper));

    // The runner is ready for the next run.
    const QString quick = suite.tool(QStringLiteral("djvudecode"), QStringLiteral("exit 0"));
    QCOMPARE(runner.run(quick, {}, suite.root(), {}).kind, RunOutcome::Finished);
}

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
