/*
 * Tests the path helpers on plain strings under both Windows and Posix styles. It covers splitting
 * into folder, name and extension, replacing an extension, trimming a folder, joining, guarding
 * names that begin with a dash, and searching a list of folders for a file. Only the search tests
 * touch the file system: they use temporary folders and briefly change the current folder.
 */
#include "job/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPaths : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void joinKeepsDoubledSeparator();
    void operandPath_data();
    void operandPath();
    void findFile();
    void findFileSkipsFoldersAndEmptyEntries();
};

void TestPaths::rules_data()
{
    // Each row gives one path and every piece expected of it, so one row checks all the helpers
    // together.
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QString>("trimmed");

    // Styles are carried as int so the column needs no metatype for PathStyle; rules() casts them
    // back.
    const int win = int(PathStyle::Windows);
    const int posix = int(PathStyle::Posix);
    // The string has no dot and contains non-ASCII letters, a space and a question mark. The whole
    // string is a name, with no extension, and replacement simply appends ".djvu".
    const QString prompt = QStringLiteral("имя файла ?");

    QTest::newRow("win file in folder") << win << "C:\\scans\\p1.tif" << "C:\\scans\\" << "p1.tif"
                                        << ".tif" << "C:\\scans\\p1.djvu" << "C:\\scans";
    // A drive letter with its colon counts as the folder even without a separator.
    QTest::newRow("win drive-relative") << win << "C:p1.tif" << "C:" << "p1.tif" << ".tif"
                                        << "C:p1.djvu" << "C:";
    // Trimming keeps a root's separator: "C:\" stays "C:\", as "/" does below.
    QTest::newRow("win drive root") << win << "C:\\page1.tif" << "C:\\" << "page1.tif" << ".tif"
                                    << "C:\\page1.djvu" << "C:\\";
    QTest::newRow("win bare name, two dots") << win << "a.b.djvu" << "" << "a.b.djvu" << ".djvu"
                                             << "a.b.djvu" << "";
    // A dot before the last separator is not an extension, so replacement appends instead of
    // cutting "old.scans".
    QTest::newRow("win dot in folder") << win << "C:\\old.scans\\page" << "C:\\old.scans\\"
                                       << "page" << "" << "C:\\old.scans\\page.djvu"
                                       << "C:\\old.scans";
    QTest::newRow("win prompt") << win << prompt << "" << prompt << "" << prompt + ".djvu" << "";
    // A folder ending in a doubled separator comes back from trimming unchanged, not with one
    // separator removed.
    QTest::newRow("win doubled backslash") << win << "C:\\in\\\\a.tif" << "C:\\in\\\\" << "a.tif"
                                           << ".tif" << "C:\\in\\\\a.djvu" << "C:\\in\\\\";

    QTest::newRow("posix file in folder")
        << posix << "/home/u/scans/p1.tif" << "/home/u/scans/" << "p1.tif" << ".tif"
        << "/home/u/scans/p1.djvu" << "/home/u/scans";
    QTest::newRow("posix root") << posix << "/p1.tif" << "/" << "p1.tif" << ".tif" << "/p1.djvu"
                                << "/";
    QTest::newRow("posix bare name, two dots") << posix << "a.b.djvu" << "" << "a.b.djvu"
                                               << ".djvu" << "a.b.djvu" << "";
    QTest::newRow("posix dot in folder")
        << posix << "/home/u/old.scans/page" << "/home/u/old.scans/" << "page" << ""
        << "/home/u/old.scans/page.djvu" << "/home/u/old.scans";
    QTest::newRow("posix doubled slash") << posix << "scans//p1.tif" << "scans//" << "p1.tif"
                                         << ".tif" << "scans//p1.djvu" << "scans//";
    // Under Posix, backslashes and the colon are ordinary characters, so the whole string is one
    // name with an empty folder.
    QTest::newRow("posix backslash and colon are ordinary")
        << posix << "C:\\scans\\p1.tif" << "" << "C:\\scans\\p1.tif" << ".tif"
        << "C:\\scans\\p1.djvu" << "";
    QTest::newRow("posix prompt") << posix << prompt << "" << prompt << "" << prompt + ".djvu"
                                  << "";
    // ExtensionPart keeps the case ".DJVU", yet ReplaceExtension still swaps that extension for
    // ".djvu".
    QTest::newRow("posix upper-case extension") << posix << "/s/book.DJVU" << "/s/" << "book.DJVU"
                                                << ".DJVU" << "/s/book.djvu" << "/s";
}

void TestPaths::rules()
{
    QFETCH(int, style);
    QFETCH(QString, path);
    const auto s = PathStyle(style);
    QTEST(FolderPart(path, s), "folder");
    QTEST(NamePart(path, s), "name");
    // The extension must come out the same from the bare name and from the full path, so folder
    // dots never count.
    QTEST(ExtensionPart(NamePart(path, s), s), "extension");
    QTEST(ExtensionPart(path, s), "extension");
    QTEST(ReplaceExtension(path, QStringLiteral(".djvu"), s), "replaced");
    QTEST(FolderPartTrimmed(path, s), "trimmed");
}

