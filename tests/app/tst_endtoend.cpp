// Whole conversions through the window with the real tool suite of the build
// folder: scripted dialogs, real clicks, real encoder and decoder, and the
// documents checked with DjVuLibre's own djvudump.
#include "fakes/WindowFixture.h"
#include "pagepainter.h"
#include "run/ToolContract.h"
#include "support/DjvuDump.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The build folder holds morvex and bin/ with the tools; CTest says where it
// is, and a test started by hand sits in it.
QString suiteFolder()
{
    const QString fromEnv = qEnvironmentVariable("DIZEVU_BUILD_DIR");
    return QDir::cleanPath(fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnv);
}

// Pages of different widths, so a page that lands in the wrong place or
// goes missing shows in the sizes.
QSize pageSize(int index)
{
    return {850 - 20 * index, 1100};
}

// A scanned-looking colour page at 100 dpi: lines of text and a picture.
void writePage(const QString &path, int index)
{
    using namespace morvex::fixtures;
    PageRecipe recipe;
    recipe.kind = PageKind::ColourPicture;
    recipe.dpi = 100;
    recipe.widthMm = pageSize(index).width() * 25.4 / recipe.dpi;
    recipe.heightMm = pageSize(index).height() * 25.4 / recipe.dpi;
    recipe.seed = index + 1;
    QImage page = drawPage(recipe).page;
    QVERIFY(page.size() == pageSize(index));
    const int dotsPerMeter = qRound(recipe.dpi / 0.0254);
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    QImageWriter writer(path, "tiff");
    QVERIFY2(writer.write(page), qPrintable(path + ": " + writer.errorString()));
}

// What djvudump says of a document: its page forms and their images' sizes.
struct Dump
{
    int pageForms = 0;
    QList<QSize> sizes;
};

Dump dumpDocument(const QString &path)
{
    const QString text = djvuDump(path);
    return {dumpPageForms(text), dumpPageSizes(text)};
}

QString show(const QStringList &log)
{
    return QStringLiteral("\n   | ") + log.join(QStringLiteral("\n   | "));
}

// Lines that tell of a failure: the tool's error lines and the program's own.
QStringList problemLines(const QStringList &log)
{
    QStringList found;
    for (const QString &line : log)
        if (line.contains(Tool::ErrorMarker) || line.contains(Tool::ParameterMarker)
            || line.startsWith(QStringLiteral("Инструмент")))
            found << line;
    return found;
}

} // namespace

class TestEndToEnd : public QObject, WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void combinedEncode();
    void separateEncodes();
    void decodeCombined();
    void unreadableInput();
    void awkwardNames_data();
    void awkwardNames();

private:
    QString folder() const { return dir->path() + QLatin1Char('/'); }

    void browse(const QStringList &paths)
    {
        desk->confirmFiles(paths);
        QTest::mouseClick(ctl<CtlButton>("Button1"), Qt::LeftButton);
    }
    void start() { QTest::mouseClick(ctl<CtlButton>("Button2"), Qt::LeftButton); }
    QStringList makePages(const QString &in, const QStringList &names)
    {
        QStringList paths;
        for (int i = 0; i < names.size(); ++i) {
            paths << in + names[i];
            writePage(paths.last(), i);
        }
        return paths;
    }
    QString encodeTogether();

    QTemporaryDir *dir = nullptr;
    const QStringList pages{"p1.tif", "p2.tif", "p3.tif"};
};

void TestEndToEnd::initTestCase()
{
    const QString suite = suiteFolder();
    for (const QString &file : {QStringLiteral("/morvex"), QStringLiteral("/bin/documenttodjvu"),
                                QStringLiteral("/bin/djvudecode")})
        QVERIFY2(QFileInfo(suite + file).isExecutable(), qPrintable(suite + file + " is missing"));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("djvudump")).isEmpty(), "djvudump is not on PATH");
    QVERIFY(QImageWriter::supportedImageFormats().contains("tiff"));
}

void TestEndToEnd::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    openWindow();
    w->ProgramFolder = suiteFolder();
}

