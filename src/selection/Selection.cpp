/*
 * Holds the pure rules behind choosing input and output, plus the writer of the file list.
 * FileListWriter streams lines into a QSaveFile and throws AppError on the first failed step, so
 * the old list is replaced only after a full commit. sortHandedFiles checks every handed path and
 * keeps the files of the first accepted file's folder, counting the rest as left out.
 */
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
    // The first selected button wins, counted from 1: {false, true, true} gives 2; an empty or
    // all-false list keeps `current`.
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

QByteArray fileListLine(const QString &file)
{
    return QFile::encodeName(NamePart(file)) + "\r\n";
}

// The path is plain concatenation, so `folder` must already end in its separator or be empty.
FileListWriter::FileListWriter(const QString &folder)
    : m_path(folder + FileListName), m_file(m_path)
{
    if (!m_file.open(QIODevice::WriteOnly))
        fail();
}

void FileListWriter::writeLine(const QString &file)
{
    const QByteArray line = fileListLine(file);
    if (m_file.write(line) != line.size())
        fail();
}

void FileListWriter::commit()
{
    if (!m_file.commit())
        fail();
}

// The error text is taken before cancelling; cancelling keeps a later commit from putting a
// partial list in place of the old one.
void FileListWriter::fail()
{
    const QString error = m_file.errorString();
    m_file.cancelWriting();
    throw AppError(QStringLiteral("Не удалось записать %1 в папку «%2»: %3")
                       .arg(FileListName, QFileInfo(m_path).absolutePath(), error));
}

QString unwrittenListRefusal(const QString &folder)
{
    return QStringLiteral("Список файлов не записан: папка «%1» недоступна для записи. "
                          "Выберите «Раздельно» или другую папку.")
        .arg(QDir::cleanPath(folder));
}

// A missing path or a non-file refuses the whole set, even after earlier paths were taken. For
// a/x, b/y, a/z the result is taken a/x, a/z and leftOut 1.
HandedFiles sortHandedFiles(const QStringList &paths)
{
    const auto refuse = [](const QString &why) {
        HandedFiles none;
        none.refusal = why;
        return none;
    };
    HandedFiles sorted;
    QString folder;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            return refuse(QStringLiteral("Нет файла «%1»").arg(path));
        if (!info.isFile())
            return refuse(QStringLiteral("«%1» — не файл").arg(path));
        // The dialog hands back full paths; so must everyone else.
        const QString full = QDir::toNativeSeparators(info.absoluteFilePath());
        // The folder is fixed by the first file accepted, while taken is still empty.
        if (sorted.taken.isEmpty())
            folder = FolderPart(full);
        if (FolderPart(full) == folder)
            sorted.taken << full;
        else
            ++sorted.leftOut;
    }
    return sorted;
}

QString leftOutLog(int count)
{
    return QStringLiteral("Из других папок не взято файлов: %1").arg(count);
}

bool folderExists(const QString &folder)
{
    // An empty text is refused before it reaches QFileInfo.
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
    // mkpath also returns true for a folder that already exists.
    return !folder.isEmpty() && QDir().mkpath(folder);
}

} // namespace Selection
