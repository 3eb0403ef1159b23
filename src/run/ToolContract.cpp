/*
 * Derives the marker file's search folders, filters the tools' error output down to the lines that
 * get logged, and builds the tools folder from the marker's path.
 */
#include "run/ToolContract.h"

namespace Tool {

QStringList markerSearchFolders(const QString &programFolder, const QString &currentFolder,
                                const QString &pathVariable)
{
    QStringList folders{programFolder, currentFolder};
    // Empty entries are kept, so an empty PATH adds one empty folder name after the current
    // folder.
    folders += pathVariable.split(ListSeparator());
    return folders;
}

QStringList errorLogLines(const QStringList &lines)
{
    QStringList logged;
    for (const QString &line : lines) {
        if (line.contains(ErrorMarker))
            logged.append(line);
        // The noise check applies only here: a line that matches ErrorMarker and also carries
        // VendorNoise is still logged by the test above.
        if (line.contains(ParameterMarker) && !line.contains(VendorNoise))
            logged.append(line);
    }
    return logged;
}

QString toolsFolderFor(const QString &markerPath, PathStyle style)
{
    return FolderPartTrimmed(markerPath, style) + Separator(style) + QStringLiteral("bin")
           + Separator(style);
}

} // namespace Tool
