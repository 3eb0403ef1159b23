/*
 * Drives the TdiZevu window through a FakeDesktop. Each test queues the dialog answers first
 * (confirmFiles, cancelFiles, folderAnswers, yesNoAnswers) and then clicks or types. The tests
 * check the job fields, the name boxes, the page control, the Memo1 log, Flist.txt and the handler
 * names recorded by the trace. init builds a new desktop, window and temporary folder for every
 * test. cleanup fails the test unless desk->unscripted is 0, so every desktop request a test
 * causes must be scripted.
 */
#include "fakes/FakeDesktop.h"
#include "fakes/UnwritableFolder.h"
#include "fakes/WindowControls.h"
#include "selection/Selection.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Selection;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing list reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates an empty file; used to put a plain file where a folder path would go.
void writeFile(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

class TestSelectionWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneFile();
    void threeFilesWriteListAndLog();
    void decodeInput();
    void modeAndOutputName_data();
    void modeAndOutputName();
    void secondBrowseKeepsOutputFolder();
    void cancelledBrowse();
    void typingIntoNameBoxes();
    void typingInputInDecodeMode();
    void filterFollowsRadioButtons();
    void inputTypeClicksSetFilter();
    void spisokSteps();
    void listThatCannotBeWritten_data();
    void listThatCannotBeWritten();
    void outputFolder();
    void outputFolderCreatedAfterYes();
    void outputFolderNoStaysInChooser();
    void outputFolderThatCannotBeCreated_data();
    void outputFolderThatCannotBeCreated();

private:
    template<class T>
    T *ctl(const char *name) const { return control<T>(*w, QLatin1String(name)); }
    QStringList log() const { return ctl<CtlMemo>("Memo1")->Lines(); }
    void browse() { QTest::mouseClick(ctl<CtlButton>("Button1"), Qt::LeftButton); }
    // Ends in "/", the same form the window keeps in InDir and OutDir and writes to the log.
    QString folder() const { return dir->path() + "/"; }

    // All three are owned by the test, created in init and deleted in cleanup.
    FakeDesktop *desk = nullptr;
    TdiZevu *w = nullptr;
    QTemporaryDir *dir = nullptr;
    QStringList ran;
};

void TestSelectionWindow::init()
{
    desk = new FakeDesktop;
    w = new TdiZevu(*desk);
    dir = new QTemporaryDir;
    ran.clear();
    // Recording starts before show(), so handlers run during showing are also caught.
    w->boundary.setTrace([this](const char *name) { ran << name; });
    w->show();
    // Waits until the window is on screen, so mouse clicks and key presses reach it.
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

void TestSelectionWindow::cleanup()
{
    QCOMPARE(desk->unscripted, 0);
    // The window goes first because it was built from *desk.
    delete w;
    delete desk;
    delete dir;
}

void TestSelectionWindow::oneFile()
{
    const QString file = folder() + "стр 1.tif";
    desk->confirmFiles({file});
    browse();

    // A single file writes no list.
    QVERIFY(!QFile::exists(folder() + "Flist.txt"));
    QCOMPARE(log(), (QStringList{"Входной файл: стр 1.tif", "Входная папка: " + folder(),
                                 "Выходная папка: " + folder()}));
    QCOMPARE(w->job.InName, QStringLiteral("стр 1.tif"));
    QCOMPARE(w->job.InDir, folder());
    QCOMPARE(w->job.OutDir, folder());
    QCOMPARE(w->job.OutName, QStringLiteral("стр 1.djvu"));
    // 1 is encode and matches page 0; decodeInput shows 2 and page 1.
    QCOMPARE(w->job.WorkMode, 1);
    QCOMPARE(ctl<CtlEdit>("NameOpen")->Text(), QStringLiteral("стр 1.tif"));
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("стр 1.djvu"));
    QCOMPARE(ctl<CtlPageControl>("PageControl1")->ActivePageIndex(), 0);
    // The dialog's Files keep full paths, while InName holds the bare name.
    QCOMPARE(w->OpenDialog.Files, QStringList{file});
    QVERIFY(desk->errors.isEmpty());
}

