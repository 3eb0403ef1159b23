// "Пуск" and "Выход" on the window with a fake tool suite: the log of whole
// clicks, backups, failures, the tools-folder search and the exit.
#include "FakeSuite.h"

#include "fakes/UnwritableFolder.h"
#include "fakes/WindowFixture.h"
#include "job/Paths.h"
#include "selection/Selection.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The encoder says which input it got, and writes its output (the last
// argument) as the real one would.
const char *encoderBody = R"sh(
for a; do last=$a; done
echo "$ERROR_MARKER for $(basename "$last")" >&2
echo "$PARAMETER_MARKER noise. Contact LizardTech for assistance" >&2
echo made > "$last"
)sh";

// A window (not shown) on a fake suite, with an input folder of its own.
struct Rig : WindowFixture
{
    // The fake tool suite. Its root becomes the window's ProgramFolder. Its calls() returns the
    // recorded tool runs as "tool=", "cwd=", "stdin=", "arg=" and "end" lines, which the tests
    // filter.
    FakeSuite suite;
    // The input folder, kept with a trailing slash so that file names can be appended directly.
    // chopped(1) gives the bare folder, which is the form the recorded "cwd=" line uses.
    QString in;

    Rig()
    {
        openWindow(false);
        // Pointing ProgramFolder at the suite root lets the tools-folder search find the suite
        // without touching PATH or the current folder.
        w->ProgramFolder = suite.root();
        in = suite.file(QStringLiteral("in")) + QLatin1Char('/');
        QDir().mkpath(in);
    }
    ~Rig() { closeWindow(); } // before the suite's folder goes

    void pick(const QStringList &names)
    {
        QStringList paths;
        for (const QString &n : names) {
            QFile f(in + n);
            QVERIFY(f.open(QIODevice::WriteOnly));
            paths << in + n;
        }
        // The file list is queued as the fake dialog's answer before the click that opens the
        // dialog reads it. Each file is created empty first, so the paths exist.
        desk->confirmFiles(paths);
        QTest::mouseClick(ctl<CtlButton>("Button1"), Qt::LeftButton);
    }
    // Each click helper sends a real mouse click. start() returns only after the whole run has
    // ended, because the tests read the log right after it and still fire timers during it. Timers
    // set up before the click therefore run while the tool is working.
    void start() { QTest::mouseClick(ctl<CtlButton>("Button2"), Qt::LeftButton); }
    void exit() { QTest::mouseClick(ctl<CtlButton>("Button3"), Qt::LeftButton); }
    // RButt2 switches to one pass per file. CheckBox1 makes the window open the finished output
    // through the fake desk, which records the result in desk->opened.
    void separate() { ctl<CtlRadioButton>("RButt2")->SetChecked(true); }
    void openOutput() { ctl<CtlCheckBox>("CheckBox1")->SetChecked(true); }
};

// Compares a log with expected lines; an expected line that begins with "~"
// is a pattern for the rest.
void compareLog(const QStringList &got, const QStringList &expected)
{
    // The failure text is the whole received log, one indented line per row, so a mismatch shows
    // everything that was logged.
    const auto show = [&] { return qPrintable(got.join(QStringLiteral("\n   | "))); };
    // Sizes are checked first, so the loop below never indexes past the end of expected.
    QVERIFY2(got.size() == expected.size(), show());
    for (qsizetype i = 0; i < got.size(); ++i) {
        const QString &e = expected[i];
        // A "~" line is wrapped as ^(?:rest)$, so the pattern must cover the whole line. For
        // example, "~.*" accepts any line, even an empty one. Every other line must match exactly.
        const bool ok = e.startsWith(QLatin1Char('~'))
                            ? QRegularExpression(QStringLiteral("^(?:") + e.mid(1) + QStringLiteral(")$"))
                                  .match(got[i]).hasMatch()
                            : got[i] == e;
        // The message names the index of the first bad line and the expected text, then the whole
        // log.
        QVERIFY2(ok, qPrintable(QStringLiteral("line %1: expected «%2»\n   | %3").arg(i).arg(e, got.join("\n   | "))));
    }
}

QString readFile(const QString &path)
{
    // This is a short local name for FakeSuite::readText, used for outputs, backups and marker
    // files.
    return FakeSuite::readText(path);
}

// The current folder and PATH for the life of one search, then back.
struct SearchPlace
{
    // Default member initialisers run before the constructor body, so the old folder and PATH are
    // captured before they are changed.
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldPath = qgetenv("PATH");
    SearchPlace(const QString &cwd, const QString &path)
    {
        QDir::setCurrent(cwd);
        qputenv("PATH", QFile::encodeName(path));
    }
    // Restoring both in the destructor also happens when a QVERIFY inside the enclosing block
    // returns early. The tests scope a SearchPlace around one start() for this reason.
    ~SearchPlace()
    {
        QDir::setCurrent(oldCwd);
        qputenv("PATH", oldPath);
    }
};

} // namespace

// QTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TestDriver : public QObject
{
    Q_OBJECT

private slots:
    void encodeClickLog_data();
    void encodeClickLog();
    void decodePass();
    void failures_data();
    void failures();
    void refusedStart_data();
    void refusedStart();
    void noToolsFolderThenFound();
    void relativePathEntry_data();
    void relativePathEntry();
    void vanishedToolsFolder_data();
    void vanishedToolsFolder();
    void unwrittenListRefusesCombinedStart();
    void failedShellOpenIsLogged();
    void backup_data();
    void backup();
    void backupRefused_data();
    void backupRefused();
    void dashNamedFiles_data();
    void dashNamedFiles();
    void exitDeletesListAndCloses();
    void exitDuringRun_data();
    void exitDuringRun();
    void secondStartRefusedDuringRun();
    void errorOfAHandlerDuringRunEndsOnlyThatHandler();
};

void TestDriver::encodeClickLog_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("separate");
    // A combined run logs the list file as its input. A separate run logs each picked file.
    QTest::addColumn<QStringList>("passes");   // the input name each pass logs
    QTest::addColumn<QStringList>("outputs");  // the output each pass writes

    QTest::newRow("one file") << QStringList{"a.tif"} << false << QStringList{"a.tif"}
                              << QStringList{"a.djvu"};
    // Three files together make one pass. That pass logs Flist.txt and writes a single a.djvu,
    // named after the first file.
    QTest::newRow("three files together")
        << QStringList{"a.tif", "b.tif", "c.tif"} << false << QStringList{"Flist.txt"}
        << QStringList{"a.djvu"};
    QTest::newRow("three files separately")
        << QStringList{"a.tif", "b.tif", "c.tif"} << true << QStringList{"a.tif", "b.tif", "c.tif"}
        << QStringList{"a.djvu", "b.djvu", "c.djvu"};
}

void TestDriver::encodeClickLog()
{
    QFETCH(QStringList, files);
    QFETCH(bool, separate);
    QFETCH(QStringList, passes);
    QFETCH(QStringList, outputs);

    // Each row builds its own Rig, so every row gets a fresh window, suite and input folder.
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(encoderBody));
    rig.pick(files);
    if (separate)
        rig.separate();
    // Lines logged by the browse are skipped, so only what the start click adds is compared.
    const int browsed = rig.log().size();
    rig.start();

    const QString bin = rig.suite.bin();
    // BinDir carries a trailing separator. The recorded tool path is simply BinDir followed by the
    // tool's name.
    QCOMPARE(rig.w->job.BinDir, bin);
    QStringList expected;
    for (qsizetype i = 0; i < passes.size(); ++i) {
        // rig.in already ends in a slash, so this path holds two slashes in a row. It is escaped
        // because it goes into a "~" pattern.
        const QString out = QRegularExpression::escape(rig.in + QLatin1Char('/') + outputs[i]);
        // Each pass adds ten lines, and the second of them accepts any profile text. Three
        // separate files therefore expect thirty lines.
        expected << QStringLiteral("Профиль для кодирования: ") << QStringLiteral("~.*")
                 << QStringLiteral("Выходной файл: ") + outputs[i] << QStringLiteral("documenttodjvu ")
                 << bin << QStringLiteral("Старт")
                 // the encoder's name ends in a blank and its command begins with one
                 << QStringLiteral("~documenttodjvu  --verbose .* ") + out
                 << QStringLiteral("Обрабатывается файл- ") + passes[i]
                 << errorLine(QStringLiteral("for ") + outputs[i])
                 << QStringLiteral("Выполнено");
    }
    compareLog(rig.log().mid(browsed), expected);

    // Each pass ran the encoder from the tools folder in the input folder,
    // with the command the log showed.
    const QStringList calls = rig.suite.calls();
    QCOMPARE(calls.filter(QStringLiteral("tool=")), QStringList(passes.size(), "tool=" + bin + "documenttodjvu"));
    // The tool runs in the input folder, which is recorded without its trailing slash.
    QCOMPARE(calls.filter(QStringLiteral("cwd=")), QStringList(passes.size(), "cwd=" + rig.in.chopped(1)));
    QCOMPARE(calls.filter(QStringLiteral("stdin=")), QStringList(passes.size(), QStringLiteral("stdin=/dev/null")));
    QStringList lastArgs;
    // The counts above guarantee a "stdin=/dev/null" line exists. The "arg=" lines after the last
    // one belong to the final pass, and they must equal the job's last built command.
    for (const QString &c : calls.mid(calls.lastIndexOf(QStringLiteral("stdin=/dev/null")) + 1))
        if (c.startsWith(QLatin1String("arg=")))
            lastArgs << c.mid(4);
    QCOMPARE(lastArgs, rig.w->job.CmdBuf.arguments());
    for (const QString &o : outputs)
        QCOMPARE(readFile(rig.in + o), QStringLiteral("made\n"));
    // CheckBox1 was left unchecked, so nothing is opened, and no error dialog appears.
    QVERIFY(rig.desk->opened.isEmpty());
    QVERIFY(rig.desk->errors.isEmpty());
    QVERIFY(rig.idle());
}