void TestEndToEnd::cleanup()
{
    QCOMPARE(desk->unscripted, 0);
    QVERIFY2(desk->errors.isEmpty(), qPrintable(desk->errors.join('\n')));
    delete dir;
    dir = nullptr;
}

// The three pages chosen together and encoded "Вместе"; the document's path.
QString TestEndToEnd::encodeTogether()
{
    browse(makePages(folder(), pages));
    start();
    return folder() + QStringLiteral("p1.djvu");
}

void TestEndToEnd::combinedEncode()
{
    QVERIFY(ctl<CtlRadioButton>("RButt1")->Checked());
    const QString document = encodeTogether();

    const Dump dump = dumpDocument(document);
    QCOMPARE(dump.pageForms, 3);
    QCOMPARE(dump.sizes, (QList<QSize>{pageSize(0), pageSize(1), pageSize(2)}));

    const QStringList lines = log();
    QVERIFY2(problemLines(lines).isEmpty(), qPrintable(show(lines)));
    QCOMPARE(lines.count(QStringLiteral("Выполнено")), 1);
    QCOMPARE(lines.last(), QStringLiteral("Выполнено"));
    QVERIFY2(lines.contains(QStringLiteral("Обрабатывается файл- Flist.txt")), qPrintable(show(lines)));
    QCOMPARE(w->job.BinDir, suiteFolder() + QStringLiteral("/bin/"));

    // The counters followed the encoder to the last page; the gauge and its
    // labels were put away at the end.
    QCOMPARE(w->job.PagesTotal, 3);
    QCOMPARE(w->job.PagesDone, 3);
    QCOMPARE(ctl<CtlGauge>("Gauge1")->Progress(), 0);
    QVERIFY(ctl<CtlLabel>("Label14")->isHidden());
    QVERIFY(ctl<CtlLabel>("Label16")->isHidden());
    QCOMPARE(ctl<CtlLabel>("Label14")->Caption(), QStringLiteral("3"));
    QCOMPARE(ctl<CtlLabel>("Label16")->Caption(), QStringLiteral("3"));
    QVERIFY(idle());
}

void TestEndToEnd::separateEncodes()
{
    browse(makePages(folder(), pages));
    CtlRadioButton *separate = ctl<CtlRadioButton>("RButt2");
    QTest::mouseClick(separate, Qt::LeftButton, {}, QPoint(4, separate->height() / 2));
    QVERIFY(separate->Checked());
    QVERIFY(!ctl<CtlRadioButton>("RButt1")->Checked());
    start();

    for (int i = 0; i < pages.size(); ++i) {
        const QString document = folder() + QFileInfo(pages[i]).completeBaseName() + QStringLiteral(".djvu");
        const Dump dump = dumpDocument(document);
        QVERIFY2(dump.pageForms == 1, qPrintable(document));
        QCOMPARE(dump.sizes, QList<QSize>{pageSize(i)});
    }
    const QStringList lines = log();
    QVERIFY2(problemLines(lines).isEmpty(), qPrintable(show(lines)));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Обрабатывается файл- "))),
             (QStringList{"Обрабатывается файл- p1.tif", "Обрабатывается файл- p2.tif",
                          "Обрабатывается файл- p3.tif"}));
    QCOMPARE(lines.count(QStringLiteral("Выполнено")), 3);
    // Each file is a run of its own: the last counted only its one page.
    QCOMPARE(w->job.PagesTotal, 1);
    QCOMPARE(w->job.PagesDone, 1);
    QVERIFY(idle());
}

