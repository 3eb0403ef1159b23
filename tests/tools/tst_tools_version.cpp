// Each tool says its version, the project's, whatever else its command line
// holds: a bug report starts with it.

#include "toolharness.h"

#include <QTemporaryDir>
#include <QTest>

class TstToolsVersion : public QObject
{
    Q_OBJECT

private slots:
    void version_data();
    void version();
};

// Rows with asked true put --version before any operand and any "--": the tool must answer it even
// after an unknown option, beside operands naming files that do not exist, or among its own
// options.
void TstToolsVersion::version_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("asked");
    QTest::newRow("encoder") << "documenttodjvu" << QStringList{"--version"} << true;
    QTest::newRow("encoder, after a bad option") << "documenttodjvu" << QStringList{"--fancy", "--version"} << true;
    QTest::newRow("encoder, before operands") << "documenttodjvu" << QStringList{"--version", "missing.tif", "out.djvu"} << true;
    QTest::newRow("decoder") << "djvudecode" << QStringList{"--version"} << true;
    QTest::newRow("decoder, with its options") << "djvudecode" << QStringList{"--output-format=tif", "--version", "in.djvu", "out"} << true;
    // After the first operand it is a file name like any other.
    QTest::newRow("encoder, as an operand") << "documenttodjvu" << QStringList{"in.tif", "--version"} << false;
    QTest::newRow("decoder, as an operand") << "djvudecode" << QStringList{"--output-format=tif", "in.djvu", "--version"} << false;
    // A "--" ends the options, so the "--version" after it is an operand too.
    QTest::newRow("encoder, a name after --") << "documenttodjvu" << QStringList{"--", "--version", "out.djvu"} << false;
    QTest::newRow("decoder, a name after --") << "djvudecode" << QStringList{"--output-format=tif", "--", "--version", "out"} << false;
}

void TstToolsVersion::version()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(bool, asked);
    // Each row runs the tool with the path of a fresh temporary directory, which is removed when
    // dir goes out of scope.
    QTemporaryDir dir;
    const ToolRun r = runTool(tool, args, dir.path());
    if (asked) {
        QCOMPARE(r.exitCode, 0);
        // The whole expected output is the tool's name, the suite text, MORVEX_VERSION and one
        // newline, with nothing at all on stderr.
        QCOMPARE(r.out, tool + QStringLiteral(" (Morvex DjVu tool suite) ") + QStringLiteral(MORVEX_VERSION) + '\n');
        QCOMPARE(r.err, QString());
    } else {
        // Taken as a file name, "--version" makes the run fail: a nonzero exit, no version on
        // stdout, and the error marker on stderr, which QVERIFY2 prints if the check fails.
        QVERIFY(r.exitCode != 0);
        QVERIFY2(!r.out.contains(QStringLiteral(MORVEX_VERSION)), qPrintable(r.out));
        QVERIFY2(r.err.contains(QLatin1String(ToolMarker::Error)), qPrintable(r.err));
    }
}

QTEST_GUILESS_MAIN(TstToolsVersion)
#include "tst_tools_version.moc"