void TestDriver::decodePass()
{
    Rig rig;
    // The decoder only reports a parameter line. It writes no file, so the input folder is the
    // only thing left to check.
    rig.suite.tool(QStringLiteral("djvudecode"), QStringLiteral("echo \"$PARAMETER_MARKER page 1\" >&2"));
    rig.pick({QStringLiteral("x.djvu")});
    rig.openOutput();
    const int browsed = rig.log().size();
    rig.start();

    const QStringList log = rig.log().mid(browsed);
    // Comparison begins at the tools-folder line. Unlike the encoder's log line, "djvudecode" is
    // followed directly by the command text, which starts with a blank, so there is only one blank
    // between them.
    compareLog(log.mid(log.indexOf(rig.suite.bin())),
               {rig.suite.bin(), QStringLiteral("Старт"), QStringLiteral("djvudecode") + rig.w->job.CmdBuf.text(),
                QStringLiteral("Обрабатывается файл- x.djvu"), parameterLine(QStringLiteral("page 1")),
                QStringLiteral("Выполнено")});
    QVERIFY(rig.w->job.CmdBuf.text().startsWith(QLatin1String(" --verbose ")));
    // No backup in decode mode; the shell opens the output folder.
    QCOMPARE(QDir(rig.in).entryList(QDir::Files), QStringList{"x.djvu"});
    // With CheckBox1 checked, decode mode opens the job's output folder rather than a file.
    QCOMPARE(rig.desk->opened, QStringList{rig.w->job.OutDir});
    QVERIFY(rig.idle());
}

void TestDriver::failures_data()
{
    // Plain bodies go through suite.tool and are recorded. "#!" bodies and "raw:" bodies (with the
    // prefix stripped) are written as the whole executable, so they leave no record and print
    // nothing.
    QTest::addColumn<QString>("body");   // "#!…" or "raw:…": the whole tool, with no recording
    QTest::addColumn<QString>("failure"); // empty: none; "~…": a pattern; %1: the tools folder

    // The failure text comes from the system's strerror in the current locale, escaped so that it
    // can sit inside a "~" pattern.
    const auto system = [](int error) { return QRegularExpression::escape(QString::fromLocal8Bit(std::strerror(error))); };
    QTest::newRow("success opens the output") << "echo \"$PARAMETER_MARKER fine\" >&2" << QString();
    QTest::newRow("exit code") << "echo \"$PARAMETER_MARKER fine\" >&2; exit 3"
                               << "Инструмент завершился с кодом 3";
    QTest::newRow("killed by a signal") << "echo \"$PARAMETER_MARKER fine\" >&2; kill -SEGV $$"
                                        << "~Инструмент аварийно завершён: сигнал 11 \\(SIGSEGV, .+\\)";
    QTest::newRow("killed outright") << "echo \"$PARAMETER_MARKER fine\" >&2; kill -KILL $$"
                                     << "~Инструмент аварийно завершён: сигнал 9 \\(SIGKILL, .+\\)";
    // The exec call reports ENOENT when the interpreter after "#!" does not exist. It reports
    // ENOEXEC for a file without a recognised format, such as plain words.
    QTest::newRow("cannot start: interpreter missing")
        << "#!/nonexistent/interpreter" << "~Инструмент не запущен: %1documenttodjvu: " + system(ENOENT);
    QTest::newRow("cannot start: not a program")
        << "raw:plain words" << "~Инструмент не запущен: %1documenttodjvu: " + system(ENOEXEC);
}

void TestDriver::failures()
{
    QFETCH(QString, body);
    QFETCH(QString, failure);

    Rig rig;
    // Only recorded scripts run far enough to print the "fine" parameter line that the tail
    // expects.
    const bool starts = !body.startsWith(QLatin1String("#!")) && !body.startsWith(QLatin1String("raw:"));
    if (starts)
        rig.suite.tool(QStringLiteral("documenttodjvu"), body);
    else
        FakeSuite::writeExecutable(rig.suite.bin() + QStringLiteral("documenttodjvu"),
                                   (body.startsWith(QLatin1String("raw:")) ? body.mid(4) : body) + '\n');
    rig.pick({QStringLiteral("a.tif")});
    rig.openOutput();
    rig.start();

    QStringList tail{QStringLiteral("Обрабатывается файл- a.tif")};
    if (starts)
        tail << parameterLine(QStringLiteral("fine"));
    // The tools folder is escaped only when it is substituted into a pattern. A plain expected
    // line takes it verbatim.
    const QString bin = failure.startsWith(QLatin1Char('~')) ? QRegularExpression::escape(rig.suite.bin()) : rig.suite.bin();
    if (!failure.isEmpty())
        tail << (failure.contains(QLatin1String("%1")) ? failure.arg(bin) : failure);
    tail << QStringLiteral("Выполнено");
    // Only the last lines are compared. For the exit-code row these are four lines: the file line,
    // the parameter line, the exit message and "Выполнено".
    compareLog(rig.log().mid(rig.log().size() - tail.size()), tail);
    // The output is opened only when the tool succeeded. Every failure row leaves desk->opened
    // empty.
    QCOMPARE(rig.desk->opened,
             failure.isEmpty() ? QStringList{rig.in + QStringLiteral("/a.djvu")} : QStringList{});
    QVERIFY(rig.desk->errors.isEmpty());
    QVERIFY(rig.idle());
}

void TestDriver::refusedStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("typed name, no browse") << "typed";
    QTest::newRow("cancelled browse") << "cancelled";
    QTest::newRow("empty name") << "empty";
}

