// The tool runner, the line assembly and the error filter, without a window.
#include "FakeSuite.h"

#include "run/LineAssembler.h"
#include "run/PageProgress.h"
#include "run/ToolContract.h"
#include "run/ToolRunner.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>

#include <stdexcept>

// Lets QCOMPARE print a mismatching KeyRun as its keys and line count, e.g. keys 2 over one line
// prints "2 x1".
char *toString(const KeyRun &r)
{
    return QTest::toString(QStringLiteral("%1 x%2").arg(r.keys).arg(r.lines));
}

class TestRunner : public QObject
{
    Q_OBJECT

private slots:
    void errorFilter_data();
    void errorFilter();
    void lineAssembly_data();
    void lineAssembly();
    void keyedAssembly_data();
    void keyedAssembly();
    void markerSplitAcrossReads();
    void startsToolAsTold();
    void linesAcrossReadsAreJoined();
    void longLine_data();
    void longLine();
    void pipesCloseInAnyOrder_data();
    void pipesCloseInAnyOrder();
    void endSeenWhileHelperHoldsPipes();
    void lastErrorBytesAtEnd();
    void callerLoopTurnsDuringRun();
    void outcomes_data();
    void outcomes();
    void bigOutputFlows_data();
    void bigOutputFlows();
    void stopKillsGroupAndReaps_data();
    void stopKillsGroupAndReaps();
    void errorInHandlerStopsTool();
    void toolAskedToEndWhenHostDies_data();
    void toolAskedToEndWhenHostDies();
};

// `times` is how often the line must come out of the filter: 0 drops it, 1 keeps it, and 2 is for
// a line that holds both markers.
void TestRunner::errorFilter_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("times");

    QTest::newRow("error message") << "** Message name:  Error 17" << 1;
    QTest::newRow("parameter") << "  Parameter: --dpi=77" << 1;
    QTest::newRow("both markers: twice") << "** Message name:  Error Parameter: x" << 2;
    // A parameter line that also carries the vendor's contact text is dropped. The next row shows
    // that the error marker still keeps such a line, but only once.
    QTest::newRow("parameter with vendor noise: dropped")
        << "Parameter: x. Contact LizardTech for assistance" << 0;
    QTest::newRow("error, parameter and vendor noise: once")
        << "** Message name:  Error Parameter: x Contact LizardTech for assistance" << 1;
    // Markers match exactly: one blank instead of two after "name:", or a change of case, is
    // enough to drop the line.
    QTest::newRow("one blank before Error") << "** Message name: Error" << 0;
    QTest::newRow("other case") << "** message name:  error parameter: x" << 0;
    QTest::newRow("other line") << "DjVuProcess.file_type" << 0;
}

void TestRunner::errorFilter()
{
    QFETCH(QString, line);
    QFETCH(int, times);
    // The tested line sits between a marked line and an unmarked one, so its result must not
    // change how its neighbours are handled: "before" always comes out once and "after" never
    // does.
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
    QTest::addColumn<QList<QByteArray>>("filter");

    using B = QList<QByteArray>;
    // Each of LF, CR and CR LF ends exactly one line, so this one read gives four lines.
    QTest::newRow("LF, CR, CR LF") << B{"a\nb\rc\r\nd\n"} << QStringList{"a", "b", "c", "d"} << B{};
    QTest::newRow("final break adds no line") << B{"a\r\n"} << QStringList{"a"} << B{};
    QTest::newRow("empty lines kept") << B{"a\n\n\r\nb\n"} << QStringList{"a", "", "", "b"} << B{};
    QTest::newRow("line in two reads") << B{"Parame", "ter: x\n"} << QStringList{"Parameter: x"} << B{};
    QTest::newRow("line in three reads") << B{"a", "b", "c\nd", "e\n"} << QStringList{"abc", "de"} << B{};
    // A CR at the end of one read followed by LF at the start of the next is still one break, not
    // an extra empty line.
    QTest::newRow("CR LF split between reads") << B{"a\r", "\nb\n"} << QStringList{"a", "b"} << B{};
    // "a\r" then "\r\n": the first CR ends "a", and the CR LF that follows ends an empty line.
    QTest::newRow("CR then CR LF") << B{"a\r", "\r\n"} << QStringList{"a", ""} << B{};
    // A CR held at a read's end turns out to stand alone once "b" arrives, and it still ends "a".
    QTest::newRow("lone CR at a read's end") << B{"a\r", "b\n"} << QStringList{"a", "b"} << B{};
    QTest::newRow("last line without break") << B{"a\nb"} << QStringList{"a", "b"} << B{};
    QTest::newRow("0-byte read at the end") << B{"a\nb", ""} << QStringList{"a", "b"} << B{};
    QTest::newRow("0-byte read after CR") << B{"a\r", "", "\nb\n"} << QStringList{"a", "b"} << B{};
    // The first byte of a multibyte character arrives alone; the line must still decode to whole
    // characters and not to replacement characters.
    QTest::newRow("character split between reads")
        << B{"\xd1", "\x84\xd0\xb0\xd0\xb9\xd0\xbb\n"} << QStringList{QStringLiteral("файл")} << B{};
    QTest::newRow("invalid byte kept as replacement")
        << B{"a\xff" "b\n"} << QStringList{QStringLiteral("a\uFFFDb")} << B{};
    // Two reads of ReadBytes bytes each with no break between them must join into one line twice
    // the size of a read.
    QTest::newRow("line longer than a read")
        << B{QByteArray(ToolRunner::ReadBytes, 'x'), QByteArray(ToolRunner::ReadBytes, 'y') + "\nz"}
        << QStringList{QString(ToolRunner::ReadBytes, QLatin1Char('x')) + QString(ToolRunner::ReadBytes, QLatin1Char('y')),
                       "z"} << B{};
    // Only lines that hold one of the filter texts come back, and the match is made on the joined
    // line: "** Err" and "or z" form "** Error z", which matches.
    QTest::newRow("filter: only lines holding a text, found across reads")
        << B{"a Parameter: x\nb\nc ** Err", "or z\nd\n"} << QStringList{"a Parameter: x", "c ** Error z"}
        << B{"Parameter:", "** Error"};
    QTest::newRow("filter: last line without break") << B{"x\nParam", "eter:"} << QStringList{"Parameter:"}
                                                     << B{"Parameter:"};
}

