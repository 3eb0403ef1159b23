// The front-end's readers of the tools' output, fed what the tools really wrote
// (tests/data/tool-output), in reads of several sizes as a pipe hands them over.
#include "run/LineAssembler.h"
#include "run/PageProgress.h"
#include "run/ToolContract.h"

#include <QFile>
#include <QTest>

class TestPageProgress : public QObject
{
    Q_OBJECT

private slots:
    void pagesCounted_data();
    void pagesCounted();
    void errorLinesLogged_data();
    void errorLinesLogged();
};

namespace {

// Reads a capture whole from TOOL_OUTPUT_DIR; a file that cannot be opened ends the entire test
// program through qFatal rather than failing one row, so a missing capture can never pass
// unnoticed.
QByteArray captured(const QString &name)
{
    QFile f(QStringLiteral(TOOL_OUTPUT_DIR "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(f.fileName()));
    return f.readAll();
}

// The reads a pipe of `chunk` bytes a time would give.
QList<QByteArray> reads(const QByteArray &bytes, qsizetype chunk)
{
    QList<QByteArray> list;
    // Cuts the bytes into pieces of `chunk` bytes with a shorter last piece, e.g. 10 bytes at 7
    // give pieces of 7 and 3; empty input gives no pieces. `chunk` must be positive for the loop
    // to advance.
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        list << bytes.mid(at, chunk);
    return list;
}

// One byte cuts every marker at every place, 7 and 64 cut at uneven places, and 1 << 16 (65536)
// hands over any capture up to that size in a single read.
const QList<qsizetype> kChunks = {1, 7, 64, 1 << 16};

} // namespace

void TestPageProgress::pagesCounted_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qsizetype>("chunk");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<bool>("counting");
    // Each capture is run at every chunk size, so the expected counts must hold wherever the reads
    // happen to be cut.
    for (qsizetype chunk : kChunks) {
        QTest::addRow("three pages, reads of %lld", qlonglong(chunk))
            << "encoder-three-pages.out" << chunk << 3 << 3 << false;
        QTest::addRow("book of 24, two workers, reads of %lld", qlonglong(chunk))
            << "encoder-book-two-workers.out" << chunk << 24 << 24 << false;
        // No page was finished: the pages are announced, none is done.
        QTest::addRow("cut image, reads of %lld", qlonglong(chunk))
            << "encoder-cut-image.out" << chunk << 3 << 1 << true;
    }
}

void TestPageProgress::pagesCounted()
{
    QFETCH(QString, file);
    QFETCH(qsizetype, chunk);
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(bool, counting);

    // As the window starts a run.
    int keyedTotal = -1, keyedDone = 1, linesTotal = -1, linesDone = 1;
    bool keyedCounting = true, linesCounting = true;
    LineAssembler keyed(PageProgress::keys());
    LineAssembler lines;
    const QList<QByteArray> parts = reads(captured(file), chunk);
    // Both readers get the same reads: one finds the keys in undecoded bytes, the other decodes
    // whole lines. Both must reach the same three results.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        keyed.feed(parts[i]);
        lines.feed(parts[i]);
        // finish() comes after the last piece is fed and before its take, so a last line without a
        // break is still counted in the same pass.
        if (i + 1 == parts.size()) {
            keyed.finish();
            lines.finish();
        }
        // count is called after every read, as the window does, and the counts carry from one read
        // to the next through its reference arguments.
        PageProgress::count(keyed.takeKeyRuns(), keyedCounting, keyedTotal, keyedDone);
        PageProgress::count(lines.takeLines(), linesCounting, linesTotal, linesDone);
    }
    QCOMPARE(keyedTotal, total);
    QCOMPARE(keyedDone, done);
    QCOMPARE(keyedCounting, counting);
    QCOMPARE(linesTotal, total);
    QCOMPARE(linesDone, done);
    QCOMPARE(linesCounting, counting);
    // Once counting has ended the gauge must be full, and its scale is 100 per page: 3 pages give
    // a maximum of 300, with the position for 3 done also at 300.
    if (!counting) {
        QCOMPARE(PageProgress::gaugePosition(done), PageProgress::gaugeMaximum(total));
        QCOMPARE(PageProgress::gaugeMaximum(total), 100 * total);
    }
}

void TestPageProgress::errorLinesLogged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("encoder, cut image")
        << "encoder-cut-image.err"
        << QStringList{"** Message name:  Error: Cannot read input image: Unable to read image data",
                       "Parameter: cut.pbm"};
    QTest::newRow("encoder, unknown profile")
        << "encoder-unknown-profile.err"
        << QStringList{"** Message name:  Error: Unknown profile", "Parameter: --profile=fine-text250x"};
    QTest::newRow("decoder, page out of range")
        << "decoder-page-out-of-range.err"
        << QStringList{"** Message name:  Error: Page out of range: the document has 3 page(s)",
                       "Parameter: --page-range=7"};
    // The damaged document gives one error line and one parameter line for each of its three
    // pages, so six lines are expected in this order.
    QStringList damaged;
    for (int page = 1; page <= 3; ++page)
        damaged << "** Message name:  Error: DjVuLibre could not decode the page: Unexpected End Of File."
                << QStringLiteral("Parameter: damaged.djvu (page %1)").arg(page);
    QTest::newRow("decoder, damaged document") << "decoder-damaged.err" << damaged;
    // DjVuLibre's own words carry no marker: the log does not take them.
    QTest::newRow("ddjvu, damaged document") << "ddjvu-damaged.err" << QStringList{};
}

void TestPageProgress::errorLinesLogged()
{
    QFETCH(QString, file);
    QFETCH(QStringList, logged);
    const QByteArray bytes = captured(file);
    // An empty capture would let the row that expects no lines pass without testing anything.
    QVERIFY(!bytes.isEmpty());
    // Each chunk size gets a new assembler, so a partial line left over from one size cannot carry
    // into the next.
    for (qsizetype chunk : kChunks) {
        LineAssembler assembler;
        QStringList got;
        const QList<QByteArray> parts = reads(bytes, chunk);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            assembler.feed(parts[i]);
            if (i + 1 == parts.size())
                assembler.finish();
            // The filter runs on each read's lines as they come, and the appended result must
            // equal the expected list however the bytes were cut.
            got += Tool::errorLogLines(assembler.takeLines());
        }
        QCOMPARE(got, logged);
    }
}

QTEST_GUILESS_MAIN(TestPageProgress)
#include "tst_pageprogress.moc"