void TestDriver::refusedStart()
{
    QFETCH(QString, how);
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral("exit 0"));
    // Text typed into NameOpen without a browse does not count as a selection. The cancelled row
    // clicks browse but the fake dialog returns nothing.
    if (how == QLatin1String("typed")) {
        rig.ctl<CtlEdit>("NameOpen")->SetText(QStringLiteral("a.tif"));
    } else if (how == QLatin1String("cancelled")) {
        rig.desk->cancelFiles();
        QTest::mouseClick(rig.ctl<CtlButton>("Button1"), Qt::LeftButton);
    }
    const QStringList before = rig.log();
    rig.start();
    // The refusal appears as a message box. It adds no log line and starts no tool.
    QCOMPARE(rig.desk->messages, QStringList{"Не выбран входной файл"});
    QCOMPARE(rig.log(), before);
    QVERIFY(rig.suite.calls().isEmpty());
    // The tools folder was searched all the same.
    QCOMPARE(rig.w->job.BinDir, rig.suite.bin());
    QVERIFY(rig.idle());
}

// No morvex anywhere: the click stops before its pass with an error that says
// where it looked; the next click searches again.
void TestDriver::noToolsFolderThenFound()
{
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral("exit 0"));
    // This empty folder stands in for ProgramFolder and the current folder, and its "nowhere"
    // child is the only PATH entry. That child never exists.
    QTemporaryDir empty;
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldPath = qgetenv("PATH");
    rig.w->ProgramFolder = empty.path();
    QDir::setCurrent(empty.path());
    qputenv("PATH", QFile::encodeName(empty.path() + QStringLiteral("/nowhere")));
    rig.pick({QStringLiteral("a.tif")});
    const QStringList browsed = rig.log();
    // Current folder and PATH are restored right after the click, because start() returns only
    // when the click has ended.
    rig.start();
    QDir::setCurrent(oldCwd);
    qputenv("PATH", oldPath);

    QCOMPARE(rig.desk->errors.size(), 1);
    const QString error = rig.desk->errors.first();
    // The error must name the marker, the folders it searched, the word PATH and the PATH entry it
    // tried.
    for (const QString &part : {QStringLiteral("morvex"), empty.path(), QStringLiteral("PATH"),
                                empty.path() + QStringLiteral("/nowhere")})
        QVERIFY2(error.contains(part), qPrintable(error));
    // Refused before the pass: not even its log lines.
    QCOMPARE(rig.log(), browsed);
    // A failed search leaves BinDir empty. The next click must search again rather than reuse
    // anything.
    QVERIFY(rig.w->job.BinDir.isEmpty());
    QVERIFY(rig.suite.calls().isEmpty());
    QVERIFY(rig.idle());

    // With ProgramFolder back on the suite, the same window finds the suite and completes a pass.
    // The error count stays at one, so this click raised no new error.
    rig.w->ProgramFolder = rig.suite.root();
    rig.start();
    QCOMPARE(rig.w->job.BinDir, rig.suite.bin());
    QCOMPARE(rig.log().last(), QStringLiteral("Выполнено"));
    QCOMPARE(rig.desk->errors.size(), 1);
}

void TestDriver::relativePathEntry_data()
{
    // Each entry is resolved from the suite's parent folder, which SearchPlace makes current. For
    // example, "%1/../%1" leaves the suite's folder and comes back into it.
    QTest::addColumn<QString>("entry"); // %1: the suite's folder, seen from its parent
    QTest::newRow("bare name") << "%1";
    QTest::newRow("dot slash") << "./%1";
    QTest::newRow("through dot-dot") << "%1/../%1";
    // The leading colon makes an empty first PATH entry, so the suite's folder is found only in
    // the second entry.
    QTest::newRow("after an empty entry") << ":%1";
}

// A PATH entry relative to the current folder finds the suite; the tool must
// then run from there, not from the same relative path inside the input
// folder, where the tool runs and where a planted copy waits.
void TestDriver::relativePathEntry()
{
    QFETCH(QString, entry);
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral("exit 0"));
    const QString name = NamePart(rig.suite.root());
    // The planted copy has the same relative name inside the input folder. It has its own marker
    // and a tool that leaves "planted ran" behind if it ever runs.
    const QString planted = rig.in + name;
    QVERIFY(QDir().mkpath(planted + QStringLiteral("/bin")));
    FakeSuite::writeExecutable(planted + QStringLiteral("/morvex"), QStringLiteral("#!/bin/sh\n"));
    FakeSuite::writeExecutable(planted + QStringLiteral("/bin/documenttodjvu"),
                               QStringLiteral("#!/bin/sh\ntouch '%1planted ran'\n").arg(rig.in));
    QTemporaryDir empty;
    // An empty ProgramFolder leaves the relative PATH entry as the only way to find the suite.
    rig.w->ProgramFolder = empty.path();
    rig.pick({QStringLiteral("a.tif")});
    {
        const SearchPlace place(FolderPart(rig.suite.root()), entry.arg(name));
        rig.start();
    }

    // BinDir holds the suite's absolute bin folder, not the relative entry, so the tool stays
    // found after the working folder changes.
    QCOMPARE(rig.w->job.BinDir, rig.suite.bin());
    QVERIFY(rig.log().contains(rig.suite.bin()));
    QCOMPARE(rig.suite.calls().filter(QStringLiteral("tool=")),
             QStringList{"tool=" + rig.suite.bin() + "documenttodjvu"});
    QVERIFY(!QFileInfo::exists(rig.in + QStringLiteral("planted ran")));
    QVERIFY(rig.desk->errors.isEmpty());
}

