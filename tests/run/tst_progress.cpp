// Page progress beside the gauge, and one tool run on the window: gauge,
// labels and log around a run, and a window destroyed in the middle of one.
#include "FakeSuite.h"

#include "fakes/FakeDesktop.h"
#include "fakes/WindowControls.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void pageProgress_data();
    void pageProgress();
    void runWithMarkers_data();
    void runWithMarkers();
    void windowDestroyedDuringRun();
};

namespace {
const QString F = QStringLiteral("  DjVuProcess.file_type = image/tiff");
const QString P = QStringLiteral(" DocumentToDjVu.page_no = 1");
} // namespace

void TestProgress::pageProgress_data()
{
    QTest::addColumn<QList<QStringList>>("reads");
    QTest::addColumn<int>("ticksBefore");  // gauge steps the runner made before the last read
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<bool>("counting");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("position");

    using R = QList<QStringList>;
    QTest::newRow("three announced, switch, one done")
        << R{{F, F, F, P, F}} << 0 << 2 << 2 << false << 200 << 200;
    QTest::newRow("one announcement keeps the activity scale")
        << R{{F}} << 5 << 0 << 1 << true << 1000 << 5;
    QTest::newRow("no marker") << R{{QStringLiteral("hello")}} << 0 << -1 << 1 << true << 1000 << 0;
    QTest::newRow("switch at total 0: empty scale")
        << R{{F, P}} << 7 << 0 << 1 << false << 0 << 0;
    QTest::newRow("page number first: negative total, empty scale, no error")
        << R{{P, F}} << 0 << -1 << 2 << false << 0 << 0;
    QTest::newRow("more done than total: clamped")
        << R{{F, F, F, P, F, F, F, F}} << 0 << 2 << 5 << false << 200 << 200;
    QTest::newRow("both markers while counting count toward the total")
        << R{{F, F + P, F}} << 0 << 2 << 1 << true << 1000 << 0;
    QTest::newRow("both markers after the switch are not done")
        << R{{F, F, F, P, F + P, F}} << 0 << 2 << 2 << false << 200 << 200;
    QTest::newRow("other case and no blank before the page marker do nothing")
        << R{{F, QStringLiteral("djvuprocess.file_type"), QStringLiteral("DocumentToDjVu.page_no")}}
        << 0 << 0 << 1 << true << 1000 << 0;
    QTest::newRow("a later read without marker sets the position back")
        << R{{F, F, F, F, P, F}, {QStringLiteral("x")}} << 40 << 3 << 2 << false << 300 << 200;
    QTest::newRow("counts go on over reads")
        << R{{F, F}, {F, P}, {F}, {F}} << 0 << 2 << 3 << false << 200 << 200;
}

void TestProgress::pageProgress()
{
    QFETCH(QList<QStringList>, reads);
    QFETCH(int, ticksBefore);
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(bool, counting);
    QFETCH(int, maximum);
    QFETCH(int, position);

    FakeDesktop desk;
    TdiZevu w(desk);
    // What the runner does at the start of a run.
    w.job.PagesTotal = -1;
    w.job.PagesDone = 1;
    gauge(w)->SetMaxValue(1000);
    gauge(w)->SetProgress(0);
    label14(w)->hide();
    label16(w)->hide();
    bool countingTotal = true;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (i == reads.size() - 1)
            gauge(w)->SetProgress(gauge(w)->Progress() + ticksBefore);
        w.ShkalaPict(reads[i], countingTotal);
    }
    QCOMPARE(w.job.PagesTotal, total);
    QCOMPARE(w.job.PagesDone, done);
    QCOMPARE(countingTotal, counting);
    QCOMPARE(gauge(w)->MaxValue(), maximum);
    QCOMPARE(gauge(w)->Progress(), position);
    QVERIFY(!label14(w)->isHidden());
    QVERIFY(!label16(w)->isHidden());
    QCOMPARE(label14(w)->Caption(), QString::number(total));
    QCOMPARE(label16(w)->Caption(), QString::number(done));
    QVERIFY(desk.errors.isEmpty());
}