// Lines are taken after each feed, as the runner does, then finish() releases any unbroken last
// line for one more take.
void TestRunner::lineAssembly()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);
    QFETCH(QList<QByteArray>, filter);
    LineAssembler assembler;
    assembler.setFilter(filter);
    QStringList got;
    for (const QByteArray &r : reads) {
        assembler.feed(r);
        got += assembler.takeLines();
    }
    assembler.finish();
    got += assembler.takeLines();
    QCOMPARE(got, lines);
    // pending() of zero shows that finish() leaves no bytes held back.
    QCOMPARE(assembler.pending(), 0);
}

// With keys the lines are never decoded: only which keys each holds comes
// back. The same lines in every cut into reads give the same runs.
void TestRunner::keyedAssembly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<KeyRuns>("runs");

    // Adds one row of text with the runs it must give.
    const auto row = [](const char *name, const QByteArray &text, const KeyRuns &runs) {
        QTest::newRow(name) << text << runs;
    };
    // A KeyRun is {keys, lines}. In these rows FT gives keys 1, PN gives 2 and both together give
    // 3; consecutive lines with the same keys form one run, so FT, FT, PN, FT gives
    // {1,2},{2,1},{1,1}.
    row("runs of equal lines", "x FT a\nFT b\nPN\nFT\n", {{1, 2}, {2, 1}, {1, 1}});
    // Lines without a key neither count nor break a run: FT, b, c, FT still make one run of two.
    row("lines without keys passed over", "a\nFT\nb\nc\nFT\nd\n", {{1, 2}});
    row("both keys in one line, either order", "FT PN\nPN FT\nFT\n", {{3, 2}, {1, 1}});
    row("a key twice in a line is one line", "FT FT FT\nFT\n", {{1, 2}});
    row("CR and CR LF end lines", "FT\rFT\r\nPN\r\r\nFT", {{1, 2}, {2, 1}, {1, 1}});
    row("last line without break", "a\nFT", {{1, 1}});
    row("no keys at all", "a\nb\r\nc", {});
    // An F and T, or a P and N, separated by a line break form no key.
    row("a key across a line break is none", "F\nT P\rN\n", {});
    // Bytes around a key, whether valid UTF-8 or not, do not hide it, since the keyed path never
    // decodes the line.
    row("UTF-8 around a key", "\xd1\x84" "FT\xd1\x84\n\xff\xfe" "PN\n", {{1, 1}, {2, 1}});
    QByteArray longLine(1000, 'x');
    // Puts PN near the end of a 1000-byte line, far past most of the cuts used below.
    longLine.replace(905, 2, "PN");
    row("key deep inside a line longer than the reads", longLine + "\nFT\n", {{2, 1}, {1, 1}});
}