void TestDriver::vanishedToolsFolder_data()
{
    QTest::addColumn<QString>("gone");
    // Errors are matched as substrings of the single error the desk records.
    QTest::addColumn<QString>("error"); // empty: a second suite is found and runs
    const QString missing = QStringLiteral("Папка инструментов не найдена");
    const QString noTool = QStringLiteral("нет программы documenttodjvu");
    QTest::newRow("whole suite removed") << "suite" << missing;
    QTest::newRow("tool removed, marker kept") << "tool" << noTool;
    QTest::newRow("tool no longer executable") << "mode" << noTool;
    QTest::newRow("suite removed, another on PATH") << "moved" << QString();
}

// Between two starts the kept tools folder goes: the second start searches
// again and, finding nothing to run, refuses before any backup or log line.
void TestDriver::vanishedToolsFolder()
{
    QFETCH(QString, gone);
    QFETCH(QString, error);
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(encoderBody));
    const QString out = rig.in + QStringLiteral("a.djvu"), bak = out + QStringLiteral(".bak");
    // After the first start, the older output has moved over the older backup and the encoder has
    // written a new output.
    for (const auto &[path, text] : {std::pair{out, "older output\n"}, std::pair{bak, "oldest\n"}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    rig.pick({QStringLiteral("a.tif")});
    rig.start();
    QCOMPARE(readFile(out), QStringLiteral("made\n"));
    QCOMPARE(readFile(bak), QStringLiteral("older output\n"));

    const QString tool = rig.suite.bin() + QStringLiteral("documenttodjvu");
    if (gone == QLatin1String("tool"))
        QVERIFY(QFile::remove(tool));
    else if (gone == QLatin1String("mode"))
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner));
    else
        QVERIFY(QDir(rig.suite.bin()).removeRecursively() && QFile::remove(rig.suite.file("morvex")));
    FakeSuite other;
    other.tool(QStringLiteral("documenttodjvu"), QLatin1String(encoderBody));
    QTemporaryDir empty;
    // Only the "suite" row hides the root from ProgramFolder. The other rows keep the old root,
    // which no longer holds a runnable tool, or no longer holds a marker.
    rig.w->ProgramFolder = gone == QLatin1String("suite") ? empty.path() : rig.suite.root();
    const QStringList before = rig.log();
    {
        // PATH reaches the second suite only in the "moved" row. Otherwise it names the empty
        // folder.
        const SearchPlace place(empty.path(), gone == QLatin1String("moved") ? other.root() : empty.path());
        rig.start();
    }

    QVERIFY(rig.idle());
    // The original suite still has only its first call.
    QCOMPARE(rig.suite.calls().filter(QStringLiteral("tool=")).size(), 1);
    if (error.isEmpty()) {
        QVERIFY(rig.desk->errors.isEmpty());
        QCOMPARE(rig.w->job.BinDir, other.bin());
        QCOMPARE(other.calls().filter(QStringLiteral("tool=")), QStringList{"tool=" + other.bin() + "documenttodjvu"});
        // The second run's backup step moved the first run's output aside.
        QCOMPARE(readFile(bak), QStringLiteral("made\n"));
        return;
    }
    QCOMPARE(rig.desk->errors.size(), 1);
    QVERIFY2(rig.desk->errors.constFirst().contains(error), qPrintable(rig.desk->errors.constFirst()));
    // A refused start logs nothing and leaves the output and backup as the first run left them.
    QCOMPARE(rig.log(), before);
    QCOMPARE(readFile(out), QStringLiteral("made\n"));
    QCOMPARE(readFile(bak), QStringLiteral("older output\n"));
    QVERIFY(other.calls().isEmpty());
}

// The input folder cannot take the file list: a combined start would run on a
// list that is not there, so it is refused; one by one needs no list.
void TestDriver::unwrittenListRefusesCombinedStart()
{
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(encoderBody));
    QTemporaryDir out;
    // This answer is consumed by the Button4 click, which sets the output folder for the run.
    rig.desk->folderAnswers.enqueue(out.path());
    QTest::mouseClick(rig.ctl<CtlButton>("Button4"), Qt::LeftButton);
    // A name with a blank checks that each argument reaches the tool whole.
    const QStringList inputs{rig.in + QStringLiteral("a.tif"), rig.in + QStringLiteral("b c.tif")};
    for (const QString &path : inputs) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const UnwritableFolder readOnly(rig.in);
    if (!readOnly.made()) // root that may not mount: a folder stands where the list would go
        QVERIFY(QDir(rig.in).mkdir(QStringLiteral("Flist.txt")));
    rig.desk->confirmFiles(inputs);
    // Browsing already fails to write the list and reports an error naming Flist.txt.
    QTest::mouseClick(rig.ctl<CtlButton>("Button1"), Qt::LeftButton);
    QCOMPARE(rig.desk->errors.size(), 1);
    QVERIFY2(rig.desk->errors.constFirst().contains(QStringLiteral("Flist.txt")), qPrintable(rig.desk->errors.constFirst()));

    const QStringList browsed = rig.log();
    rig.start();
    // The combined start is refused with the message that Selection builds for this input folder.
    QCOMPARE(rig.desk->messages, QStringList{Selection::unwrittenListRefusal(rig.in)});
    QCOMPARE(rig.log(), browsed);
    QVERIFY(rig.suite.calls().isEmpty());
    QVERIFY(rig.idle());

    rig.separate();
    rig.start();
    QCOMPARE(rig.log().filter(QStringLiteral("Выполнено")).size(), 2);
    QStringList args;
    // Options starting with "--" are dropped. What remains is each pass's input name, given
    // relative to the input folder it runs in, followed by its output in the chosen folder.
    for (const QString &c : rig.suite.calls())
        if (c.startsWith(QLatin1String("arg=")) && !c.startsWith(QLatin1String("arg=--")))
            args << c.mid(4);
    QCOMPARE(args, (QStringList{"a.tif", out.path() + "/a.djvu", "b c.tif", out.path() + "/b c.djvu"}));
    QCOMPARE(readFile(out.filePath(QStringLiteral("b c.djvu"))), QStringLiteral("made\n"));
    // Separate mode raises neither a new message nor a new error.
    QCOMPARE(rig.desk->messages.size(), 1);
    QCOMPARE(rig.desk->errors.size(), 1);
}

