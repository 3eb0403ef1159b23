// Files handed to the program, as arguments or by a drop, are taken exactly
// as the same files chosen in the input browse.
#include "fakes/FakeDesktop.h"
#include "fakes/WindowControls.h"
#include "selection/Selection.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// Gives an empty array when the file cannot be opened, so a list that was never written reads the
// same as an empty one; the check on browsedList below relies on this.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh window with its fake desktop and the handlers it ran.
struct Window
{
    // Declared before w on purpose: members are built in declaration order, and w is constructed
    // from desk.
    FakeDesktop desk;
    TdiZevu w{desk};
    // Names of the window's handlers in the order they ran, filled by the trace set in the
    // constructor.
    QStringList ran;

    Window()
    {
        // Installed before show(), so every handler run from then on is recorded.
        w.boundary.setTrace([this](const char *name) { ran << name; });
        w.show();
    }

    // Everything a choice of files sets, in words, so a difference reads.
    QStringList state() const
    {
        const auto text = [this](const char *name) { return control<CtlEdit>(w, name)->Text(); };
        // Each entry is "label value", so a failed QCOMPARE shows which field differs; the log
        // entry comes last because takenAsTheBrowseTakesThem appends the left-out line to
        // expected.last().
        return {"InName " + w.job.InName, "InDir " + w.job.InDir, "OutName " + w.job.OutName,
                "OutDir " + w.job.OutDir, QString("WorkMode %1").arg(w.job.WorkMode),
                "NameOpen " + text("NameOpen"), "NameSave " + text("NameSave"),
                QString("page %1").arg(control<CtlPageControl>(w, "PageControl1")->ActivePageIndex()),
                "Files " + w.OpenDialog.Files.join(u'|'), "FileName " + w.OpenDialog.FileName,
                "log " + log().join(u'|')};
    }
    QStringList log() const { return control<CtlMemo>(w, "Memo1")->Lines(); }
};

// A drag of local files as a file manager offers it: the addresses, and the
// same as plain text, which a name box would paste if it got the drop.
std::unique_ptr<QMimeData> filesDrag(const QStringList &paths)
{
    // The text part repeats the addresses one per line, so a target that ignores URLs but accepts
    // text would still take the drop.
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QStringList lines;
    for (const QString &p : paths) {
        // Made absolute against the current folder, which makes names handed relative in the
        // relative cases resolve under <A>/.
        urls << QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath());
        lines << urls.constLast().toString();
    }
    mime->setUrls(urls);
    mime->setText(lines.join(u'\n'));
    return mime;
}

// Enter, then drop; false when the target turned the drag away.
bool drop(QWidget *target, const QMimeData *mime)
{
    // The drop is sent only if the enter event was accepted, as a real drag would do.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
}

} // namespace

// Compares a window given files directly with a second window that got the same files through its
// browse; <A>/ and <B>/ in the data stand for two fresh temporary folders.
class TestHandedFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void takenAsTheBrowseTakesThem_data();
    void takenAsTheBrowseTakesThem();
    void refusedWithABoxChangingNothing_data();
    void refusedWithABoxChangingNothing();
    void dragsOfOtherThingsAreTurnedAway();
    void noArgumentsLeaveTheWindowAsStarted();

private:
    // Both end in "/" so that replacing "<A>/" or "<B>/" gives a full path.
    QString a() const { return one->path() + "/"; }
    QString b() const { return two->path() + "/"; }
    void makeFiles(const QStringList &paths);

    std::unique_ptr<QTemporaryDir> one, two;
    // Saved in init and restored in cleanup because the relative cases change the current folder.
    QString startFolder;
};

void TestHandedFiles::init()
{
    // New folders for each test, so files and Flist.txt left by one test are not seen by the next.
    one = std::make_unique<QTemporaryDir>();
    two = std::make_unique<QTemporaryDir>();
    startFolder = QDir::currentPath();
}

void TestHandedFiles::cleanup()
{
    QDir::setCurrent(startFolder);
}

void TestHandedFiles::makeFiles(const QStringList &paths)
{
    for (const QString &p : paths) {
        QFile f(p);
        // The message names the path that could not be created.
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(p));
    }
}

