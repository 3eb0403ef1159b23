#include "selection/Selection.h"

#include "app/AppError.h"
#include "job/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Selection {

int filterIndexFor(const QList<bool> &selected, int current)
{
    for (qsizetype i = 0; i < selected.size(); ++i)
        if (selected.at(i))
            return int(i) + 1;
    return current;
}

int workModeFor(const QString &inName)
{
    return ExtensionPart(inName) == OutputExtension ? DecodeMode : EncodeMode;
}

QString outputNameFor(const QString &inName)
{
    return ReplaceExtension(inName, OutputExtension);
}

QByteArray fileListBytes(const QStringList &files)
{
    QByteArray bytes;
    for (const QString &file : files)
        bytes += QFile::encodeName(NamePart(file)) + "\r\n";
    return bytes;
}

void writeFileList(const QString &folder, const QStringList &files)
{
    const QString path = folder + FileListName;
    // A reader (the encoder of a run still going) sees the old list or the
    // new one, never half of it.
    QSaveFile file(path);
    const QByteArray bytes = fileListBytes(files);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString shownFolder = QFileInfo(path).absolutePath();
        throw AppError(QStringLiteral("Не удалось записать %1 в папку «%2»: %3")
                           .arg(FileListName, shownFolder, file.errorString()));
    }
}

bool folderExists(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

QString folderChooserStart(const QString &outDir)
{
    return folderExists(outDir) ? outDir : QDir::currentPath();
}

QString createFolderQuestion(const QString &folder)
{
    return QStringLiteral("Папки «%1» нет. Создать её?").arg(folder);
}

bool createFolder(const QString &folder)
{
    return !folder.isEmpty() && QDir().mkpath(folder);
}

} // namespace Selection
