// A stopped run leaves the disk and the process list as it found them: its
// helpers end, its partial output and its temporary folder go, the older output
// stays as it was. What a killed run left is removed by the next run, and
// nothing that merely looks like it.

#include "toolharness.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class TstToolsStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stopWhileHelperRuns_data();
    void stopWhileHelperRuns();
    void killedRunsLeftoversGoNextRun_data();
    void killedRunsLeftoversGoNextRun();

private:
    QTemporaryDir m_dir;
};

namespace {

struct ProcessState {
    QString name;
    pid_t parent = 0;
    pid_t group = 0;
    char state = 0;
};

std::optional<ProcessState> stateOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = f.readAll();
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (open < 0 || close < 0 || fields.size() < 3)
        return std::nullopt;
    return ProcessState{QString::fromUtf8(line.mid(open + 1, close - open - 1)), pid_t(fields[1].toInt()),
                        pid_t(fields[2].toInt()), fields[0].at(0)};
}

// The living processes of the process group that tool `group` leads: by number,
// never by name. Its dead orphans, handed to this process (their subreaper), are
// reaped; the tool itself is its QProcess's to reap.
QMap<pid_t, QString> livingIn(pid_t group)
{
    QMap<pid_t, QString> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        const auto s = number ? stateOf(pid) : std::nullopt;
        if (!s || s->group != group)
            continue;
        if (s->state != 'Z')
            found.insert(pid, s->name);
        else if (pid != group && s->parent == ::getpid())
            ::waitpid(pid, nullptr, WNOHANG);
    }
    return found;
}

// A tool started as the front-end starts it, in a process group of its own, its
// temporary folder `tmp`. Its standard output is a pipe of the test's, so that
// the reader can go away.
struct StartedTool {
    QProcess process;
    int output[2] = {-1, -1};

    StartedTool(const QString &tool, const QStringList &args, const QString &workDir, const QString &tmp)
    {
        if (::pipe2(output, O_CLOEXEC) != 0)
            return;
        const int writeEnd = output[1];
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp);
        process.setProgram(toolPath(tool));
        process.setArguments(args);
        process.setWorkingDirectory(workDir);
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([writeEnd] {
            ::setpgid(0, 0);
            ::dup2(writeEnd, STDOUT_FILENO);
        });
        process.start();
        process.waitForStarted(-1);
        ::close(output[1]);
    }
    // A failed check leaves nothing running.
    ~StartedTool()
    {
        if (process.state() == QProcess::Running) {
            ::kill(-pid(), SIGKILL);
            process.waitForFinished(-1);
        }
        closeOutput();
    }
    void closeOutput()
    {
        if (output[0] >= 0)
            ::close(output[0]);
        output[0] = -1;
    }
    pid_t pid() const { return pid_t(process.processId()); }

    // Waits until a helper named `helper` runs in the tool's group; false when the
    // tool ends first.
    bool helperRuns(const QString &helper)
    {
        for (;;) {
            if (process.state() != QProcess::Running)
                return false;
            const QMap<pid_t, QString> living = livingIn(pid());
            for (auto it = living.begin(); it != living.end(); ++it)
                if (it.key() != pid() && it.value() == helper)
                    return true;
            QThread::msleep(20);
        }
    }
};

QImage noise(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.bytesPerLine() / 4);
    if (format == QImage::Format_Mono)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return image;
}

QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool touch(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// The tools' runs, each with its older output: pages that keep cjb2, c44 and
// djvups busy long enough to be caught at work.
struct Run {
    QString tool;
    QStringList args;
    QString output; // in the work folder
    QString helper;
};

Run runOf(const QString &kind)
{
    if (kind == QLatin1String("c44"))
        return {"documenttodjvu", {"--verbose", "--profile=photo", "photo.ppm", "book.djvu"}, "book.djvu", "c44"};
    if (kind == QLatin1String("cjb2"))
        return {"documenttodjvu", {"--lossless", "--jb2-format=bitonal", "ink.pbm", "book.djvu"}, "book.djvu", "cjb2"};
    return {"djvudecode", {"--output-format=ps", "big.djvu", "out"}, "out/big.ps", "djvups"};
}

// A folder with the run's inputs and its older output.
bool prepare(const QString &from, const QString &to)
{
    bool ok = QDir().mkpath(to + "/out");
    for (const char *name : {"photo.ppm", "ink.pbm", "big.djvu", "book.djvu"})
        ok = ok && QFile::copy(from + "/" + name, to + "/" + name);
    return ok && QFile::copy(from + "/big.ps", to + "/out/big.ps");
}

} // namespace

