// How the fuzz driver judges a tool's run, on standard error captured from the
// real tools and from real sanitizer reports.

#include "verdict.h"

#include <QFile>
#include <QTest>

using fuzz::ToolRunFacts;
using fuzz::Verdict;
// Registering these types lets the QTest data columns below carry them.
Q_DECLARE_METATYPE(fuzz::Verdict)
Q_DECLARE_METATYPE(fuzz::ToolRunFacts::End)

namespace {
// Reads a saved standard-error sample from the test data folder; an empty name gives empty bytes,
// so rows with nothing on standard error need no file.
QByteArray saved(const QString &name)
{
    if (name.isEmpty())
        return {};
    QFile f(QStringLiteral(FUZZ_DATA_DIR "/") + name);
    // A missing sample stops the whole run, so no row is judged on empty bytes it did not ask for.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(f.fileName()));
    return f.readAll();
}
} // namespace

// Checks fuzz::judge against one row per way a run can end, and fuzz::sanitizerReport against
// saved reports.
class TstFuzzVerdict : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void sanitizerReports_data();
    void sanitizerReports();
};

void TstFuzzVerdict::judge_data()
{
    QTest::addColumn<ToolRunFacts::End>("end");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");      // a file under data/
    QTest::addColumn<bool>("outputWhole");
    QTest::addColumn<bool>("outputAny");
    QTest::addColumn<QStringList>("leftovers");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("what");     // contained in the outcome's words
    using E = ToolRunFacts::End;
    // Every row but one leaves no stray files; only "partial file left" passes a leftover.
    const QStringList none;
    // Empty `what` matches any outcome text, since QString::contains of an empty string is true.
    QTest::newRow("read") << E::Exited << 0 << "" << true << true << none << Verdict::Good << "";
    QTest::newRow("refused with its reason") << E::Exited << 1 << "encoder-refused.err" << false << false << none
                                             << Verdict::Refused << "Cannot read input image";
    // Output flags are ignored for nonzero exits except outputAny, so outputWhole true still gives
    // Refused here.
    QTest::newRow("decoder refuses a page") << E::Exited << 1 << "decoder-page-refused.err" << true << false << none
                                            << Verdict::Refused << "DjVuLibre could not decode the page";
    QTest::newRow("usage") << E::Exited << 2 << "encoder-usage.err" << false << false << none << Verdict::Refused << "Unknown option";
    // Everything else makes a refusal, but a refused run may not leave output, so outputAny alone
    // turns it into a Finding.
    QTest::newRow("refused, output left") << E::Exited << 1 << "encoder-refused.err" << false << true << none
                                          << Verdict::Finding << "output was left";
    QTest::newRow("exit 1 saying nothing") << E::Exited << 1 << "" << false << false << none << Verdict::Finding << "without an error line";
    // This sample lacks the marked error line and its parameter line that judge needs for a
    // refusal.
    QTest::newRow("exit 1, DjVuLibre's words only") << E::Exited << 1 << "djvulibre-only.err" << false << false << none
                                                    << Verdict::Finding << "without an error line";
    QTest::newRow("exit 0 with an error") << E::Exited << 0 << "encoder-refused.err" << true << true << none
                                          << Verdict::Finding << "exit 0 with an error";
    // Exit 0 with no error line is Good only when outputWhole is true.
    QTest::newRow("exit 0, no output") << E::Exited << 0 << "" << false << false << none << Verdict::Finding << "without its whole output";
    // The leftovers check comes before the error lines are read, so even a proper refusal becomes
    // a Finding that names the file.
    QTest::newRow("partial file left") << E::Exited << 1 << "encoder-refused.err" << false << false
                                       << QStringList{".out.djvu.0a1b2c3d.part"} << Verdict::Finding << ".part";
    // ASan's own exit code is 1, the tools' code for a refusal.
    QTest::newRow("asan report, exit 1") << E::Exited << 1 << "asan-heap-overflow.err" << false << false << none
                                         << Verdict::Finding << "heap-buffer-overflow";
    // The sanitizer check comes before the exit-0 rules, so this row is a Finding although its
    // output is whole.
    QTest::newRow("ubsan report, exit 0") << E::Exited << 0 << "ubsan-shift.err" << true << true << none
                                          << Verdict::Finding << "runtime error";
    // Exit codes other than 0, 1 and 2 are Findings at once, whatever standard error holds.
    QTest::newRow("aborted") << E::Exited << 134 << "" << false << false << none << Verdict::Finding << "exit code 134";
    // For a signalled end `code` holds the signal number, reported as "killed by signal 11".
    QTest::newRow("signal") << E::Signalled << 11 << "" << false << false << none << Verdict::Finding << "signal 11";
    // The outcome text quotes timeLimitSeconds, which judge() sets to 60, giving "no end within 60
    // s".
    QTest::newRow("hung") << E::TimedOut << 0 << "" << false << false << none << Verdict::Finding << "no end within";
    QTest::newRow("not started") << E::NotStarted << 0 << "" << false << false << none << Verdict::Finding << "could not be started";
}

void TstFuzzVerdict::judge()
{
    QFETCH(ToolRunFacts::End, end);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(bool, outputWhole);
    QFETCH(bool, outputAny);
    QFETCH(QStringList, leftovers);
    QFETCH(Verdict, verdict);
    QFETCH(QString, what);
    ToolRunFacts facts;
    facts.end = end;
    facts.code = code;
    // Only the TimedOut row reads this value.
    facts.timeLimitSeconds = 60;
    facts.err = saved(err);
    facts.outputWhole = outputWhole;
    facts.outputAny = outputAny;
    facts.leftovers = leftovers;
    const fuzz::Outcome outcome = fuzz::judge(facts);
    QCOMPARE(outcome.verdict, verdict);
    // The full outcome text is printed on failure, so a mismatch shows what judge actually said.
    QVERIFY2(outcome.what.contains(what), qPrintable(outcome.what));
}

void TstFuzzVerdict::sanitizerReports_data()
{
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("first"); // the report's first line, empty for none
    // Each expected text is a piece of the report's first line; the full line also carries the
    // sanitizer's own prefix.
    QTest::newRow("asan") << "asan-heap-overflow.err" << "ERROR: AddressSanitizer: heap-buffer-overflow";
    QTest::newRow("ubsan") << "ubsan-shift.err" << "runtime error: shift exponent";
    // Plain tool errors and the library's own words must not be mistaken for sanitizer reports.
    QTest::newRow("tool's own failure") << "encoder-refused.err" << "";
    QTest::newRow("djvulibre's words") << "djvulibre-only.err" << "";
}

void TstFuzzVerdict::sanitizerReports()
{
    QFETCH(QString, err);
    QFETCH(QString, first);
    const QString report = fuzz::sanitizerReport(saved(err));
    // An empty expectation demands an empty result.
    if (first.isEmpty())
        QCOMPARE(report, QString());
    else
        QVERIFY2(report.contains(first), qPrintable(report));
}

QTEST_GUILESS_MAIN(TstFuzzVerdict)
#include "tst_fuzz_verdict.moc"
