#pragma once

// A folder that this process cannot write into, whoever runs the tests. For a
// user that is a folder without write permission. Root writes there anyway, so
// for root the folder is put behind a read-only bind mount, in a mount
// namespace of this test's own thread (the thread that starts the tools, whose
// children inherit it). Root without the right to mount gets nothing: made()
// is false, and the test must fall back on a folder that cannot exist.

#include "PrivateMounts.h"

#include <QFile>
#include <QString>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

class UnwritableFolder
{
public:
    // `path`: an existing folder, its contents already in place.
    explicit UnwritableFolder(const QString &path) : m_path(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            m_made = ::chmod(m_path.constData(), 0555) == 0;
            m_reason = EACCES;
            return;
        }
        m_mounted = privateMounts()
                    && ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0;
        if (m_mounted && ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
            m_made = true;
        m_reason = EROFS;
    }
    ~UnwritableFolder()
    {
        if (::geteuid() != 0)
            ::chmod(m_path.constData(), 0755);
        else if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;

    bool made() const { return m_made; }
    // What the system says to a write there.
    QString reason() const { return QString::fromLocal8Bit(std::strerror(m_reason)); }

private:
    QByteArray m_path;
    bool m_made = false;
    bool m_mounted = false;
    int m_reason = 0;
};
