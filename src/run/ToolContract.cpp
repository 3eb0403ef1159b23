#include "run/ToolContract.h"

namespace Tool {

QStringList markerSearchFolders(const QString &programFolder, const QString &currentFolder,
                                const QString &pathVariable)
{
    QStringList folders{programFolder, currentFolder};
    folders += pathVariable.split(ListSeparator());
    return folders;
}

QString toolsFolderFor(const QString &markerPath, PathStyle style)
{
    return FolderPartTrimmed(markerPath, style) + Separator(style) + QStringLiteral("bin")
           + Separator(style);
}

} // namespace Tool
