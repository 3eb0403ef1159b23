#pragma once
// The files a run writes besides its results: each output under a partial name
// beside it until it is whole, and a temporary folder. Each carries the number of
// the process that made it and stays locked while that process lives, so that a
// later run can tell what a killed run left behind (SIGKILL, a power cut) from a
// live run's files, and removes only that. A stop removes them itself (stop.h).

#include <QString>
#include <QStringList>

#include <optional>

namespace morvex {

// A fresh name beside `target` for writing it complete-or-not-at-all:
// ".NAME.PID-RANDOM.part", hidden.
QString partialPathFor(const QString &target);
// Creates the empty partial file, locked and known to a stop, so a folder that
// cannot take the output says so before any work; the system's reason when it cannot.
std::optional<QString> claimPartial(const QString &partial);
// Atomically replaces `target` with `partial` (POSIX rename); errno says why not.
bool commitPartial(const QString &partial, const QString &target);
// Removes a partial file that will not be committed.
void dropPartial(const QString &partial);

// A folder of its own in the system's temporary folder, "PREFIX-PID-XXXXXX",
// removed with all in it when it goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const QString &prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const;
    // The system's reason when it could not be made.
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};

// Removes from `folder` the partial files that killed runs left for any of the
// file names `targets`. Another user's files, live runs' files and names of any
// other form stay.
void removeDeadPartials(const QString &folder, const QStringList &targets);
// The same for temporary folders made with `prefix`.
void removeDeadTemporaryFolders(const QString &prefix);

} // namespace morvex