void TestEndToEnd::decodeCombined()
{
    const QString document = encodeTogether();
    QVERIFY(QFileInfo::exists(document));

    browse({document});
    QCOMPARE(w->job.WorkMode, WorkMode::Decode);
    QCOMPARE(ctl<CtlPageControl>("PageControl1")->ActivePageIndex(), 1);
    QCOMPARE(ctl<CtlComboBox>("extWFile")->Text(), QStringLiteral("tif"));

    // A folder of its own, made on the way.
    const QString out = folder() + QStringLiteral("страницы");
    desk->folderAnswers.enqueue(out);
    desk->yesNoAnswers.enqueue(true);
    QTest::mouseClick(ctl<CtlButton>("Button4"), Qt::LeftButton);
    QCOMPARE(desk->questions.size(), 1);
    QVERIFY(QFileInfo(out).isDir());
    start();

    const QStringList lines = log();
    QVERIFY2(problemLines(lines).isEmpty(), qPrintable(show(lines)));
    QCOMPARE(lines.last(), QStringLiteral("Выполнено"));
    const QStringList images = QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(images, (QStringList{"p1_0001.tif", "p1_0002.tif", "p1_0003.tif"}));
    for (int i = 0; i < images.size(); ++i) {
        QImageReader reader(out + QLatin1Char('/') + images[i]);
        QCOMPARE(reader.format(), QByteArray("tiff"));
        // Encoded at the profile's 300 dpi and decoded at the same: pixel for pixel.
        QCOMPARE(reader.read().size(), pageSize(i));
    }
    QVERIFY(idle());
}

void TestEndToEnd::unreadableInput()
{
    QFile garbage(folder() + QStringLiteral("x.tif"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is no image, only some text\n");
    garbage.close();

    browse({garbage.fileName()});
    start();

    const QStringList lines = log();
    const qsizetype pass = lines.indexOf(QStringLiteral("Обрабатывается файл- x.tif"));
    QVERIFY2(pass >= 0, qPrintable(show(lines)));
    const QStringList tail = lines.mid(pass + 1);
    QVERIFY2(tail.size() == 4, qPrintable(show(lines)));
    QVERIFY2(tail[0].startsWith(Tool::ErrorMarker), qPrintable(show(lines)));
    QVERIFY2(tail[1].startsWith(Tool::ParameterMarker + ' ') && tail[1].contains(QLatin1String("x.tif")),
             qPrintable(show(lines)));
    QCOMPARE(tail[2], QStringLiteral("Инструмент завершился с кодом 1"));
    QCOMPARE(tail[3], QStringLiteral("Выполнено"));
    // Nothing written, not even a half-made output under another name.
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"x.tif"});
    QVERIFY(idle());
}

void TestEndToEnd::awkwardNames_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("name");
    QTest::newRow("blank and Cyrillic") << "мои сканы" << "стр 1.tif";
    QTest::newRow("quotes and a dollar sign") << "it's $HOME" << "\"p\" 'q' $x.tif";
    QTest::newRow("percent signs") << "100%" << "скан %1 %2.tif";
}

// Each name reaches the encoder as one argument: the whole page is converted
// under its own name, and nothing else appears beside it.
void TestEndToEnd::awkwardNames()
{
    QFETCH(QString, subfolder);
    QFETCH(QString, name);
    const QString in = folder() + subfolder + QLatin1Char('/');
    QVERIFY(QDir().mkpath(in));
    const QStringList paths = makePages(in, {name});

    browse(paths);
    start();

    const QString stem = QFileInfo(name).completeBaseName();
    const Dump dump = dumpDocument(in + stem + QStringLiteral(".djvu"));
    QCOMPARE(dump.pageForms, 1);
    QCOMPARE(dump.sizes, QList<QSize>{pageSize(0)});
    QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{stem + QStringLiteral(".djvu"), name}));

    const QStringList lines = log();
    QVERIFY2(problemLines(lines).isEmpty(), qPrintable(show(lines)));
    QVERIFY2(lines.contains(QStringLiteral("Обрабатывается файл- ") + name), qPrintable(show(lines)));
    QCOMPARE(lines.last(), QStringLiteral("Выполнено"));
    // The log shows the name as the one operand it was.
    QVERIFY(w->job.CmdBuf.arguments().contains(name));
    const QStringList command = lines.filter(QRegularExpression(QStringLiteral("^documenttodjvu  --verbose ")));
    QVERIFY2(command.size() == 1 && command.first().contains(QLatin1Char('"') + name + QLatin1Char('"')),
             qPrintable(show(lines)));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