void TestDriver::failedShellOpenIsLogged()
{
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral("exit 0"));
    rig.pick({QStringLiteral("a.tif")});
    rig.openOutput();
    // When opening fails with a reason, the log line ends with that reason after a colon. An empty
    // reason gives the line without the colon part.
    rig.desk->openFailure = QStringLiteral("нет программы для файлов этого типа");
    rig.start();
    compareLog(rig.log().mid(rig.log().size() - 2),
               {"Не удалось открыть «" + rig.in + "/a.djvu»: нет программы для файлов этого типа",
                QStringLiteral("Выполнено")});
    rig.desk->openFailure = QString();
    rig.start();
    compareLog(rig.log().mid(rig.log().size() - 2),
               {"Не удалось открыть «" + rig.in + "/a.djvu»", QStringLiteral("Выполнено")});
}

void TestDriver::backup_data()
{
    QTest::addColumn<bool>("output");
    QTest::addColumn<bool>("olderBackup");
    QTest::newRow("output and an older backup") << true << true;
    QTest::newRow("output, no backup yet") << true << false;
    QTest::newRow("no output, older backup stays") << false << true;
    QTest::newRow("neither") << false << false;
}

void TestDriver::backup()
{
    // output seeds an older a.djvu and olderBackup seeds an older a.djvu.bak, giving four
    // combinations.
    QFETCH(bool, output);
    QFETCH(bool, olderBackup);
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(encoderBody));
    const QString out = rig.in + QStringLiteral("a.djvu"), bak = out + QStringLiteral(".bak");
    const auto write = [](const QString &path, const char *text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    if (output)
        write(out, "older output\n");
    if (olderBackup)
        write(bak, "oldest\n");
    rig.pick({QStringLiteral("a.tif")});
    rig.start();

    QCOMPARE(readFile(out), QStringLiteral("made\n"));
    // The backup exists after the run if either file existed before. The older output replaces any
    // older backup, while an older backup with no output stays as it was.
    QCOMPARE(QFileInfo::exists(bak), output || olderBackup);
    if (output)
        QCOMPARE(readFile(bak), QStringLiteral("older output\n"));
    else if (olderBackup)
        QCOMPARE(readFile(bak), QStringLiteral("oldest\n"));
}

void TestDriver::backupRefused_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<QStringList>("converted"); // the files the encoder still ran for

    QTest::newRow("one file") << QStringList{"a.tif"} << false << QStringList{};
    QTest::newRow("separately: the next files still go")
        << QStringList{"a.tif", "b.tif", "c.tif"} << true << QStringList{"b.tif", "c.tif"};
    QTest::newRow("together: the whole document waits")
        << QStringList{"a.tif", "b.tif"} << false << QStringList{};
}

// The older output cannot be moved aside (a non-empty folder holds the
// backup's name): nothing is overwritten, the tool does not run for it, and
// the log says why in the system's words.
void TestDriver::backupRefused()
{
    QFETCH(QStringList, files);
    QFETCH(bool, separate);
    QFETCH(QStringList, converted);

    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(encoderBody));
    const QString out = rig.in + QStringLiteral("a.djvu"), bak = out + QStringLiteral(".bak");
    {
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("older output\n");
    }
    // A non-empty folder under the backup's name makes the rename fail. Renaming a file onto a
    // directory fails with EISDIR.
    QVERIFY(QDir().mkpath(bak + QStringLiteral("/kept")));
    rig.pick(files);
    if (separate)
        rig.separate();
    const int browsed = rig.log().size();
    rig.start();

    const QString why = QString::fromLocal8Bit(std::strerror(EISDIR));
    const QString refusal = QStringLiteral("Старый выходной файл «%1» не переименован в «%2»: %3; преобразование пропущено")
                                .arg(rig.in + QStringLiteral("/a.djvu"), rig.in + QStringLiteral("/a.djvu.bak"), why);
    const QStringList log = rig.log().mid(browsed);
    // The refusal is the first line that the start adds, and it appears exactly once.
    QCOMPARE(log.value(0), refusal);
    QCOMPARE(log.count(refusal), 1);
    QCOMPARE(readFile(out), QStringLiteral("older output\n"));
    QVERIFY(QFileInfo::exists(bak + QStringLiteral("/kept")));
    // The encoder's ".tif" arguments show which inputs still ran. A combined pass is skipped whole
    // because its single output is a.djvu.
    QStringList ran;
    for (const QString &c : rig.suite.calls())
        if (c.startsWith(QLatin1String("arg=")) && c.endsWith(QLatin1String(".tif")))
            ran << c.mid(4);
    QCOMPARE(ran, converted);
    // Every skipped pass also lacks its "Старт" and "Выполнено" lines.
    QCOMPARE(log.count(QStringLiteral("Старт")), converted.size());
    QCOMPARE(log.count(QStringLiteral("Выполнено")), converted.size());
    QVERIFY(rig.desk->errors.isEmpty());
    QVERIFY(rig.desk->messages.isEmpty());
    QVERIFY(rig.idle());
}

