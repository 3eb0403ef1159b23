#include "workfiles.h"
#include "stop.h"
#include "suite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

namespace {

// The longest name a file system takes, in bytes, and what a partial name adds to
// its target's: two dots, a process number of up to seven digits, "-", eight hex
// digits, ".part".
constexpr qsizetype kNameMax = 255;
constexpr qsizetype kPartialExtra = 23;

// A name the file system takes must not fail for its longer partial name.
QString partialStem(const QString &targetName)
{
    return QFile::encodeName(targetName).size() + kPartialExtra <= kNameMax ? targetName : QStringLiteral("morvex");
}

const QRegularExpression &partialForm()
{
    static const QRegularExpression form(QStringLiteral("^\\.(.+)\\.(\\d{1,9})-[0-9a-f]{8}\\.part$"));
    return form;
}

std::optional<QByteArray> readProcFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(fd);
    return text;
}

// When process `pid` started, in seconds since the epoch.
std::optional<qint64> startedAt(pid_t pid)
{
    const auto stat = readProcFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat").constData());
    const auto system = readProcFile("/proc/stat");
    if (!stat || !system)
        return std::nullopt;
    // Fields after the command name, which may hold blanks and parentheses; the
    // start time, in clock ticks after boot, is the 22nd field of the line.
    const QList<QByteArray> fields = stat->mid(stat->lastIndexOf(')') + 2).split(' ');
    const qsizetype btime = system->indexOf("\nbtime ");
    if (fields.size() < 20 || btime < 0)
        return std::nullopt;
    bool ok1 = false, ok2 = false;
    const qint64 ticks = fields[19].toLongLong(&ok1);
    const qint64 boot = system->mid(btime + 7, system->indexOf('\n', btime + 7) - btime - 7).toLongLong(&ok2);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok1 || !ok2 || perSecond <= 0)
        return std::nullopt;
    return boot + ticks / perSecond;
}

// Whether `pid` may be the process that last changed a file: it lives, and was
// started before that change. A number taken again after a reboot or by a later
// process is not the owner.
bool mayBeOwner(pid_t pid, const struct stat &st)
{
    if (pid == ::getpid())
        return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    const auto started = startedAt(pid);
    return !started || *started <= qint64(st.st_ctime) + 2;
}

// Removes `path` when it is this user's, of the kind the run makes, its owner is
// gone and nobody holds its lock: an owner out of this process's sight (another
// container sharing the folder) still does.
void removeIfDead(const QString &path, pid_t pid, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || st.st_uid != ::geteuid()
        || !(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) || mayBeOwner(pid, st))
        return;
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return;
    struct stat held;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_dev == st.st_dev
        && held.st_ino == st.st_ino)
        removeTree(name.constData());
    ::close(fd);
}

QString temporaryRoot()
{
    return QDir(QDir::tempPath()).absolutePath();
}

} // namespace

QString partialPathFor(const QString &target)
{
    const QFileInfo info(target);
    const QString stem = partialStem(info.fileName());
    for (;;) {
        const QString name = QStringLiteral(".%1.%2-%3.part")
                                 .arg(stem)
                                 .arg(::getpid())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString path = info.dir().filePath(name);
        if (!QFileInfo::exists(path))
            return path;
    }
}

std::optional<QString> claimPartial(const QString &partial)
{
    const QByteArray path = QFile::encodeName(partial);
    NoStopHere whole;
    if (stopRequested())
        return systemReason(ECANCELED);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return systemReason(errno);
    // A file system without locks still has the process number to go by.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (!ownOnDisk(path, fd, false)) {
        ::unlink(path.constData());
        ::close(fd);
        return systemReason(ECANCELED);
    }
    return std::nullopt;
}

bool commitPartial(const QString &partial, const QString &target)
{
    const QByteArray path = QFile::encodeName(partial);
    NoStopHere whole;
    if (stopRequested()) {
        errno = ECANCELED;
        return false;
    }
    if (std::rename(path.constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    disown(path);
    return true;
}

void dropPartial(const QString &partial)
{
    const QByteArray path = QFile::encodeName(partial);
    NoStopHere whole;
    ::unlink(path.constData());
    disown(path);
}

TemporaryFolder::TemporaryFolder(const QString &prefix)
{
    QByteArray name = QFile::encodeName(QStringLiteral("%1/%2-%3-XXXXXX").arg(temporaryRoot(), prefix).arg(::getpid()));
    NoStopHere whole;
    if (stopRequested()) {
        m_error = systemReason(ECANCELED);
        return;
    }
    if (!::mkdtemp(name.data())) {
        m_error = systemReason(errno);
        return;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
    if (!ownOnDisk(name, fd, true)) {
        ::rmdir(name.constData());
        if (fd >= 0)
            ::close(fd);
        m_error = systemReason(ECANCELED);
        return;
    }
    m_path = QFile::decodeName(name);
}

TemporaryFolder::~TemporaryFolder()
{
    if (m_path.isEmpty())
        return;
    // Still known to a stop while it goes: a stop halfway removes the rest.
    const QByteArray name = QFile::encodeName(m_path);
    removeTree(name.constData());
    NoStopHere whole;
    disown(name);
}

QString TemporaryFolder::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

void removeDeadPartials(const QString &folder, const QStringList &targets)
{
    QSet<QString> stems;
    for (const QString &target : targets)
        stems.insert(partialStem(target));
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const auto m = partialForm().match(name);
        if (m.hasMatch() && stems.contains(m.captured(1)))
            removeIfDead(dir.filePath(name), pid_t(m.captured(2).toLongLong()), false);
    }
}

void removeDeadTemporaryFolders(const QString &prefix)
{
    const QRegularExpression form(QLatin1Char('^') + QRegularExpression::escape(prefix)
                                  + QStringLiteral("-(\\d{1,9})-[A-Za-z0-9]{6}$"));
    const QDir dir(temporaryRoot());
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const auto m = form.match(name);
        if (m.hasMatch())
            removeIfDead(dir.filePath(name), pid_t(m.captured(1).toLongLong()), true);
    }
}

} // namespace morvex