void TestHandedFiles::takenAsTheBrowseTakesThem_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("handed");   // "<A>/" and "<B>/" stand for two folders
    QTest::addColumn<QStringList>("chosen");   // what the browse would have chosen
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<bool>("relative");        // handed relative to the current folder <A>/

    // leftOut counts handed files outside the first file's folder. In the two-folder case a.tif is
    // first and sits in <A>/, so b.tif and d.tif are dropped, chosen is a.tif and c.tif, and
    // leftOut is 2.
    struct Case { const char *name; QStringList handed, chosen; int leftOut; bool relative; };
    const QList<Case> cases = {
        {"one image", {"<A>/p1.tif"}, {"<A>/p1.tif"}, 0, false},
        {"a DjVu document decodes", {"<A>/book.djvu"}, {"<A>/book.djvu"}, 0, false},
        {"blanks and Cyrillic, a list", {"<A>/стр 1.tif", "<A>/a b.jpg", "<A>/$c.tif"},
         {"<A>/стр 1.tif", "<A>/a b.jpg", "<A>/$c.tif"}, 0, false},
        {"two folders: the first file's folder", {"<A>/a.tif", "<B>/b.tif", "<A>/c.tif", "<B>/d.tif"},
         {"<A>/a.tif", "<A>/c.tif"}, 2, false},
        {"names relative to the current folder", {"x.tif", "y.tif"}, {"<A>/x.tif", "<A>/y.tif"}, 0, true},
    };
    // Every case runs once per way of handing: 3 ways × 5 cases gives 15 rows.
    for (const char *how : {"arguments", "drop on the window", "drop on a name box"})
        for (const Case &c : cases)
            QTest::addRow("%s, %s", how, c.name) << QString(how) << c.handed << c.chosen << c.leftOut << c.relative;
}

void TestHandedFiles::takenAsTheBrowseTakesThem()
{
    QFETCH(QString, how);
    QFETCH(QStringList, handed);
    QFETCH(QStringList, chosen);
    QFETCH(int, leftOut);
    QFETCH(bool, relative);
    // Takes the list by value and returns a changed copy. In a relative case "x.tif" first becomes
    // "<A>/x.tif", then a()+"x.tif".
    const auto real = [this, relative](QStringList paths) {
        for (QString &p : paths) {
            if (relative && !p.contains(u'/'))
                p.prepend("<A>/");
            p.replace("<A>/", a()).replace("<B>/", b());
        }
        return paths;
    };
    // Files are created under their real paths even when handed stays relative.
    makeFiles(real(handed));
    if (relative) {
        // Bare names like "x.tif" now resolve inside <A>/, while handed keeps them bare.
        QDir::setCurrent(a());
    } else {
        handed = real(handed);
    }
    chosen = real(chosen);

    Window browsed;
    browsed.desk.confirmFiles(chosen);
    QTest::mouseClick(control<CtlButton>(browsed.w, "Button1"), Qt::LeftButton);
    // Read and then removed, so the comparison further down only passes if the given window writes
    // its own list.
    const QByteArray browsedList = readAll(a() + "Flist.txt");
    QFile::remove(a() + "Flist.txt");

    Window given;
    if (how == "arguments") {
        given.w.OpenFiles(handed);
    } else {
        const auto mime = filesDrag(handed);
        // The name box is also a target, to show a drop there is handled as a file choice and not
        // pasted as the text part.
        QWidget *target = how == "drop on the window" ? static_cast<QWidget *>(&given.w)
                                                      : control<CtlEdit>(given.w, "NameOpen");
        QVERIFY(drop(target, mime.get()));
    }

    QStringList expected = browsed.state();
    if (leftOut > 0)
        expected.last() += "|" + Selection::leftOutLog(leftOut);
    QCOMPARE(given.state(), expected);
    QCOMPARE(readAll(a() + "Flist.txt"), browsedList);
    // A single chosen file writes no list, and readAll turns the missing file into an empty array.
    // Two or more files always give a non-empty list.
    QCOMPARE(browsedList.isEmpty(), chosen.size() == 1);
    // The same handlers ran after the first, in the same order.
    QCOMPARE(browsed.ran.value(0), QStringLiteral("Button1Click"));
    QCOMPARE(given.ran.mid(1), browsed.ran.mid(1));
    // Handing files must show no message box and no error.
    QCOMPARE(given.desk.messages + given.desk.errors, QStringList());
    // The given window must not open the file dialog at all.
    QCOMPARE(given.desk.openRequests.size(), 0);
}

