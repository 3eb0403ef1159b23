#pragma once

#include "run/ToolMarkers.h"

// A temporary stand-in tool suite: `morvex` at the top, the tools in bin/.
// Every tool made here first records how it was started (its path, working
// folder, standard input and each argument) in calls.txt, then runs the
// script body the test gives it, which finds the markers of the error lines
// in $ERROR_MARKER and $PARAMETER_MARKER.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

class FakeSuite
{
public:
    FakeSuite()
    {
        if (!QDir(root()).mkdir(QStringLiteral("bin")))
            qFatal("cannot make the fake suite's bin folder");
        writeExecutable(root() + QStringLiteral("/morvex"), QStringLiteral("#!/bin/sh\n"));
    }

    QString root() const { return m_dir.path(); }
    QString bin() const { return root() + QStringLiteral("/bin/"); }
    QString file(const QString &name) const { return root() + QLatin1Char('/') + name; }

    // Makes bin/<name> with the recording preamble and `body`.
    QString tool(const QString &name, const QString &body) const
    {
        const QString path = bin() + name;
        writeExecutable(path, QStringLiteral("#!/bin/sh\n"
                                             "{ echo \"tool=$0\"; echo \"cwd=$(pwd)\";"
                                             " echo \"stdin=$(readlink /proc/$$/fd/0)\";"
                                             " for a in \"$@\"; do echo \"arg=$a\"; done; echo end;"
                                             " } >> '%1'\n"
                                             "ERROR_MARKER='%2'; PARAMETER_MARKER='%3'\n")
                                  .arg(file(QStringLiteral("calls.txt")), QLatin1String(ToolMarker::Error),
                                       QLatin1String(ToolMarker::Parameter))
                              + body + QLatin1Char('\n'));
        return path;
    }

    // What the tools recorded, one entry a line.
    QStringList calls() const
    {
        QFile f(file(QStringLiteral("calls.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // A suite that cannot be laid out makes every later check meaningless: stop.
    static void writeExecutable(const QString &path, const QString &text)
    {
        QFile f(path);
        const QByteArray bytes = text.toUtf8();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()
            || !f.flush() || !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            qFatal("cannot write the fake tool %s: %s", qPrintable(path), qPrintable(f.errorString()));
    }

    static QString readText(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

private:
    QTemporaryDir m_dir;
};

// The lines a fake tool writes with "$ERROR_MARKER <rest>" and "$PARAMETER_MARKER <rest>".
inline QString errorLine(const QString &rest)
{
    return QLatin1String(ToolMarker::Error) + QLatin1Char(' ') + rest;
}
inline QString parameterLine(const QString &rest)
{
    return QLatin1String(ToolMarker::Parameter) + QLatin1Char(' ') + rest;
}

// A process that is no longer running: gone, or a zombie that only waits for
// a parent that is not us (an orphan handed to init).
inline bool notRunning(pid_t pid)
{
    if (::kill(pid, 0) == -1 && errno == ESRCH)
        return true;
    const QString stat = FakeSuite::readText(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(QLatin1Char(')'));
    return close > 0 && stat.mid(close + 2, 1) == QStringLiteral("Z");
}

// Our own child is reaped: no process of that id is left at all.
inline bool reaped(pid_t pid)
{
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// The processes of a group that are still running; a zombie left for a parent
// that is not us does not run. Looked up by group, never by name: the same
// tools may be running for someone else.
inline QList<pid_t> runningInGroup(pid_t group)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QString stat = FakeSuite::readText(QStringLiteral("/proc/%1/stat").arg(pid));
        const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != QLatin1String("Z"))
            found << pid;
    }
    return found;
}