void TestProgress::runWithMarkers_data()
{
    QTest::addColumn<WorkMode>("mode");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("maximum");
    QTest::newRow("encode: pages counted") << WorkMode::Encode << 2 << 4 << 200;
    QTest::newRow("decode: output dropped") << WorkMode::Decode << -1 << 1 << 1000;
}

// A whole run: the counters move with the encoder's output, including a
// marker line split over two writes and a last line without a break; the
// gauge and labels are put back at the end.
void TestProgress::runWithMarkers()
{
    QFETCH(WorkMode, mode);
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(int, maximum);

    FakeSuite suite;
    const QString tool = mode == WorkMode::Encode ? QStringLiteral("documenttodjvu") : QStringLiteral("djvudecode");
    suite.tool(tool, QStringLiteral(R"(
f='  DjVuProcess.file_type = image/tiff'
echo "$f"; echo "$f"; printf '  DjVuProcess.file_'; sleep 0.2; echo 'type = image/tiff'
echo ' DocumentToDjVu.page_no = 1'
echo "$f"; echo "$f"
echo "$ERROR_MARKER $PARAMETER_MARKER both" >&2
printf "$f"
)"));
    FakeDesktop desk;
    TdiZevu w(desk);
    w.job.BinDir = suite.bin();
    w.job.InDir = suite.root() + QLatin1Char('/');
    label14(w)->SetCaption(QStringLiteral("x"));
    label16(w)->SetCaption(QStringLiteral("x"));
    const int before = memo(w)->Lines().size();
    w.RunAny(mode == WorkMode::Encode ? QStringLiteral("documenttodjvu ") : tool, CommandLine(), mode);

    QCOMPARE(w.job.PagesTotal, total);
    QCOMPARE(w.job.PagesDone, done);
    QCOMPARE(gauge(w)->MaxValue(), maximum);
    QCOMPARE(gauge(w)->Progress(), 0);
    QVERIFY(label14(w)->isHidden());
    QVERIFY(label16(w)->isHidden());
    // The labels showed the counts during an encode; a decode never touches them.
    QCOMPARE(label14(w)->Caption(), mode == WorkMode::Encode ? QString::number(total) : QStringLiteral("x"));
    QCOMPARE(label16(w)->Caption(), mode == WorkMode::Encode ? QString::number(done) : QStringLiteral("x"));
    // An error line that also names a parameter is logged twice.
    QCOMPARE(memo(w)->Lines().mid(before),
             QStringList(2, errorLine(parameterLine(QStringLiteral("both")))));
    QVERIFY(desk.errors.isEmpty());
}

// The window goes away while its tool runs: the tool and its helpers are
// stopped and the tool reaped, and the run returns without touching the
// window.
void TestProgress::windowDestroyedDuringRun()
{
    FakeSuite suite;
    suite.tool(QStringLiteral("djvudecode"), QStringLiteral(R"(
sleep 1000 &
echo "$PARAMETER_MARKER $$ $!" >&2
while :; do sleep 1; done
)"));
    FakeDesktop desk;
    QPointer<TdiZevu> w = new TdiZevu(desk);
    w->job.BinDir = suite.bin();
    w->job.InDir = suite.root() + QLatin1Char('/');
    pid_t tool = 0, helper = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const QString &l : memo(*w)->Lines())
            if (l.startsWith(parameterLine(QString()))) {
                tool = l.section(QLatin1Char(' '), 1, 1).toInt();
                helper = l.section(QLatin1Char(' '), 2, 2).toInt();
                watch.stop();
                delete w.data();
                return;
            }
    });
    watch.start(5);
    w->RunAny(QStringLiteral("djvudecode"), CommandLine(), WorkMode::Decode);
    QVERIFY(w.isNull());
    QVERIFY(tool > 0 && helper > 0);
    QVERIFY(reaped(tool));
    QTRY_VERIFY(notRunning(helper));
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