void TestHandedFiles::refusedWithABoxChangingNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("handed");
    // refused indexes handed, and box is the expected text with %1 filled by that path. In "a
    // missing file among others" index 2 is gone.tif, because p1.tif and p2.tif exist.
    QTest::addColumn<int>("refused");   // the one the box names
    QTest::addColumn<QString>("box");

    for (const char *how : {"arguments", "drop"}) {
        QTest::addRow("%s, a missing file", how) << how << QStringList{"<A>/нет такого.tif"} << 0
                                                 << "Нет файла «%1»";
        QTest::addRow("%s, a missing file among others", how)
            << how << QStringList{"<A>/p1.tif", "<A>/p2.tif", "<A>/gone.tif"} << 2 << "Нет файла «%1»";
        QTest::addRow("%s, a folder", how) << how << QStringList{"<A>/p1.tif", "<B>/"} << 1 << "«%1» — не файл";
    }
}

void TestHandedFiles::refusedWithABoxChangingNothing()
{
    QFETCH(QString, how);
    QFETCH(QStringList, handed);
    QFETCH(int, refused);
    QFETCH(QString, box);
    for (QString &p : handed)
        p.replace("<A>/", a()).replace("<B>/", b());
    // Only these three exist, so gone.tif, the Cyrillic name and the <B>/ folder are what gets
    // refused.
    makeFiles({a() + "p1.tif", a() + "p2.tif", a() + "book.djvu"});

    Window given;
    // A selection is made first so that "changing nothing" is checked against a non-empty state.
    given.w.OpenFiles({a() + "book.djvu"});
    const QStringList before = given.state();
    // Cleared so that only the handlers the refusal itself runs are compared.
    given.ran.clear();

    QString named = handed.at(refused);
    if (how == "arguments") {
        given.w.OpenFiles(handed);
    } else {
        const auto mime = filesDrag(handed);
        QVERIFY(drop(&given.w, mime.get()));
        // For a drop the expected path is the one read back from the drag's address, since that is
        // what the window received, not the handed text.
        named = mime->urls().at(refused).toLocalFile();
    }

    QCOMPARE(given.desk.messages, QStringList{box.arg(named)});
    QCOMPARE(given.state(), before);
    // A drop ends in the same OpenFiles handler as arguments do, and no other handler runs.
    QCOMPARE(given.ran, QStringList{"OpenFiles"});
    // No list is written, even for rows that hand two or more files.
    QVERIFY(!QFile::exists(a() + "Flist.txt"));
}

void TestHandedFiles::dragsOfOtherThingsAreTurnedAway()
{
    makeFiles({a() + "p1.tif"});
    Window given;

    QMimeData web;
    // One local file next to a web address: the whole drag is refused, not just the web part.
    web.setUrls({QUrl::fromLocalFile(a() + "p1.tif"), QUrl("https://example.org/p2.tif")});
    QVERIFY(!drop(&given.w, &web));

    // Plain text still drops into a name box as text.
    QMimeData words;
    words.setText("p9.tif");
    // With no addresses in the data, the name box accepts the drop as ordinary text.
    QVERIFY(drop(control<CtlEdit>(given.w, "NameSave"), &words));
    QCOMPARE(control<CtlEdit>(given.w, "NameSave")->Text(), QStringLiteral("p9.tif"));
    // Only the box's change handler runs; nothing treats the text as a file choice, so the input
    // name stays empty.
    QCOMPARE(given.ran, QStringList{"NameSaveChange"});
    QCOMPARE(given.w.job.InName, QString());
}

void TestHandedFiles::noArgumentsLeaveTheWindowAsStarted()
{
    Window given;
    const QStringList before = given.state();
    // An empty list must be ignored completely: the state stays the same and no handler runs.
    given.w.OpenFiles({});
    QCOMPARE(given.state(), before);
    QCOMPARE(given.ran, QStringList());
}

QTEST_MAIN(TestHandedFiles)
#include "tst_handedfiles.moc"