void TestSelectionWindow::threeFilesWriteListAndLog()
{
    // The dialog's order, not sorted; Cyrillic letters, blanks and a dollar sign kept.
    const QStringList names = {"в.tif", "a b.tif", "$c.tif"};
    QStringList files;
    for (const QString &n : names)
        files << folder() + n;
    desk->confirmFiles(files);
    browse();

    // Lines follow the dialog's order, not sorted; the first line is compared as raw bytes.
    QCOMPARE(readAll(folder() + "Flist.txt"),
             QByteArray("\xd0\xb2.tif\r\na b.tif\r\n$c.tif\r\n"));
    // The "Flist.txt: " header is followed by each name, then the first file is logged as the
    // input.
    QCOMPARE(log(), (QStringList{"Flist.txt: ", "в.tif", "a b.tif", "$c.tif",
                                 "Входной файл: в.tif", "Входная папка: " + folder(),
                                 "Выходная папка: " + folder()}));
    QCOMPARE(ctl<CtlEdit>("NameOpen")->Text(), QStringLiteral("в.tif"));
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("в.djvu"));
    QCOMPARE(w->job.InName, QStringLiteral("в.tif"));
    QCOMPARE(w->job.OutName, QStringLiteral("в.djvu"));
    QCOMPARE(w->job.WorkMode, 1);
    QCOMPARE(w->OpenDialog.Files, files);
    QVERIFY(desk->errors.isEmpty());
}

void TestSelectionWindow::decodeInput()
{
    // Page 0 is set first, so the switch to page 1 is caused by the browse.
    ctl<CtlPageControl>("PageControl1")->SetActivePageIndex(0);
    desk->confirmFiles({folder() + "book.djvu"});
    browse();

    QCOMPARE(w->job.WorkMode, 2);
    QCOMPARE(ctl<CtlPageControl>("PageControl1")->ActivePageIndex(), 1);
    QCOMPARE(w->job.InName, QStringLiteral("book.djvu"));
    // When decoding, the output box and OutName hold the output folder, not a file name.
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), folder());
    QCOMPARE(w->job.OutName, folder());
    QCOMPARE(log().constLast(), "Выходная папка: " + folder());
}

void TestSelectionWindow::modeAndOutputName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("outName");

    QTest::newRow("capital DJVU encodes") << "book.DJVU" << 1 << "book.djvu";
    QTest::newRow("djv encodes") << "book.djv" << 1 << "book.djvu";
    QTest::newRow("no extension") << "scan" << 1 << "scan.djvu";
    QTest::newRow("two dots") << "a.b.tif" << 1 << "a.b.djvu";
}

void TestSelectionWindow::modeAndOutputName()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(QString, outName);

    desk->confirmFiles({folder() + name});
    browse();
    QCOMPARE(w->job.WorkMode, mode);
    QCOMPARE(w->job.OutName, outName);
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), outName);
    // Page index is mode − 1: encode 1 shows page 0, decode 2 shows page 1.
    QCOMPARE(ctl<CtlPageControl>("PageControl1")->ActivePageIndex(), mode - 1);
}

void TestSelectionWindow::secondBrowseKeepsOutputFolder()
{
    QTemporaryDir other;
    desk->confirmFiles({folder() + "a.tif"});
    browse();
    desk->confirmFiles({other.path() + "/b.tif"});
    browse();

    QCOMPARE(w->job.InDir, other.path() + "/");
    // A second browse keeps the output folder from the first one, while the input folder follows
    // the new file.
    QCOMPARE(w->job.OutDir, folder());
    // The log is replaced with three new lines, not appended to.
    QCOMPARE(log(), (QStringList{"Входной файл: b.tif", "Входная папка: " + other.path() + "/",
                                 "Выходная папка: " + folder()}));
}

void TestSelectionWindow::cancelledBrowse()
{
    desk->confirmFiles({folder() + "a.tif", folder() + "b.tif"});
    browse();
    // Cleared by hand; the checks below expect it still empty, so the cancel does not fill it.
    w->job.OutDir.clear();
    desk->cancelFiles();
    browse();

    // A cancel resets the selection to the prompt, with encode mode and empty folders.
    QCOMPARE(ctl<CtlEdit>("NameOpen")->Text(), NoInputPrompt);
    QCOMPARE(w->job.InName, NoInputPrompt);
    QCOMPARE(w->job.OutName, NoInputPrompt + ".djvu");
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), NoInputPrompt + ".djvu");
    QCOMPARE(w->job.InDir, QString());
    QCOMPARE(w->job.OutDir, QString());
    QCOMPARE(w->job.WorkMode, 1);
    QVERIFY(w->OpenDialog.Files.isEmpty());
    // The cancelled dialog was offered the earlier file name.
    QCOMPARE(desk->openRequests.constLast().initialFileName, folder() + "a.tif");
    QCOMPARE(log(), (QStringList{"Входной файл: " + NoInputPrompt, "Входная папка: ",
                                 "Выходная папка: "}));
}