// JoinPath always inserts one separator, so a folder that already ends in one gives a doubled
// separator.
void TestPaths::joinKeepsDoubledSeparator()
{
    QCOMPARE(JoinPath("/out", "a.djvu", PathStyle::Posix), QStringLiteral("/out/a.djvu"));
    QCOMPARE(JoinPath("/in/", "a.djvu", PathStyle::Posix), QStringLiteral("/in//a.djvu"));
    // The root case combines two rules: "C:\" keeps its separator when trimmed, and appending
    // "\bin\" gives "C:\\bin\".
    QCOMPARE(JoinPath("C:\\in\\", "a.djvu", PathStyle::Windows), QStringLiteral("C:\\in\\\\a.djvu"));
    // The tools folder of a marker in a root keeps the root's separator.
    QCOMPARE(FolderPartTrimmed("C:\\morvex.exe", PathStyle::Windows) + "\\bin\\",
             QStringLiteral("C:\\\\bin\\"));
}

void TestPaths::operandPath_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operand");

    const int win = int(PathStyle::Windows);
    const int posix = int(PathStyle::Posix);
    // A name beginning with a dash gets "./" (Windows ".\") in front, so a tool cannot take it for
    // an option.
    QTest::newRow("name with two dashes") << posix << "--draft.tif" << "./--draft.tif";
    QTest::newRow("name with one dash") << posix << "-x.tif" << "./-x.tif";
    QTest::newRow("a lone dash is a name too") << posix << "-" << "./-";
    // Only the first character counts, so a dash-led folder is guarded too, while a dash inside a
    // name or an absolute path is left alone.
    QTest::newRow("folder beginning with a dash") << posix << "-out/--a.djvu" << "./-out/--a.djvu";
    QTest::newRow("dash inside") << posix << "a--b.tif" << "a--b.tif";
    QTest::newRow("absolute path") << posix << "/in/--a.djvu" << "/in/--a.djvu";
    QTest::newRow("plain name") << posix << "a.tif" << "a.tif";
    // A leading blank, not a dash, leaves the path unchanged, and an empty path stays empty.
    QTest::newRow("blank first") << posix << " -a.tif" << " -a.tif";
    QTest::newRow("empty") << posix << "" << "";
    QTest::newRow("win name with two dashes") << win << "--draft.tif" << ".\\--draft.tif";
    QTest::newRow("win drive path") << win << "C:\\--a.djvu" << "C:\\--a.djvu";
}

void TestPaths::operandPath()
{
    QFETCH(int, style);
    QFETCH(QString, path);
    QTEST(OperandPath(path, PathStyle(style)), "operand");
}

void TestPaths::findFile()
{
    QTemporaryDir a, b;
    QVERIFY(a.isValid() && b.isValid());
    QFile f(b.filePath("tool"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    // Found in the second folder; a folder given with its separator gets no second one.
    const QString list = a.path() + ":" + b.path() + "/";
    QCOMPARE(FindFile("tool", list, PathStyle::Posix), b.path() + "/tool");
    // No match gives an empty QString.
    QCOMPARE(FindFile("missing", list, PathStyle::Posix), QString());

    // The bare name is tried first, against the current folder.
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(b.path()));
    // The current folder holds "tool", so the bare name is returned as given, though the list
    // names only folder a.
    QCOMPARE(FindFile("tool", a.path(), PathStyle::Posix), QStringLiteral("tool"));
    // The old current folder is put back so later tests resolve names as before.
    QVERIFY(QDir::setCurrent(old));

    QCOMPARE(ListSeparator(PathStyle::Posix), QLatin1Char(':'));
    QCOMPARE(ListSeparator(PathStyle::Windows), QLatin1Char(';'));
}

void TestPaths::findFileSkipsFoldersAndEmptyEntries()
{
    QTemporaryDir a, b;
    // In folder a, "morvex" is a subfolder, not a file, so the search must pass over it.
    QVERIFY(QDir(a.path()).mkdir("morvex")); // a folder of that name does not count
    QFile f(b.filePath("morvex"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    // The bare name, tried first, names the folder here: it does not count either.
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(a.path()));
    // Besides the current folder, the list has empty entries at the start, between folders and at
    // the end; none of them may stop the search before b.
    const QString found = FindFile("morvex", "::" + a.path() + "::" + b.path() + ":", PathStyle::Posix);
    QVERIFY(QDir::setCurrent(old));
    QCOMPARE(found, b.path() + "/morvex");
    // Expected empty: the list gives only a's subfolder and empty entries, neither of which is a
    // file match.
    QCOMPARE(SearchFolders("morvex", {QString(), a.path(), QString()}, PathStyle::Posix), QString());
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
