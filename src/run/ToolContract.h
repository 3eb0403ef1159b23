#pragma once

#include "job/Paths.h"
#include "run/ToolMarkers.h"

#include <QString>
#include <QStringList>

// What the program relies on of the conversion tools. Each fact lives here only.
namespace Tool {

#ifdef Q_OS_WIN
inline const QString EncoderExe = QStringLiteral("documenttodjvu.exe "); // trailing blank kept
inline const QString DecoderExe = QStringLiteral("djvudecode.exe");
inline const QString MarkerFile = QStringLiteral("morvex.exe");
#else
inline const QString EncoderExe = QStringLiteral("documenttodjvu "); // trailing blank kept
inline const QString DecoderExe = QStringLiteral("djvudecode");
inline const QString MarkerFile = QStringLiteral("morvex");
#endif

// Encoder's standard output: page progress.
inline const QString FileTypeMarker = QStringLiteral("DjVuProcess.file_type");
inline const QString PageNumberMarker = QStringLiteral(" DocumentToDjVu.page_no");

// Both tools' standard error: the lines that reach the log.
inline const QString ErrorMarker = QString::fromLatin1(ToolMarker::Error);
inline const QString ParameterMarker = QString::fromLatin1(ToolMarker::Parameter);
inline const QString VendorNoise = QStringLiteral("Contact LizardTech for assistance");

// The error lines of one read that go to the log, in order. Each line meets
// two tests and may pass both: an error message line that also names a
// parameter is logged twice, as the tools' users have always seen it.
QStringList errorLogLines(const QStringList &lines);

// The name of a tool as a file: the encoder's name text carries a blank that
// the file system does not.
inline QString fileName(const QString &toolExe)
{
    return toolExe.trimmed();
}

// Where the system's search for a file by name looks for the marker, in order:
// the program's folder, the current folder, then each folder of PATH.
QStringList markerSearchFolders(const QString &programFolder, const QString &currentFolder,
                                const QString &pathVariable);

// The tools folder for the marker's full path: its folder, trimmed, then "bin/".
QString toolsFolderFor(const QString &markerPath, PathStyle style = NativeStyle);

} // namespace Tool