void TestDriver::dashNamedFiles_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<QStringList>("operands"); // each pass's input operand, as the tool got it

    // An input whose name begins with a dash reaches the tool as "./" plus the name. "c.tif" is
    // passed as it is.
    QTest::newRow("page") << QStringList{"--draft.tif"} << false << QStringList{"./--draft.tif"};
    QTest::newRow("pages one by one") << QStringList{"--a.tif", "-b.tif", "c.tif"} << true
                                      << QStringList{"./--a.tif", "./-b.tif", "c.tif"};
    QTest::newRow("document") << QStringList{"--book.djvu"} << false << QStringList{"./--book.djvu"};
}

// A name that begins with a dash reaches the tool as a name, and the log shows
// the command as it ran.
void TestDriver::dashNamedFiles()
{
    QFETCH(QStringList, files);
    QFETCH(bool, separate);
    QFETCH(QStringList, operands);

    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QLatin1String(encoderBody));
    rig.suite.tool(QStringLiteral("djvudecode"), QStringLiteral("exit 0"));
    rig.pick(files);
    if (separate)
        rig.separate();
    rig.start();

    QStringList got, commands;
    const QStringList calls = rig.suite.calls();
    // For each run, the arguments are the "arg=" lines between its "stdin=" line and its "end"
    // line. The input operand is the second to last, because the output comes last.
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i] == QLatin1String("stdin=/dev/null")) {
            QStringList args;
            for (qsizetype j = i + 1; j < calls.size() && calls[j] != QLatin1String("end"); ++j)
                args << calls[j].mid(4);
            got << args.value(args.size() - 2);
        }
    QCOMPARE(got, operands);
    const QStringList log = rig.log();
    for (qsizetype i = 0; i < operands.size(); ++i) {
        const bool decode = files[i].endsWith(QLatin1String(".djvu"));
        // In decode mode the output is the input folder itself. In encode mode it is the input
        // file's name with a .djvu extension, placed inside that folder.
        const QString output = decode ? rig.in : rig.in + QLatin1Char('/') + ReplaceExtension(files[i], QStringLiteral(".djvu"));
        // The encoder's name ends in a blank and " --verbose " begins with one, so the encoder's
        // command contains two blanks in a row.
        const QString command = (decode ? QStringLiteral("djvudecode") : QStringLiteral("documenttodjvu ")) + QStringLiteral(" --verbose ");
        QVERIFY2(log.filter(command).value(i).endsWith(QLatin1Char(' ') + operands[i] + QLatin1Char(' ') + output),
                 qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(log.contains(QStringLiteral("Обрабатывается файл- ") + files[i]));
        if (!decode)
            QCOMPARE(readFile(output), QStringLiteral("made\n"));
    }
    QCOMPARE(log.count(QStringLiteral("Выполнено")), operands.size());
    // Every failure line in the failure rows contains "Инструмент", so its absence means no pass
    // failed.
    QVERIFY(log.filter(QStringLiteral("Инструмент")).isEmpty());
}

void TestDriver::exitDeletesListAndCloses()
{
    Rig rig;
    rig.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.w.data()));
    rig.pick({QStringLiteral("a.tif"), QStringLiteral("b.tif")});
    // Picking two files in combined mode writes Flist.txt into the input folder.
    QVERIFY(QFileInfo::exists(rig.in + QStringLiteral("Flist.txt")));
    rig.exit();
    QVERIFY(!QFileInfo::exists(rig.in + QStringLiteral("Flist.txt")));
    QVERIFY(!rig.w->isVisible());
    // Exit removed only the list and left the picked inputs in place.
    QCOMPARE(QDir(rig.in).entryList(QDir::Files), (QStringList{"a.tif", "b.tif"}));
}

void TestDriver::exitDuringRun_data()
{
    QTest::addColumn<bool>("exitButton"); // "Выход", otherwise the title bar's close
    QTest::addColumn<bool>("separate");
    QTest::newRow("Выход, combined encode") << true << false;
    QTest::newRow("Выход, separate encodes") << true << true;
    QTest::newRow("closed, combined encode") << false << false;
    QTest::newRow("closed, separate encodes") << false << true;
}