void TestRunner::keyedAssembly()
{
    QFETCH(QByteArray, text);
    QFETCH(KeyRuns, runs);
    // Short keys make every cut land inside one; the real markers are longer.
    const QList<QByteArray> keys{"FT", "PN"};
    // A run can be split between two takes, e.g. {1,1} then {1,1}. Merging neighbours with equal
    // keys turns these into {1,2}, so results from different cuts can be compared.
    const auto merged = [](const KeyRuns &in) {
        KeyRuns out;
        for (const KeyRun &r : in) {
            if (!out.isEmpty() && out.last().keys == r.keys)
                out.last().lines += r.lines;
            else
                out.append(r);
        }
        return out;
    };
    // Cuts of 1, 2, 3 and 7 bytes, and the whole text in one feed.
    const qsizetype cuts[] = {1, 2, 3, 7, text.size()};
    for (qsizetype cut : cuts) {
        LineAssembler assembler(keys);
        KeyRuns got;
        qsizetype held = 0;
        for (qsizetype i = 0; i < text.size(); i += cut) {
            assembler.feed(text.constData() + i, std::min(cut, text.size() - i));
            got += assembler.takeKeyRuns();
            // held records the most bytes the assembler kept back between any two feeds.
            held = std::max(held, assembler.pending());
        }
        assembler.finish();
        got += assembler.takeKeyRuns();
        QCOMPARE(merged(got), runs);
        // Fewer than two bytes kept back even on the 1000-byte line shows the keyed path does not
        // store a line while searching it.
        QVERIFY2(held < 2, "a long line is not kept");
        QCOMPARE(assembler.pending(), 0);
    }
}

// The encoder's own markers in the page progress's order, split across reads
// at every place.
void TestRunner::markerSplitAcrossReads()
{
    const QByteArray text = "  DjVuProcess.file_type = image/tiff\n"
                            "  DocumentToDjVu.page_no = 1\n"
                            "  DjVuProcess.file_type = image/tiff\n";
    // Every split point from the first byte to the last, so each marker is cut at each of its
    // characters in turn.
    for (qsizetype at = 1; at < text.size(); ++at) {
        LineAssembler assembler(PageProgress::keys());
        assembler.feed(text.constData(), at);
        KeyRuns got = assembler.takeKeyRuns();
        assembler.feed(text.constData() + at, text.size() - at);
        assembler.finish();
        got += assembler.takeKeyRuns();
        bool counting = true;
        // Starting values as at the start of a run: no total, one page done, counting on.
        int total = -1, done = 1;
        PageProgress::count(got, counting, total, done);
        // The expected counts for F, P, F: the first file-type line raises total from -1 to 0, the
        // page line ends counting, and the last file-type line raises done from 1 to 2.
        QVERIFY2(!counting && total == 0 && done == 2, qPrintable(QStringLiteral("split at %1").arg(at)));
    }

    // The same through a tool whose writes reach the runner slices apart.
    FakeSuite suite;
    // The tool writes in three slices with pauses between them, cutting both marker lines mid-word
    // and leaving the last line without a break.
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
printf '  DjVuProc'; sleep 0.2
printf 'ess.file_type = image/tiff\n DocumentToDjVu.pa'; sleep 0.2
printf 'ge_no = 1\n  DjVuProcess.file_type')"));
    ToolRunner runner;
    KeyRuns runs;
    int hands = 0;
    ToolRunner::Handlers h;
    // Setting outputKeys makes standard output arrive as key runs through outputKeyRuns.
    h.outputKeys = PageProgress::keys();
    h.outputKeyRuns = [&](const KeyRuns &r) { ++hands; runs += r; };
    QCOMPARE(runner.run(tool, {}, suite.root(), h).kind, RunOutcome::Finished);
    // The three lines come back as three runs, the last one found even with no line break after
    // it.
    QCOMPARE(runs, (KeyRuns{{1, 1}, {2, 1}, {1, 1}}));
    QVERIFY(hands >= 3); // each slice that brought bytes, complete lines or not
}

void TestRunner::startsToolAsTold()
{
    FakeSuite suite;
    // The fake tool reports fields 1 and 5 of its /proc stat line, its process id and its process
    // group.
    const QString tool = suite.tool(
        QStringLiteral("documenttodjvu"),
        QStringLiteral("set -- $(cat /proc/$$/stat); echo \"pid=$1 group=$5\" >&2"));
    // A working folder whose name holds a blank and non-ASCII letters.
    const QString work = suite.file(QStringLiteral("вход папка"));
    QVERIFY(QDir().mkpath(work));
    // Blanks, quotes, a dollar sign, non-ASCII letters and an empty argument must all reach the
    // tool as separate arguments, unchanged and unexpanded.
    const QStringList args{"--verbose", "a b.tif", "it's $HOME \"q\"", "файл.tif", ""};

    ToolRunner runner;
    QStringList err;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) { err += l; };
    const RunOutcome out = runner.run(tool, args, work, h);
    QCOMPARE(out.kind, RunOutcome::Finished);
    QCOMPARE(out.exitCode, 0);
    QVERIFY(!runner.isRunning());

    // The fake tool records its path, its working folder, its standard input, each argument and a
    // final "end"; the list must match exactly.
    QStringList expected{"tool=" + tool, "cwd=" + work, "stdin=/dev/null"};
    for (const QString &a : args)
        expected << "arg=" + a;
    expected << "end";
    QCOMPARE(suite.calls(), expected);

    // A group of its own: the tool leads it.
    QCOMPARE(err.size(), 1);
    const QStringList ids = err.first().split(QLatin1Char(' '));
    // "pid=N group=M": mid(4) and mid(6) strip the prefixes, so equal values, e.g. "pid=123
    // group=123", show the tool leads its own process group.
    QCOMPARE(ids.value(1).mid(6), ids.value(0).mid(4));
}