void TestSelectionWindow::typingIntoNameBoxes()
{
    desk->confirmFiles({folder() + "a.tif"});
    browse();
    const QStringList before = log();

    ctl<CtlEdit>("NameOpen")->setFocus();
    ctl<CtlEdit>("NameOpen")->selectAll();
    QTest::keyClicks(ctl<CtlEdit>("NameOpen"), "x.png");
    // Typing updates InName and OutName on every key, without any browse.
    QCOMPARE(w->job.InName, QStringLiteral("x.png"));
    QCOMPARE(w->job.OutName, QStringLiteral("x.djvu"));
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("x.djvu"));
    QCOMPARE(w->job.InDir, folder());

    ctl<CtlEdit>("NameOpen")->selectAll();
    QTest::keyClicks(ctl<CtlEdit>("NameOpen"), "sub/y.tif");
    // A sub-folder part in the typed name is kept in the derived output name.
    QCOMPARE(w->job.InName, QStringLiteral("sub/y.tif"));
    QCOMPARE(w->job.OutName, QStringLiteral("sub/y.djvu"));

    ctl<CtlEdit>("NameSave")->selectAll();
    QTest::keyClicks(ctl<CtlEdit>("NameSave"), "result 1.djvu");
    // Typing an output name changes only OutName; the input name, the folders, the mode and the
    // log stay as they were.
    QCOMPARE(w->job.OutName, QStringLiteral("result 1.djvu"));
    QCOMPARE(w->job.InName, QStringLiteral("sub/y.tif"));
    QCOMPARE(w->job.InDir, folder());
    QCOMPARE(w->job.OutDir, folder());
    QCOMPARE(w->job.WorkMode, 1);
    QCOMPARE(log(), before);
}

void TestSelectionWindow::typingInputInDecodeMode()
{
    desk->confirmFiles({folder() + "book.djvu"});
    browse();
    ctl<CtlEdit>("NameOpen")->setFocus();
    ctl<CtlEdit>("NameOpen")->selectAll();
    QTest::keyClicks(ctl<CtlEdit>("NameOpen"), "c.djvu");
    // In decode mode the typed input name is copied to the output name as is, and the mode stays
    // 2.
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("c.djvu"));
    QCOMPARE(w->job.OutName, QStringLiteral("c.djvu"));
    QCOMPARE(w->job.WorkMode, 2);
}

void TestSelectionWindow::filterFollowsRadioButtons()
{
    QTest::mouseClick(ctl<CtlRadioButton>("ext7"), Qt::LeftButton);
    // Only the shared exttypClick handler runs for a radio button click.
    QCOMPARE(ran, QStringList{"exttypClick"});
    QCOMPARE(w->OpenDialog.FilterIndex, 7);

    // The fake dialog returns with filter 2 chosen, and the window takes that into FilterIndex.
    desk->confirmFiles({folder() + "a.tif"}, 2); // the user switched to "Файлы jpeg"
    browse();
    QCOMPARE(w->OpenDialog.FilterIndex, 2);
    desk->cancelFiles();
    browse();

    QCOMPARE(desk->openRequests.size(), 2);
    for (const OpenFilesRequest &r : std::as_const(desk->openRequests)) {
        // Both dialogs open with filter 7 from the checked radio button, even after the first
        // dialog left FilterIndex at 2.
        QCOMPARE(r.filterIndex, 7);
        QCOMPARE(r.filters.size(), 8);
        QCOMPARE(r.filters.at(6).display, QStringLiteral("Файлы djvu"));
        // Seventh of eight filters, at index 6 because the list is 0-based.
        QCOMPARE(r.filters.at(6).patterns, QStringLiteral("*.djvu; *.djv"));
    }
}

// Every input-type button, and the group around them, reads the buttons again.
void TestSelectionWindow::inputTypeClicksSetFilter()
{
    for (int i = 1; i <= 8; ++i) {
        const QByteArray name = "ext" + QByteArray::number(i);
        auto *ext = ctl<CtlRadioButton>(name.constData());
        ext->SetChecked(true);
        ran.clear();
        // OnClick is raised directly after SetChecked, so the handler sees the new check state.
        ext->OnClick.raise(ext);
        QCOMPARE(ran, QStringList{"exttypClick"});
        QCOMPARE(w->OpenDialog.FilterIndex, i);
    }
    ctl<CtlRadioButton>("ext3")->SetChecked(true);
    ran.clear();
    // A null sender also works, because the handler reads which button is checked.
    ctl<CtlGroupBox>("exttyp")->OnClick.raise(nullptr);
    QCOMPARE(ran, QStringList{"exttypClick"});
    QCOMPARE(w->OpenDialog.FilterIndex, 3);
}

