#pragma once

#include <QByteArray>
#include <QList>
#include <QSaveFile>
#include <QString>
#include <QStringList>

// Choosing the input and the output: fixed texts and the pure rules behind
// the browse buttons, the name boxes and the file list.
namespace Selection {

// Shown in the input name box after a cancelled browse. It is a prompt, not a
// file: whoever starts a tool treats it as no input.
inline const QString NoInputPrompt = QStringLiteral("имя файла ?");

inline const QString FileListLogLine = QStringLiteral("Flist.txt: ");
inline const QString InputFileLog = QStringLiteral("Входной файл: ");
inline const QString InputFolderLog = QStringLiteral("Входная папка: ");
inline const QString OutputFolderLog = QStringLiteral("Выходная папка: ");
inline const QString OutputExtension = QStringLiteral(".djvu");
inline const QString FileListName = QStringLiteral("Flist.txt");

inline constexpr int EncodeMode = 1;
inline constexpr int DecodeMode = 2;

// The open dialog's filter index for the input-type buttons, in order: the
// number (from 1) of the first selected one; `current` when none is.
int filterIndexFor(const QList<bool> &selected, int current);

// Decoding only for the exact, case-sensitive extension ".djvu".
int workModeFor(const QString &inName);

// The output name of an input name: its extension replaced by ".djvu".
QString outputNameFor(const QString &inName);

// One line of the file list: the file's name part, in the file system's
// encoding, ended by CR LF; no byte-order mark anywhere.
QByteArray fileListLine(const QString &file);

// Writes "Flist.txt" into a folder (a folder text ending in its separator, or
// empty for the current folder), line by line, and puts it in place only on
// commit: a reader (the encoder of a run still going) sees the old list or the
// new one, never half of it. Each step throws AppError naming the folder.
class FileListWriter
{
public:
    explicit FileListWriter(const QString &folder);
    void writeLine(const QString &file);
    void commit();

private:
    [[noreturn]] void fail();

    QString m_path;
    QSaveFile m_file;
};

// Why a combined start is refused after the file list could not be written
// into `folder`.
QString unwrittenListRefusal(const QString &folder);

// Files handed to the program (its arguments, a drop) sorted the way the
// input browse can take them: one folder at a time, and only files.
struct HandedFiles
{
    QStringList taken;   // full paths in the first file's folder, in the order given
    int leftOut = 0;     // files of other folders
    QString refusal;     // why nothing is taken; empty when the files can be
};
HandedFiles sortHandedFiles(const QStringList &paths);

// The log line for files of other folders that were left out.
QString leftOutLog(int count);

// Where the folder chooser starts: the output folder when it exists,
// otherwise the current folder.
QString folderChooserStart(const QString &outDir);

// True when `folder` names an existing folder.
bool folderExists(const QString &folder);

// The question asked before a missing output folder is created.
QString createFolderQuestion(const QString &folder);

// Creates `folder` with its missing parents; false when it cannot be created.
bool createFolder(const QString &folder);

} // namespace Selection