void TestRunner::linesAcrossReadsAreJoined()
{
    FakeSuite suite;
    // Output and error writes are interleaved: "${ERROR_MARKER%or}" writes the error marker
    // without its last two letters and the next write adds them; a character and a CR-ended error
    // line are also split across the pauses.
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
printf 'DjVuProcess.file_'; printf '%s' "${ERROR_MARKER%or}" >&2
sleep 0.2
printf 'type one\n\321'; printf 'or half\r' >&2
sleep 0.2
printf '\204 last'; printf '\n%s tail' "$PARAMETER_MARKER" >&2
)"));
    ToolRunner runner;
    QStringList out, err;
    int outputReads = 0;
    ToolRunner::Handlers h;
    h.outputRead = [&](const QStringList &l) { ++outputReads; out += l; };
    h.errorLines = [&](const QStringList &l) { err += l; };
    QCOMPARE(runner.run(tool, {}, suite.root(), h).kind, RunOutcome::Finished);

    // The character split across the writes comes out whole at the start of the second line.
    QCOMPARE(out, (QStringList{"DjVuProcess.file_type one", QStringLiteral("ф last")}));
    QCOMPARE(err, (QStringList{errorLine(QStringLiteral("half")), parameterLine(QStringLiteral("tail"))}));
    // At least one call per write that brought bytes, even when no line was complete.
    QVERIFY(outputReads >= 3); // each read reaches the handler, complete lines or not
}

void TestRunner::longLine_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::newRow("lines") << false;
    QTest::newRow("keys") << true;
}

// A line three reads long, with a marker near its end, between two short ones.
void TestRunner::longLine()
{
    QFETCH(bool, keyed);
    FakeSuite suite;
    // The long line spans three reads, so the page marker near its end arrives in a later read
    // than the line's start.
    const int length = 3 * ToolRunner::ReadBytes;
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
echo first
head -c %1 /dev/zero | tr '\0' x
echo ' DocumentToDjVu.page_no = 1'
echo '  DjVuProcess.file_type'
)").arg(length));
    ToolRunner runner;
    QStringList lines;
    KeyRuns runs;
    ToolRunner::Handlers h;
    if (keyed) {
        h.outputKeys = PageProgress::keys();
        h.outputKeyRuns = [&](const KeyRuns &r) { runs += r; };
    } else {
        h.outputRead = [&](const QStringList &l) { lines += l; };
    }
    QCOMPARE(runner.run(tool, {}, suite.root(), h).kind, RunOutcome::Finished);
    if (keyed) {
        // "first" has no key; the long line carries the page marker (keys 2) and the last line the
        // file-type marker (keys 1).
        QCOMPARE(runs, (KeyRuns{{2, 1}, {1, 1}}));
    } else {
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("first"));
        // The long line is joined whole: all the x's followed by the marker text.
        QCOMPARE(lines[1], QString(length, QLatin1Char('x')) + QStringLiteral(" DocumentToDjVu.page_no = 1"));
        QCOMPARE(lines[2], QStringLiteral("  DjVuProcess.file_type"));
    }
}

void TestRunner::pipesCloseInAnyOrder_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");

    // The tool closes standard output, keeps writing to standard error, then closes that too
    // before it exits.
    QTest::newRow("output closed first")
        << "echo o1; echo \"$PARAMETER_MARKER e1\" >&2; exec 1>&-; sleep 0.3; echo \"$PARAMETER_MARKER e2\" >&2; exec 2>&-; sleep 0.3"
        << QStringList{"o1"} << QStringList{parameterLine("e1"), parameterLine("e2")};
    QTest::newRow("error closed first")
        << "echo \"$PARAMETER_MARKER e1\" >&2; exec 2>&-; sleep 0.3; echo o1; printf o2; exec 1>&-; sleep 0.3"
        << QStringList{"o1", "o2"} << QStringList{parameterLine("e1")};
    // The end of the output is not the end of the tool.
    QTest::newRow("output closed early, tool runs on")
        << "printf 'o1'; exec 1>&-; sleep 0.5; printf '%s late' \"$PARAMETER_MARKER\" >&2"
        << QStringList{"o1"} << QStringList{parameterLine("late")};
    // With both pipes closed the run still lasts until the tool exits, and ran.txt proves the tool
    // reached its last command.
    QTest::newRow("both closed, tool runs on")
        << "exec 1>&- 2>&-; sleep 0.5; echo ran > ran.txt" << QStringList{} << QStringList{};
}