// The window closes while the first tool runs: that tool is asked to stop
// and cleans up (it still finds its file list), no later pass runs, nothing
// of the tool's group is left, and "Выход" removes the list once the click
// has ended.
void TestDriver::exitDuringRun()
{
    QFETCH(bool, exitButton);
    QFETCH(bool, separate);
    Rig rig;
    // The TERM trap notes whether Flist.txt is still present, then exits. Sleeping in the
    // background and waiting lets the shell run the trap as soon as the signal comes. The
    // parameter line carries the shell's pid.
    rig.suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
trap '[ -f Flist.txt ] && echo list there >> stopped.txt; echo stopped >> stopped.txt; exit 0' TERM
sleep 10 &
echo "$PARAMETER_MARKER $$" >&2
wait $!
)"));
    rig.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.w.data()));
    rig.pick({QStringLiteral("a.tif"), QStringLiteral("b.tif"), QStringLiteral("c.tif")});
    if (separate)
        rig.separate();
    const QString list = rig.in + QStringLiteral("Flist.txt");
    // The pid printed by the tool is used as its process group, so a later check can look for
    // leftover processes in that group.
    pid_t group = 0;
    QTimer watch;
    // Polling every 5 ms while start() runs, the timer waits for the tool's first parameter line.
    // It takes the pid from that line's last word, stops itself, then exits or closes the window.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QStringList started = rig.log().filter(parameterLine(QString()));
        if (started.isEmpty())
            return;
        group = started.first().section(QLatin1Char(' '), -1).toInt();
        watch.stop();
        if (exitButton)
            rig.exit();
        else
            rig.w->close();
    });
    watch.start(5);
    rig.start();

    QVERIFY(group > 0);
    // The check waits until nothing runs in the group, including the background sleep.
    QTRY_COMPARE(runningInGroup(group), QList<pid_t>{});
    // The trap ran while the list still existed, so closing the window does not remove the list
    // before stopping the tool.
    QCOMPARE(readFile(rig.in + QStringLiteral("stopped.txt")), QStringLiteral("list there\nstopped\n"));
    const QStringList log = rig.log();
    QCOMPARE(log.count(QStringLiteral("Старт")), 1);
    QCOMPARE(rig.suite.calls().filter(QStringLiteral("tool=")).size(), 1);
    compareLog(log.mid(log.size() - 2), {QStringLiteral("Инструмент остановлен"), QStringLiteral("Выполнено")});
    // Only "Выход" deletes the list. A title-bar close leaves it behind.
    QCOMPARE(QFileInfo::exists(list), !exitButton);
    QVERIFY(!rig.w->isVisible());
    QVERIFY(rig.desk->opened.isEmpty());
    QVERIFY(rig.idle());
}

void TestDriver::secondStartRefusedDuringRun()
{
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral("sleep 0.3"));
    rig.pick({QStringLiteral("a.tif")});
    bool offDuringRun = false;
    // Halfway through the 0.3 s tool, Button2 and Button1 are disabled while CheckBox1 stays
    // usable. The second click then lands on a disabled button, so only one pass starts.
    QTimer::singleShot(100, rig.w.data(), [&] {
        offDuringRun = !rig.ctl<CtlButton>("Button2")->isEnabled()
                       && !rig.ctl<CtlButton>("Button1")->isEnabled()
                       && rig.ctl<CtlCheckBox>("CheckBox1")->isEnabled();
        rig.start();
    });
    rig.start();
    QVERIFY(offDuringRun);
    QCOMPARE(rig.log().filter(QStringLiteral("Старт")).size(), 1);
    QCOMPARE(rig.suite.calls().filter(QStringLiteral("tool=")).size(), 1);
    QVERIFY(rig.idle());
}

void TestDriver::errorOfAHandlerDuringRunEndsOnlyThatHandler()
{
    Rig rig;
    rig.suite.tool(QStringLiteral("documenttodjvu"), QStringLiteral(R"(
sleep 0.4
echo "$PARAMETER_MARKER the end" >&2
)"));
    rig.pick({QStringLiteral("a.tif")});
    // An output folder that cannot be made: the output "Обзор" fails.
    QFile plain(rig.in + QStringLiteral("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    rig.desk->folderAnswers.enqueue(rig.in + QStringLiteral("plain/out"));
    rig.desk->yesNoAnswers.enqueue(true);
    // Button4 is clicked 100 ms into the 0.4 s tool, while start() is still running. The click
    // consumes the queued folder answer and the queued yes answer.
    QTimer::singleShot(100, rig.w.data(), [&] {
        QTest::mouseClick(rig.ctl<CtlButton>("Button4"), Qt::LeftButton);
    });
    rig.start();

    // The failed browse gives exactly one error, and the running pass goes on unaffected.
    QCOMPARE(rig.desk->errors.size(), 1);
    // The tool ran to its end and the pass closed as usual.
    compareLog(rig.log().mid(rig.log().size() - 2),
               {parameterLine(QStringLiteral("the end")), QStringLiteral("Выполнено")});
    QVERIFY(rig.idle());
    // The window's boundary depth is back to zero once both handlers have returned.
    QCOMPARE(rig.w->boundary.depth(), 0);
}

// This creates the application object and runs every test slot in order.
QTEST_MAIN(TestDriver)
#include "tst_driver.moc"