void TestSelectionWindow::spisokSteps()
{
    desk->confirmFiles({folder() + "a.tif", folder() + "b.tif", folder() + "c.tif"});
    browse();
    const QStringList before = log();
    const QString inDir = w->job.InDir;

    // spisok drops the first file and selects the next one, returning false while one is left.
    // Here {a,b,c} becomes {b,c}, with b.tif selected.
    QCOMPARE(w->spisok(), false);
    QCOMPARE(w->job.InName, QStringLiteral("b.tif"));
    QCOMPARE(w->job.OutName, QStringLiteral("b.djvu"));
    QCOMPARE(ctl<CtlEdit>("NameOpen")->Text(), QStringLiteral("b.tif"));
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("b.djvu"));
    QCOMPARE(w->OpenDialog.Files, (QStringList{folder() + "b.tif", folder() + "c.tif"}));

    QCOMPARE(w->spisok(), false);
    QCOMPARE(w->job.InName, QStringLiteral("c.tif"));
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("c.djvu"));

    // With c.tif the last file, this call empties Files, returns true and keeps c.tif selected.
    QCOMPARE(w->spisok(), true);
    QCOMPARE(w->job.InName, QStringLiteral("c.tif"));
    QVERIFY(w->OpenDialog.Files.isEmpty());

    // Once the list is empty, further calls also return true and change nothing, the log included.
    QCOMPARE(w->spisok(), true);
    QCOMPARE(w->job.InName, QStringLiteral("c.tif"));
    QCOMPARE(w->job.InDir, inDir);
    QCOMPARE(w->job.WorkMode, 1);
    QCOMPARE(log(), before);
}

void TestSelectionWindow::listThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("sub");
    QTest::newRow("read-only folder") << "ro/";
    QTest::newRow("missing folder") << "gone/";
    QTest::newRow("a file where the folder should be") << "plain.txt/";
}

// The error is shown, and what stays behind is the whole new selection, with
// names and not full paths: nothing a later start could build a wrong
// operand from. An older list in the folder is left as it was.
void TestSelectionWindow::listThatCannotBeWritten()
{
    QFETCH(QString, sub);
    writeFile(folder() + "plain.txt");
    const QString bad = folder() + sub;
    const QByteArray olderList = "x.tif\r\n";
    std::optional<UnwritableFolder> readOnly;
    if (sub == QLatin1String("ro/")) {
        QVERIFY(QDir().mkdir(bad));
        QFile list(bad + "Flist.txt");
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write(olderList) == olderList.size());
        list.close();
        readOnly.emplace(bad);
        // Without read-only rights taking effect, a folder at the list's path makes writing fail
        // the same way.
        if (!readOnly->made()) // root that may not mount: a folder stands where the list would go
            QVERIFY(QFile::remove(bad + "Flist.txt") && QDir().mkdir(bad + "Flist.txt"));
    }
    // Taken before any browse; no entry in the temporary folder may change.
    const QStringList around = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // A decode selection first, so the checks show the failed list still replaced mode, page and
    // names.
    desk->confirmFiles({folder() + "book.djvu"});
    browse();
    const QStringList files = {bad + "a.tif", bad + "b c.tif"};
    desk->confirmFiles(files);
    browse();

    QCOMPARE(desk->errors.size(), 1);
    // The error names the folder in cleaned form, without its trailing slash.
    QVERIFY2(desk->errors.constFirst().contains(QDir::cleanPath(bad)),
             qPrintable(desk->errors.constFirst()));
    QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), around);
    if (readOnly && readOnly->made())
        QCOMPARE(readAll(bad + "Flist.txt"), olderList);
    // The "Flist.txt: " header is logged with no names after it, and the output folder stays the
    // one from the first browse.
    QCOMPARE(log(), (QStringList{"Flist.txt: ", InputFileLog + "a.tif", InputFolderLog + bad,
                                 OutputFolderLog + folder()}));
    QCOMPARE(ctl<CtlEdit>("NameOpen")->Text(), QStringLiteral("a.tif"));
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("a.djvu"));
    QCOMPARE(w->job.InName, QStringLiteral("a.tif"));
    QCOMPARE(w->job.InDir, bad);
    QCOMPARE(w->job.OutName, QStringLiteral("a.djvu"));
    QCOMPARE(w->job.WorkMode, 1);
    QCOMPARE(ctl<CtlPageControl>("PageControl1")->ActivePageIndex(), 0);
    // Files keep the full paths, so spisok can still step through them.
    QCOMPARE(w->OpenDialog.Files, files);
}