void TestRunner::pipesCloseInAnyOrder()
{
    QFETCH(QString, body);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    FakeSuite suite;
    const QString tool = suite.tool(QStringLiteral("djvudecode"), body);
    ToolRunner runner;
    QStringList gotOut, gotErr;
    int ticks = 0;
    ToolRunner::Handlers h;
    h.outputRead = [&](const QStringList &l) { gotOut += l; };
    h.errorLines = [&](const QStringList &l) { gotErr += l; };
    // Counts the runner's timed slices.
    h.tick = [&] { ++ticks; };
    const RunOutcome outcome = runner.run(tool, {}, suite.root(), h);
    QCOMPARE(outcome.kind, RunOutcome::Finished);
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(gotOut, out);
    QCOMPARE(gotErr, err);
    // At least one tick shows the slices went on after the pipes closed.
    QVERIFY(ticks >= 1); // the slices went on after the pipes closed
    if (body.contains(QLatin1String("ran.txt")))
        QVERIFY(QFile::exists(suite.file(QStringLiteral("ran.txt"))));
}

// The tool ends while a helper it left behind still holds both pipes open:
// the run ends with the tool, not with the pipes.
void TestRunner::endSeenWhileHelperHoldsPipes()
{
    FakeSuite suite;
    // The background sleep inherits both pipes and outlives the tool, which exits with code 4.
    const QString tool = suite.tool(QStringLiteral("djvudecode"), QStringLiteral(R"(
sleep 1000 &
echo "$PARAMETER_MARKER $!" >&2
exit 4
)"));
    ToolRunner runner;
    QStringList err;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) { err += l; };
    const RunOutcome out = runner.run(tool, {}, suite.root(), h);
    QCOMPARE(err.size(), 1);
    // The helper's id is the last word of the one error line.
    const pid_t helper = err.first().section(QLatin1Char(' '), -1).toInt();
    QVERIFY(helper > 0);
    // Read before the kill: a helper still alive when run() returned proves the run did not wait
    // for the pipes to close. The kill comes before the checks, so a failed comparison does not
    // leave the helper running.
    const bool helperRan = !notRunning(helper);
    ::kill(helper, SIGKILL);
    QCOMPARE(out.kind, RunOutcome::Finished);
    QCOMPARE(out.exitCode, 4);
    QVERIFY2(helperRan, "the run waited for the pipes to close");
}

// The tool writes standard output without pause, so the pipes are emptied on
// a timer instead of watched; its last standard-error bytes come just before its
// end, which is most often seen before the next emptying: they are read at the
// end. Twenty runs make sure that the end is seen so at least once.
void TestRunner::lastErrorBytesAtEnd()
{
    FakeSuite suite;
    // exec replaces the shell with the LAST_WORDS program, which is given the parameter marker as
    // its argument.
    const QString tool = suite.tool(QStringLiteral("djvudecode"),
                                    QStringLiteral("exec '%1' \"$PARAMETER_MARKER\"").arg(QStringLiteral(LAST_WORDS)));
    // Twenty runs, each with a new runner, so the end is seen before the last emptying in at least
    // one of them.
    for (int run = 0; run < 20; ++run) {
        ToolRunner runner;
        QStringList err;
        int out = 0;
        ToolRunner::Handlers h;
        h.outputRead = [&](const QStringList &l) { out += int(l.size()); };
        h.errorLines = [&](const QStringList &l) { err += l; };
        const RunOutcome outcome = runner.run(tool, {}, suite.root(), h);
        QCOMPARE(outcome.kind, RunOutcome::Finished);
        QCOMPARE(outcome.exitCode, 0);
        // All 200 output lines arrive as well as the one late error line.
        QCOMPARE(out, 200);
        QCOMPARE(err, QStringList{parameterLine(QStringLiteral("last"))});
    }
}

// While a tool runs, the caller's own timers fire again and again and the
// events posted to it arrive: the tool waits for a file that only they make.
void TestRunner::callerLoopTurnsDuringRun()
{
    FakeSuite suite;
    // The tool polls for "go" up to 2000 times at 0.01 s; its exit status is that of the final
    // test, so it exits 0 only if "go" was made.
    const QString tool = suite.tool(QStringLiteral("djvudecode"), QStringLiteral(R"(
i=0
while [ ! -f go ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i + 1)); done
[ -f go ]
)"));
    ToolRunner runner;
    QObject receiver;
    QTimer timer;
    timer.setInterval(5);
    int fired = 0;
    bool postedDuringRun = false;
    // On the 20th firing the timer stops and posts a queued call; that call notes whether the run
    // is still going and creates "go".
    QObject::connect(&timer, &QTimer::timeout, &receiver, [&] {
        if (++fired < 20)
            return;
        timer.stop();
        QMetaObject::invokeMethod(
            &receiver,
            [&] {
                postedDuringRun = runner.isRunning();
                QFile go(suite.file(QStringLiteral("go")));
                QVERIFY(go.open(QIODevice::WriteOnly));
            },
            Qt::QueuedConnection);
    });
    int ticks = 0;
    ToolRunner::Handlers h;
    h.tick = [&] { ++ticks; };
    // The timer starts only once the tool is running, so all 20 firings fall within the run.
    h.started = [&] { timer.start(); };
    const RunOutcome out = runner.run(tool, {}, suite.root(), h);
    QCOMPARE(out.kind, RunOutcome::Finished);
    QCOMPARE(out.exitCode, 0);
    // Exactly 20, because the timer stops itself on the 20th firing.
    QCOMPARE(fired, 20);
    QVERIFY(postedDuringRun);
    QVERIFY(ticks >= 1); // and the run's own slices went on beside them
}

