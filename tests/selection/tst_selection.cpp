/*
 * Unit tests for the free functions in Selection that choose the dialog filter, the work mode and
 * the output name, and that write and replace the file list. Files and folders are created in a
 * fresh QTemporaryDir per test. FileListWriter collects lines and changes Flist.txt only on
 * commit(). A writer dropped without a commit, or one that fails, must leave every byte of the
 * folder as it was. When a folder that cannot be written is needed, UnwritableFolder is used, and
 * the tests check made() to see whether it really took effect.
 */
#include "job/AppError.h"
#include "fakes/UnwritableFolder.h"
#include "selection/Selection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Selection;

class TestSelection : public QObject
{
    Q_OBJECT

private slots:
    void filterIndex_data();
    void filterIndex();
    void modeAndOutputName_data();
    void modeAndOutputName();
    void fileListLinesExact();
    void fileListReplacesOldList();
    void fileListFailureNamesFolder_data();
    void fileListFailureNamesFolder();
    void folderChooserStartsAtExistingOutput();
    void createsFolderWithParents();
};

void TestSelection::filterIndex_data()
{
    QTest::addColumn<QList<bool>>("selected");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("index");

    // Eight flags, one per input-type button. With none set, the current index is returned
    // unchanged, 5 here.
    QList<bool> none(8, false);
    QTest::newRow("none keeps current") << none << 5 << 5;
    for (int i = 0; i < 8; ++i) {
        QList<bool> one = none;
        one[i] = true;
        // Flag i gives filter index i+1, so the index is 1-based, as for ext1…ext8.
        QTest::addRow("ext%d", i + 1) << one << 1 << i + 1;
    }
    QList<bool> two = none;
    // Flags 2 and 6 are set; the lowest one wins, so the result is 3.
    two[6] = two[2] = true;
    QTest::newRow("first selected wins") << two << 1 << 3;
}

void TestSelection::filterIndex()
{
    QFETCH(QList<bool>, selected);
    QFETCH(int, current);
    QFETCH(int, index);
    QCOMPARE(filterIndexFor(selected, current), index);
}

void TestSelection::modeAndOutputName_data()
{
    QTest::addColumn<QString>("inName");
    QTest::addColumn<WorkMode>("mode");
    QTest::addColumn<QString>("outName");

    QTest::newRow("tif") << "a.tif" << WorkMode::Encode << "a.djvu";
    // Only a lower-case ".djvu" suffix decodes, and then the output name is the input name
    // unchanged. ".DJVU" and ".djv" encode like any other file.
    QTest::newRow("djvu decodes") << "book.djvu" << WorkMode::Decode << "book.djvu";
    QTest::newRow("capital DJVU encodes") << "book.DJVU" << WorkMode::Encode << "book.djvu";
    QTest::newRow("djv encodes") << "book.djv" << WorkMode::Encode << "book.djvu";
    QTest::newRow("no extension") << "scan" << WorkMode::Encode << "scan.djvu";
    // Only the last suffix is replaced: "a.b.tif" becomes "a.b.djvu".
    QTest::newRow("two dots") << "a.b.tif" << WorkMode::Encode << "a.b.djvu";
    // A dot in a folder part is not a suffix, so ".djvu" is appended to the whole name.
    QTest::newRow("dot in folder") << "old.scans/page" << WorkMode::Encode << "old.scans/page.djvu";
    // Even the no-input prompt text is treated as a name and gets ".djvu" appended.
    QTest::newRow("prompt") << NoInputPrompt << WorkMode::Encode << NoInputPrompt + ".djvu";
}

void TestSelection::modeAndOutputName()
{
    QFETCH(QString, inName);
    QFETCH(WorkMode, mode);
    QFETCH(QString, outName);
    QCOMPARE(workModeFor(inName), mode);
    QCOMPARE(outputNameFor(inName), outName);
}