void TestSelectionWindow::outputFolder()
{
    desk->confirmFiles({folder() + "a.tif"});
    browse();
    QTemporaryDir out;

    // nullopt is a cancelled chooser: OutDir and the three log lines stay as they were.
    desk->folderAnswers.enqueue(std::nullopt);
    QTest::mouseClick(ctl<CtlButton>("Button4"), Qt::LeftButton);
    QCOMPARE(w->job.OutDir, folder());
    QCOMPARE(log().size(), 3);

    desk->folderAnswers.enqueue(out.path());
    QTest::mouseClick(ctl<CtlButton>("Button4"), Qt::LeftButton);
    // An existing folder is taken as returned, without a trailing slash, and no creation question
    // is asked.
    QCOMPARE(w->job.OutDir, out.path());
    QCOMPARE(log().constLast(), "Выходная папка: " + out.path());
    // Changing the output folder leaves the output name alone.
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("a.djvu"));
    QCOMPARE(w->job.OutName, QStringLiteral("a.djvu"));
    QVERIFY(desk->questions.isEmpty());
    // Each chooser starts at the output folder of its time.
    QCOMPARE(desk->folderStarts, (QStringList{folder(), folder()}));
}

void TestSelectionWindow::outputFolderCreatedAfterYes()
{
    const QString fresh = folder() + "новая/папка 2";
    desk->folderAnswers.enqueue(fresh);
    desk->yesNoAnswers.enqueue(true);
    QTest::mouseClick(ctl<CtlButton>("Button4"), Qt::LeftButton);

    // With no output folder yet, the chooser starts in the current folder.
    QCOMPARE(desk->folderStarts, QStringList{QDir::currentPath()}); // no output folder yet
    QCOMPARE(desk->questions.size(), 1);
    // The folder did not exist, so a question naming it was asked; "yes" then creates it along
    // with its parents.
    QVERIFY(desk->questions.constFirst().contains(fresh));
    QVERIFY(QFileInfo(fresh).isDir());
    QCOMPARE(w->job.OutDir, fresh);
    QCOMPARE(log().constLast(), "Выходная папка: " + fresh);
}

void TestSelectionWindow::outputFolderNoStaysInChooser()
{
    w->job.OutDir = folder();
    const QString fresh = folder() + "x";
    QVERIFY(QDir().mkdir(folder() + "есть"));
    desk->folderAnswers.enqueue(fresh);
    desk->yesNoAnswers.enqueue(false);
    desk->folderAnswers.enqueue(folder() + "есть"); // then picks another, in the same chooser
    QTest::mouseClick(ctl<CtlButton>("Button4"), Qt::LeftButton);

    QCOMPARE(desk->folderStarts, QStringList{folder()});
    // After "no" the fake chooser is told to refuse the answer and gives its next one; the
    // existing folder needs no question.
    QCOMPARE(desk->refusedFolders, QStringList{fresh});
    QCOMPARE(desk->questions, QStringList{createFolderQuestion(fresh)});
    QVERIFY(!QFileInfo::exists(fresh));
    QCOMPARE(w->job.OutDir, folder() + "есть");
    // A fresh window's memo reads as one empty line, and the output-folder line follows it.
    QCOMPARE(log(), (QStringList{"", OutputFolderLog + folder() + "есть"}));
}

void TestSelectionWindow::outputFolderThatCannotBeCreated_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("under a file") << "plain.txt/out";
    QTest::newRow("empty text") << QString();
}

void TestSelectionWindow::outputFolderThatCannotBeCreated()
{
    QFETCH(QString, typed);
    writeFile(folder() + "plain.txt");
    const QString bad = typed.isEmpty() ? QString() : folder() + typed;
    w->job.OutDir = folder();
    desk->folderAnswers.enqueue(bad);
    // "Yes" is answered, yet creation fails, below a file or with an empty path.
    desk->yesNoAnswers.enqueue(true);
    QTest::mouseClick(ctl<CtlButton>("Button4"), Qt::LeftButton);

    // Reported, and the folder chosen before is kept.
    QCOMPARE(desk->errors, QStringList{"Не удалось создать папку «" + bad + "»"});
    QCOMPARE(w->job.OutDir, folder());
    // A fresh window's log is one empty line, and the failure adds nothing to it.
    QCOMPARE(log(), QStringList{""});
}

QTEST_MAIN(TestSelectionWindow)
#include "tst_selectionwindow.moc"