void TestRunner::outcomes_data()
{
    // Which tool file to set up at the tool's path.
    QTest::addColumn<QString>("tool");   // "script": the fake tool with `body`; "none"; "raw": `body` is the whole file
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("executable");
    // What the working folder is.
    QTest::addColumn<QString>("folder"); // "there", "gone", "file"
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("signal");

    // The expected kinds as plain ints, since the kind column is an int.
    const int finished = RunOutcome::Finished, crashed = RunOutcome::Crashed, notStarted = RunOutcome::FailedToStart;
    QTest::newRow("success") << "script" << "echo \"$PARAMETER_MARKER ok\" >&2; exit 0" << true << "there"
                             << finished << 0 << 0 << 0;
    QTest::newRow("exit code") << "script" << "echo \"$PARAMETER_MARKER bad\" >&2; exit 3" << true << "there"
                               << finished << 3 << 0 << 0;
    QTest::newRow("signal") << "script" << "echo \"$PARAMETER_MARKER boom\" >&2; kill -SEGV $$" << true << "there"
                            << crashed << 0 << 0 << SIGSEGV;
    QTest::newRow("killed") << "script" << "echo \"$PARAMETER_MARKER gone\" >&2; kill -KILL $$" << true << "there"
                            << crashed << 0 << 0 << SIGKILL;
    // A tool that writes nothing still yields the signal that ended it.
    QTest::newRow("aborted") << "script" << "kill -ABRT $$" << true << "there" << crashed << 0 << 0 << SIGABRT;
    // Nothing is written at the path at all, so starting fails with ENOENT.
    QTest::newRow("missing tool") << "none" << QString() << true << "there" << notStarted << 0 << ENOENT << 0;
    // No execute bit at all: refused even to root.
    QTest::newRow("tool not executable") << "script" << "exit 0" << false << "there" << notStarted << 0 << EACCES << 0;
    // The file exists but names an interpreter that does not, so starting fails with ENOENT.
    QTest::newRow("missing interpreter") << "raw" << "#!/nonexistent/interpreter\n" << true << "there"
                                         << notStarted << 0 << ENOENT << 0;
    // Text without an interpreter line is expected to fail with ENOEXEC rather than run.
    QTest::newRow("not a program") << "raw" << "plain words\n" << true << "there" << notStarted << 0 << ENOEXEC << 0;
    QTest::newRow("missing working folder") << "script" << "exit 0" << true << "gone" << notStarted << 0 << ENOENT << 0;
    QTest::newRow("working folder is a file") << "script" << "exit 0" << true << "file" << notStarted << 0 << ENOTDIR
                                              << 0;
}