void TestSelection::fileListLinesExact()
{
    const QStringList files = {"/скан/стр 1.tif", "/скан/b.tif", "/скан/$c d.tif"};
    // The folder part is dropped, each line ends in CR LF, and the non-ASCII name is compared as
    // raw bytes, so its encoding is fixed too.
    const QByteArray expected = QByteArray("\xd1\x81\xd1\x82\xd1\x80 1.tif\r\n") + "b.tif\r\n"
                                + "$c d.tif\r\n";
    QByteArray bytes;
    for (const QString &f : files)
        bytes += fileListLine(f);
    QCOMPARE(bytes, expected);
}

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // Unlike an empty array, the marker cannot equal a real empty list, so a file that cannot be
    // read never passes as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only if the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList everything(const QString &folder)
{
    // Hidden entries are included, so a temporary file left beside the list would show up.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

void TestSelection::fileListReplacesOldList()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    // The older list is longer than the new one, so a new list written over the old bytes without
    // truncating would keep a visible tail.
    const QByteArray older = "an older and much longer list of names\r\nx.tif\r\ny.tif\r\n";
    QVERIFY(writeAll(folder + "Flist.txt", older));

    {
        FileListWriter writer(folder);
        writer.writeLine(folder + "a.tif");
        // Until the commit, the older list is what a reader finds.
        QCOMPARE(readAll(folder + "Flist.txt"), older);
        // Left without a commit, as when a later line fails.
    }
    QCOMPARE(readAll(folder + "Flist.txt"), older);
    // The uncommitted writer left no extra file in the folder.
    QCOMPARE(everything(folder), QStringList{"Flist.txt"});

    FileListWriter writer(folder);
    writer.writeLine(folder + "a.tif");
    writer.writeLine(folder + "b.tif");
    QCOMPARE(readAll(folder + "Flist.txt"), older);
    // Only here does Flist.txt change; before the commit a reader still finds the older bytes.
    writer.commit();
    QCOMPARE(readAll(folder + "Flist.txt"), QByteArray("a.tif\r\nb.tif\r\n"));
    // Nothing left behind beside the list.
    QCOMPARE(everything(folder), QStringList{"Flist.txt"});
}

void TestSelection::fileListFailureNamesFolder_data()
{
    QTest::addColumn<QString>("sub");
    QTest::newRow("read-only folder with an older list") << "ro/";
    QTest::newRow("missing folder") << "gone/";
    QTest::newRow("a file where the folder should be") << "plain.txt/";
}

// The failure names the folder, and nothing of the folder changes: an older
// list there keeps its bytes.
void TestSelection::fileListFailureNamesFolder()
{
    QFETCH(QString, sub);
    QTemporaryDir dir;
    // An empty file, so "plain.txt/" is a folder path that goes through a file.
    QVERIFY(writeAll(dir.path() + "/plain.txt", {}));
    const QString folder = dir.path() + "/" + sub;
    const QByteArray older = "x.tif\r\n";
    std::optional<UnwritableFolder> readOnly;
    if (sub == QLatin1String("ro/")) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeAll(folder + "Flist.txt", older));
        readOnly.emplace(folder);
        // Root that may not mount: a list that is a folder cannot be replaced either.
        if (!readOnly->made())
            QVERIFY(QFile::remove(folder + "Flist.txt") && QDir().mkdir(folder + "Flist.txt"));
    }
    // Both listings are taken before the writer runs; after the failure each must match exactly.
    const QStringList before = everything(dir.path());
    const QStringList inside = everything(folder);

    // The error may come from the constructor, from writeLine or from commit; reaching QFAIL means
    // none of them failed.
    try {
        FileListWriter writer(folder);
        writer.writeLine(folder + "a.tif");
        writer.commit();
        QFAIL("a list that was not written must not pass for written");
    } catch (const AppError &e) {
        // cleanPath drops the trailing slash, so "…/ro/" is looked for as "…/ro".
        QVERIFY2(e.message().contains(QDir::cleanPath(folder)), qPrintable(e.message()));
        QVERIFY(e.message().contains("Flist.txt"));
    }
    QCOMPARE(everything(dir.path()), before);
    QCOMPARE(everything(folder), inside);
    // The older bytes are only checked when the folder really became read-only; otherwise a folder
    // stands where the list would be.
    if (readOnly && readOnly->made())
        QCOMPARE(readAll(folder + "Flist.txt"), older);
}

void TestSelection::folderChooserStartsAtExistingOutput()
{
    QTemporaryDir dir;
    // An existing folder is returned as given. An empty or missing one falls back to the current
    // folder.
    QCOMPARE(folderChooserStart(dir.path()), dir.path());
    QCOMPARE(folderChooserStart(""), QDir::currentPath());
    QCOMPARE(folderChooserStart(dir.path() + "/missing"), QDir::currentPath());
    QVERIFY(folderExists(dir.path()));
    QVERIFY(!folderExists(""));
}

void TestSelection::createsFolderWithParents()
{
    QTemporaryDir dir;
    // Two levels that do not exist yet, with non-ASCII letters and a blank, so the parents must be
    // created as well.
    const QString deep = dir.path() + "/новая папка/и ещё";
    QVERIFY(createFolder(deep));
    QVERIFY(QFileInfo(deep).isDir());
    QFile plain(dir.path() + "/plain.txt");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Creating below a plain file fails, and so does an empty path.
    QVERIFY(!createFolder(dir.path() + "/plain.txt/sub"));
    QVERIFY(!createFolder(""));
    // The question text must contain the folder path it asks about.
    QVERIFY(createFolderQuestion("/x/y").contains("/x/y"));
}

// Runs without a GUI application, since no widget is created here.
QTEST_GUILESS_MAIN(TestSelection)
#include "tst_selection.moc"