void TstToolsStop::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The tool's helpers that outlive it come to this process, to be seen and reaped.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    QVERIFY(noise(2400, 2400, QImage::Format_RGB32).save(m_dir.filePath("photo.ppm")));
    QVERIFY(noise(2400, 2400, QImage::Format_Mono).save(m_dir.filePath("ink.pbm")));
    ToolRun r = runTool("documenttodjvu", {"--profile=photo", "photo.ppm", "big.djvu"}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = runTool("documenttodjvu", {"--profile=photo", "ink.pbm", "book.djvu"}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = runTool("djvudecode", {"--output-format=ps", "book.djvu", "."}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(QFile::rename(m_dir.filePath("book.ps"), m_dir.filePath("big.ps")));
}

void TstToolsStop::stopWhileHelperRuns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("signo");
    QTest::addColumn<bool>("wholeGroup"); // as the front-end sends it; else to the tool alone
    // SIGPIPE is not sent: the reader of the progress goes away, as a front-end that dies does.
    QTest::newRow("encoder, SIGTERM while c44 codes") << "c44" << SIGTERM << true;
    QTest::newRow("encoder, SIGINT while cjb2 codes") << "cjb2" << SIGINT << true;
    QTest::newRow("encoder, SIGTERM to the tool alone while cjb2 codes") << "cjb2" << SIGTERM << false;
    QTest::newRow("encoder, SIGHUP to the tool alone while c44 codes") << "c44" << SIGHUP << false;
    QTest::newRow("encoder, its reader gone while c44 codes") << "c44" << SIGPIPE << false;
    QTest::newRow("decoder, SIGTERM while djvups writes") << "djvups" << SIGTERM << true;
}

void TstToolsStop::stopWhileHelperRuns()
{
    QFETCH(QString, kind);
    QFETCH(int, signo);
    QFETCH(bool, wholeGroup);
    const Run run = runOf(kind);
    QTemporaryDir here, tmp;
    QVERIFY(prepare(m_dir.path(), here.path()));
    const QByteArray older = contentsOf(here.filePath(run.output));
    const QStringList before = entries(QFileInfo(here.filePath(run.output)).path());

    StartedTool tool(run.tool, run.args, here.path(), tmp.path());
    QVERIFY2(tool.helperRuns(run.helper), qPrintable(tool.process.readAllStandardError()));
    const pid_t group = tool.pid();
    if (signo == SIGPIPE)
        tool.closeOutput();
    else
        QCOMPARE(::kill(wholeGroup ? -group : group, signo), 0);
    QVERIFY(tool.process.waitForFinished(120000));

    // Ended as the signal ends a program, having said nothing of a failure.
    QCOMPARE(tool.process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(tool.process.exitCode(), signo);
    QCOMPARE(QString::fromUtf8(tool.process.readAllStandardError()), QString());
    QCOMPARE(livingIn(group), (QMap<pid_t, QString>{}));
    QCOMPARE(entries(QFileInfo(here.filePath(run.output)).path()), before);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    QVERIFY(contentsOf(here.filePath(run.output)) == older);
}

void TstToolsStop::killedRunsLeftoversGoNextRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("encoder") << "c44";
    QTest::newRow("decoder") << "djvups";
}

// SIGKILL leaves the partial output and the temporary folder. The next run for
// that output removes them, and leaves what only resembles them: another
// output's partial file, other forms of the names, a live process's files, and
// files whose owner, out of this process's sight, still holds their lock.
void TstToolsStop::killedRunsLeftoversGoNextRun()
{
    QFETCH(QString, kind);
    const Run run = runOf(kind);
    QTemporaryDir here, tmp;
    QVERIFY(prepare(m_dir.path(), here.path()));
    const QString folder = QFileInfo(here.filePath(run.output)).path();
    const QString name = QFileInfo(run.output).fileName();
    const bool encoding = run.tool == QLatin1String("documenttodjvu");

    StartedTool tool(run.tool, run.args, here.path(), tmp.path());
    QVERIFY(tool.helperRuns(run.helper));
    const pid_t dead = tool.pid();
    QCOMPARE(::kill(-dead, SIGKILL), 0);
    QVERIFY(tool.process.waitForFinished(120000));
    // The helpers die of the same SIGKILL, in their own time.
    QTRY_COMPARE_WITH_TIMEOUT(livingIn(dead), (QMap<pid_t, QString>{}), 60000);

    const QRegularExpression partialForm(QStringLiteral("^\\.%1\\.%2-[0-9a-f]{8}\\.part$")
                                             .arg(QRegularExpression::escape(name)).arg(dead));
    const QStringList left = entries(folder).filter(partialForm);
    QCOMPARE(left.size(), 1);
    const QStringList leftFolders = QDir(tmp.path()).entryList(
        {QStringLiteral("documenttodjvu-%1-??????").arg(dead)}, QDir::Dirs | QDir::Hidden);
    QCOMPARE(leftFolders.size(), encoding ? 1 : 0);

    const QString live = QString::number(::getpid()), gone = QString::number(dead);
    const QStringList decoys = {
        folder + "/." + name + "." + live + "-0123abcd.part",
        folder + "/.other.djvu." + gone + "-0123abcd.part",
        folder + "/." + name + "." + gone + "-0123abcd.part.keep",
        folder + "/." + name + "." + gone + "-0123abcd.partial",
        folder + "/" + name + "." + gone + "-0123abcd.part",
        folder + "/." + name + "." + gone + "-01234567.part", // locked below
        tmp.filePath("documenttodjvu-" + gone + "-AbCdE"),
        tmp.filePath("documenttodjvu-" + gone + "-AbCdEf.keep"),
        tmp.filePath("djvudecode-" + gone + "-AbCdEf"),
    };
    for (const QString &decoy : decoys)
        QVERIFY(touch(decoy));
    const QStringList decoyFolders = {
        tmp.filePath("documenttodjvu-" + live + "-LiVeOk"),
        tmp.filePath("documenttodjvu-" + gone + "-LoCkEd"), // locked below
    };
    for (const QString &decoy : decoyFolders)
        QVERIFY(QDir().mkpath(decoy + "/p00001"));
    QVERIFY(touch(tmp.filePath("documenttodjvu-" + gone + "-NoTdIr"))); // a file, not a folder
    const int lockedFile = ::open(QFile::encodeName(decoys[5]).constData(), O_RDONLY | O_CLOEXEC);
    const int lockedFolder = ::open(QFile::encodeName(decoyFolders[1]).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(::flock(lockedFile, LOCK_EX) == 0 && ::flock(lockedFolder, LOCK_EX) == 0);
    // A second leftover of the dead run: its owner's number is all it has.
    const QString alsoLeft = folder + "/." + name + "." + gone + "-89abcdef.part";
    QVERIFY(touch(alsoLeft));

    const QStringList again = encoding ? QStringList{"--profile=photo", "--", "--page.pgm", "book.djvu"} : run.args;
    QImage page(40, 30, QImage::Format_Grayscale8);
    page.fill(200);
    QVERIFY(page.save(here.filePath("--page.pgm")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    const ToolRun r = runTool(run.tool, again, here.path(), env);
    ::close(lockedFile);
    ::close(lockedFolder);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    for (const QString &gonePath : QStringList{folder + "/" + left.first(), alsoLeft})
        QVERIFY2(!QFileInfo::exists(gonePath), qPrintable(gonePath));
    if (encoding)
        QVERIFY(!QFileInfo::exists(tmp.filePath(leftFolders.first())));
    for (const QString &decoy : decoys + decoyFolders)
        QVERIFY2(QFileInfo::exists(decoy), qPrintable(decoy));
    QVERIFY(QFileInfo::exists(tmp.filePath("documenttodjvu-" + gone + "-NoTdIr")));
    QVERIFY(QFileInfo::exists(decoyFolders[0] + "/p00001"));
}

QTEST_GUILESS_MAIN(TstToolsStop)
#include "tst_tools_stop.moc"
