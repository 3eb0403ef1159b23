// The tools' command lines as a shell user and the front-end write them: --help
// and --version answered, "--" ending the options, names that begin with "-".

#include "toolharness.h"

#include <QTemporaryDir>
#include <QTest>

// Runs documenttodjvu and djvudecode as processes. Every slot shares the two fixture files that
// initTestCase leaves in m_dir, and their names begin with "--".
class TstToolsCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answered_data();
    void answered();
    void namesBeginningWithDash_data();
    void namesBeginningWithDash();

private:
    // Holds --draft.pgm and --book.djvu, which are made once. namesBeginningWithDash copies them
    // into a fresh folder for each row, so no row's output reaches the next row.
    QTemporaryDir m_dir;
};

void TstToolsCommandLine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The page is 120x80 white with a black block from (20,20) to (99,59), so the encoder has
    // something to code on each page.
    QImage page(120, 80, QImage::Format_Grayscale8);
    page.fill(255);
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 100; ++x)
            page.setPixel(x, y, qRgb(0, 0, 0));
    QVERIFY(page.save(m_dir.filePath("--draft.pgm")));
    // The "./" prefix stops both names from being read as options. This way the fixture does not
    // depend on "--" handling, which namesBeginningWithDash checks for itself.
    const ToolRun r = runTool("documenttodjvu", {"./--draft.pgm", "./--book.djvu"}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(QFileInfo(m_dir.filePath("--book.djvu")).isFile());
}

void TstToolsCommandLine::answered_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    // For --version, the first line must be the tool's own name followed by this text. For
    // example, "djvudecode (Morvex DjVu tool suite) " is followed by MORVEX_VERSION.
    const QString version = QStringLiteral(" (Morvex DjVu tool suite) ") + QStringLiteral(MORVEX_VERSION);
    QTest::newRow("encoder --help") << "documenttodjvu" << QStringList{"--help"}
                                    << "Usage: documenttodjvu [OPTION]... IN OUT";
    // --help must win even though other options come before it and one operand is missing. The run
    // still exits 0 with the usage line.
    QTest::newRow("encoder --help after options") << "documenttodjvu" << QStringList{"--verbose", "--help", "a.tif"}
                                                  << "Usage: documenttodjvu [OPTION]... IN OUT";
    QTest::newRow("encoder --version") << "documenttodjvu" << QStringList{"--version"} << "documenttodjvu" + version;
    QTest::newRow("decoder --help") << "djvudecode" << QStringList{"--help"}
                                    << "Usage: djvudecode --output-format=FORMAT [OPTION]... IN OUTDIR";
    QTest::newRow("decoder --version") << "djvudecode" << QStringList{"--version"} << "djvudecode" + version;
}

// On standard output, with success, and nothing of a failure.
void TstToolsCommandLine::answered()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    const ToolRun r = runTool(tool, args, m_dir.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    // value(0) yields an empty string when the tool printed nothing, so a silent tool fails the
    // comparison instead of indexing past the end.
    QTEST(r.outLines().value(0), "firstLine");
}

void TstToolsCommandLine::namesBeginningWithDash_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("written");
    QTest::newRow("encoder, after --") << "documenttodjvu" << QStringList{"--verbose", "--", "--draft.pgm", "--out.djvu"}
                                       << "--out.djvu";
    QTest::newRow("encoder, -- between the names") << "documenttodjvu" << QStringList{"./--draft.pgm", "--", "--out.djvu"}
                                                   << "--out.djvu";
    QTest::newRow("encoder, as ./ names") << "documenttodjvu" << QStringList{"./--draft.pgm", "./--out.djvu"} << "--out.djvu";
    // The decoder names each page file <base>_<page, four digits>.<format> inside OUTDIR. The base
    // of "--book.djvu" is "--book", so page 1 is "--out/--book_0001.tif". PostScript instead gives
    // one "--out/--book.ps".
    QTest::newRow("decoder, as ./ names") << "djvudecode" << QStringList{"--output-format=tif", "./--book.djvu", "./--out"}
                                          << "--out/--book_0001.tif";
    QTest::newRow("decoder, PostScript after --") << "djvudecode" << QStringList{"--output-format=ps", "--", "--book.djvu", "--out"}
                                                  << "--out/--book.ps";
}

void TstToolsCommandLine::namesBeginningWithDash()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(QString, written);
    // A new folder per row means a file written by an earlier row cannot satisfy this row's check.
    QTemporaryDir here;
    for (const char *file : {"--draft.pgm", "--book.djvu"})
        QVERIFY(QFile::copy(m_dir.filePath(file), here.filePath(file)));
    const ToolRun r = runTool(tool, args, here.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // QFileInfo reports size 0 for a missing file, so this one test demands that the file exists
    // and is not empty.
    QVERIFY2(QFileInfo(here.filePath(written)).size() > 0, qPrintable(written));
}

QTEST_GUILESS_MAIN(TstToolsCommandLine)
#include "tst_tools_commandline.moc"