void TestRunner::outcomes()
{
    QFETCH(QString, tool);
    QFETCH(QString, body);
    QFETCH(bool, executable);
    QFETCH(QString, folder);
    QFETCH(int, kind);
    QFETCH(int, exitCode);
    QFETCH(int, error);
    QFETCH(int, signal);

    FakeSuite suite;
    const QString path = suite.bin() + QStringLiteral("djvudecode");
    // "script" writes the fake tool around body, "raw" writes body as the whole file, and "none"
    // leaves the path empty.
    if (tool == QLatin1String("script"))
        suite.tool(QStringLiteral("djvudecode"), body);
    else if (tool == QLatin1String("raw"))
        FakeSuite::writeExecutable(path, body);
    // Owner read and write only, no execute bit for anyone.
    if (!executable)
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QString work = suite.root();
    // "gone" names a folder that is never created; "file" names an existing plain file.
    if (folder == QLatin1String("gone")) {
        work = suite.file(QStringLiteral("gone"));
    } else if (folder == QLatin1String("file")) {
        work = suite.file(QStringLiteral("plain"));
        FakeSuite::writeExecutable(work, QString());
    }
    ToolRunner runner;
    QStringList err;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) { err += l; };
    const RunOutcome out = runner.run(path, {}, work, h);
    QCOMPARE(int(out.kind), kind);
    QCOMPARE(out.exitCode, exitCode);
    QCOMPARE(out.error, error);
    QCOMPARE(out.signal, signal);
    // succeeded() must be true only for a normal exit with code 0.
    QCOMPARE(out.succeeded(), kind == RunOutcome::Finished && exitCode == 0);
    // The tool's own lines arrive whatever the end.
    QCOMPARE(err.size(), kind == RunOutcome::FailedToStart ? 0 : body.contains("$PARAMETER_MARKER") ? 1 : 0);
    // However it ended, the runner no longer counts itself as running.
    QVERIFY(!runner.isRunning());
    // No child of ours is left unreaped, one that could not become the tool included.
    QVERIFY(::waitpid(-1, nullptr, WNOHANG) <= 0);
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
    // One million lines of 49 characters on standard output, between two error lines.
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
echo "$PARAMETER_MARKER first" >&2
yes 'DjVuProcess.file_type 0123456789abcdefghijklmnopq' | head -n 1000000
echo "$PARAMETER_MARKER last" >&2
)"));
    ToolRunner runner;
    qint64 lines = 0, chars = 0, wrong = 0;
    QStringList err;
    ToolRunner::Handlers h;
    // With no outputRead handler the output is still read and dropped; otherwise the full pipe
    // would stall the tool and the run would not end.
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
    QCOMPARE(err, (QStringList{parameterLine("first"), parameterLine("last")}));
    if (linesWanted) {
        QCOMPARE(lines, 1000000);
        // Each line is 49 characters (22 up to and including the blank, then 10 digits and 17
        // letters), so 49,000,000 in all.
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

// Takes the tool's and helper's ids from an "ids <tool> <helper>" line; a later such line would
// overwrite them.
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
        // Reports whether the tool's id is known yet.
        return tool > 0;
    }
};


// Each tool below keeps a half-written file, starts a helper, reports both
// ids, and never ends by itself.
const char *endsCleanOnTerm = R"(
trap 'rm -f partial; echo cleaned > cleaned; echo "late line" >&2; exit 0' TERM
echo half > partial
sleep 1000 &
echo "ids $$ $!" >&2
while :; do sleep 1 & wait $!; done
)";
// Its helper, like the tool itself, takes no notice of SIGTERM.
const char *ignoresTerm = R"(
trap '' TERM
echo half > partial
sleep 1000 &
echo "ids $$ $!" >&2
while :; do sleep 1; done
)";
// Ends on SIGTERM, but its helper does not.
const char *helperIgnoresTerm = R"(
trap 'rm -f partial; echo cleaned > cleaned; exit 0' TERM
echo half > partial
(trap '' TERM; echo > deaf; exec sleep 1000) &
while [ ! -f deaf ]; do sleep 0.01; done
echo "ids $$ $!" >&2
while :; do sleep 1 & wait $!; done
)";
} // namespace

void TestRunner::stopKillsGroupAndReaps_data()
{
    QTest::addColumn<QString>("body");
    // Whether the stop is issued from the caller's own timer or from the run's tick handler.
    QTest::addColumn<bool>("fromCallerTimer");
    QTest::addColumn<bool>("cleans"); // the tool's own clean-up ran

    QTest::newRow("from a handler of the run") << neverEnds << false << false;
    QTest::newRow("from a timer of the caller") << neverEnds << true << false;
    QTest::newRow("tool cleans up on SIGTERM") << endsCleanOnTerm << false << true;
    QTest::newRow("tool cleans up on SIGTERM, from a timer") << endsCleanOnTerm << true << true;
    QTest::newRow("tool ignores SIGTERM: killed later") << ignoresTerm << true << false;
    // The tool cleans up on SIGTERM while its helper ignores it; the helper must still be gone
    // after the run.
    QTest::newRow("helper ignores SIGTERM: killed with the tool's end") << helperIgnoresTerm << true << true;
}

// A stop asks the tool's whole group to end, lets a tool that listens clean
// up, kills what does not listen, and reaps the tool before run() returns;
// the caller's events go on meanwhile, and no handler runs after the stop.
void TestRunner::stopKillsGroupAndReaps()
{
    QFETCH(QString, body);
    QFETCH(bool, fromCallerTimer);
    QFETCH(bool, cleans);
    FakeSuite suite;
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), body);
    ToolRunner runner;
    Ids ids;
    int ticks = 0, handledAfterStop = 0, firedAfterStop = 0;
    // Nonzero once the stop has been issued; it holds the tool's id as the runner reported it.
    qint64 runningId = 0;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) {
        // Counts any handler call that arrives after the stop.
        handledAfterStop += runningId ? 1 : 0;
        ids.take(l);
    };
    // Stopped from inside the run, as a handler of the window would; compared
    // only afterwards, so a mismatch cannot leave the tool running.
    const auto stopOnceStarted = [&] {
        // Stops only once the tool has reported its ids, and only once; the id is taken before
        // stop() so it can be checked afterwards.
        if (ids.tool > 0 && !runningId) {
            runningId = runner.processId();
            runner.stop();
        }
    };
    h.tick = [&] {
        handledAfterStop += runningId ? 1 : 0;
        ++ticks;
        if (!fromCallerTimer)
            stopOnceStarted();
    };
    QTimer caller;
    caller.setInterval(5);
    QObject::connect(&caller, &QTimer::timeout, [&] {
        // After the stop, counts firings while the tool is still alive, showing the caller's
        // events run during the grace period; before it, the timer issues the stop in the rows
        // that ask for that.
        if (runningId && !notRunning(pid_t(runningId)))
            ++firedAfterStop;
        else if (fromCallerTimer)
            stopOnceStarted();
    });
    caller.start();
    QCOMPARE(runner.run(tool, {}, suite.root(), h).kind, RunOutcome::Stopped);
    // The id taken at the stop must be the tool's own.
    QCOMPARE(runningId, qint64(ids.tool));
    QVERIFY(fromCallerTimer || ticks >= 1);
    QVERIFY(ids.tool > 0 && ids.helper > 0);
    QVERIFY(reaped(ids.tool));
    QTRY_VERIFY(notRunning(ids.helper));
    QCOMPARE(QFileInfo::exists(suite.file(QStringLiteral("cleaned"))), cleans);
    // "partial" is left only when the tool wrote it and never cleaned up; neverEnds never writes
    // it.
    QCOMPARE(QFileInfo::exists(suite.file(QStringLiteral("partial"))), !cleans && body != QLatin1String(neverEnds));
    // No handler ran once the stop had been issued.
    QCOMPARE(handledAfterStop, 0);
    // A tool that holds out for the whole grace period holds no one up: the
    // caller's events were handled while it was still there.
    if (body == QLatin1String(ignoresTerm))
        QVERIFY(firedAfterStop > 0);
}

void TestRunner::errorInHandlerStopsTool()
{
    FakeSuite suite;
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(neverEnds));
    ToolRunner runner;
    Ids ids;
    ToolRunner::Handlers h;
    h.errorLines = [&](const QStringList &l) {
        // Throws as soon as the ids are known, while the tool is still running.
        if (ids.take(l))
            throw std::runtime_error("log refused");
    };
    // The exception passes out of run(), which still must have stopped and reaped the tool, as the
    // next checks require.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runner.run(tool, {}, suite.root(), h));
    QVERIFY(!runner.isRunning());
    QVERIFY(ids.tool > 0);
    QVERIFY(reaped(ids.tool));
    QTRY_VERIFY(notRunning(ids.helper));

    // The runner is ready for the next run.
    const QString quick = suite.tool(QStringLiteral("djvudecode"), QStringLiteral("exit 0"));
    // Empty handlers are allowed; a quick tool then finishes normally.
    QCOMPARE(runner.run(quick, {}, suite.root(), {}).kind, RunOutcome::Finished);
}

void TestRunner::toolAskedToEndWhenHostDies_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
}

// The program that started the tool dies, however it dies, with no chance
// to stop it: the tool still hears of it and can end itself.
void TestRunner::toolAskedToEndWhenHostDies()
{
    QFETCH(int, signal);
    FakeSuite suite;
    // On SIGTERM the tool kills its sleep and writes got-term. Its id is written to a temporary
    // file first and then renamed, so the test never reads a half-written id.
    const QString tool = suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
trap 'kill $! 2>/dev/null; echo term > got-term; exit 0' TERM
echo $$ > tool.pid.part && mv tool.pid.part tool.pid
while :; do sleep 1 & wait $!; done
)"));
    QProcess host;
    // A separate host program runs the tool, so the host can be killed without taking this test
    // with it.
    host.start(QStringLiteral(RUNNER_HOST), {tool, suite.root()});
    QVERIFY(host.waitForStarted());
    const QString pidFile = suite.file(QStringLiteral("tool.pid"));
    QTRY_VERIFY(QFileInfo::exists(pidFile));
    const pid_t toolPid = FakeSuite::readText(pidFile).trimmed().toInt();
    QVERIFY(toolPid > 0);
    // Should the tool not hear of it, it must not outlive the test.
    const auto leftover = qScopeGuard([toolPid] {
        if (!notRunning(toolPid))
            ::kill(-toolPid, SIGKILL);
    });

    // Kills the host with the row's signal, leaving it no chance to stop the tool itself.
    QVERIFY(::kill(pid_t(host.processId()), signal) == 0);
    QVERIFY(host.waitForFinished());
    // All three signals end the host as a crash, not a normal exit.
    QCOMPARE(host.exitStatus(), QProcess::CrashExit);
    // got-term shows the tool received SIGTERM after its host died.
    QTRY_VERIFY(QFileInfo::exists(suite.file(QStringLiteral("got-term"))));
    QTRY_VERIFY(notRunning(toolPid));
}

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
