/*
 * Splits and joins path text, and finds files. Most rules work on strings alone, but
 * isRegularFile, SearchFolders and FindFile ask the file system, and AbsolutePath resolves against
 * a base folder. lastSeparator gives the split point for FolderPart, NamePart and ExtensionPart.
 * In Windows style a drive's ":" counts as a split point there, while isFolderSeparator leaves it
 * out for trimming.
 */
#include "job/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isSeparator(QChar c, PathStyle style)
{
    if (style == PathStyle::Posix)
        return c == QLatin1Char('/');
    // In Windows style "C:name" splits after the colon into "C:" and "name".
    return c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/');
}

bool isFolderSeparator(QChar c, PathStyle style)
{
    if (style == PathStyle::Posix)
        return c == QLatin1Char('/');
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

qsizetype lastSeparator(const QString &path, PathStyle style)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isSeparator(path[i], style))
            return i;
    // Because callers add 1, -1 makes FolderPart empty and NamePart the whole path.
    return -1;
}

bool isRegularFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

QChar Separator(PathStyle style)
{
    return style == PathStyle::Posix ? QLatin1Char('/') : QLatin1Char('\\');
}

QChar ListSeparator(PathStyle style)
{
    return style == PathStyle::Posix ? QLatin1Char(':') : QLatin1Char(';');
}

QString FolderPart(const QString &path, PathStyle style)
{
    return path.left(lastSeparator(path, style) + 1);
}

QString NamePart(const QString &path, PathStyle style)
{
    return path.mid(lastSeparator(path, style) + 1);
}

QString ExtensionPart(const QString &name, PathStyle style)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot before the last separator belongs to a folder, so "a.d/file" has no extension in Posix
    // style.
    if (dot < 0 || dot < lastSeparator(name, style))
        return {};
    return name.mid(dot);
}

QString ReplaceExtension(const QString &name, const QString &extension, PathStyle style)
{
    // With no extension the new one is simply appended, so "scan" and ".djvu" give "scan.djvu".
    return name.left(name.size() - ExtensionPart(name, style).size()) + extension;
}

QString FolderPartTrimmed(const QString &path, PathStyle style)
{
    const QString folder = FolderPart(path, style);
    const qsizetype last = folder.size() - 1;
    // An empty folder part, a lone "/", or one ending in a drive's ":" comes back unchanged.
    if (last <= 0 || !isFolderSeparator(folder[last], style))
        return folder;
    // "C:\" or a doubled "//" keeps its final separator, while "/home/a/" becomes "/home/a".
    if (isSeparator(folder[last - 1], style))
        return folder;
    return folder.left(last);
}

QString JoinPath(const QString &folder, const QString &name, PathStyle style)
{
    return folder + Separator(style) + name;
}

QString OperandPath(const QString &path, PathStyle style)
{
    if (!path.startsWith(QLatin1Char('-')))
        return path;
    // "-rf.png" becomes "./-rf.png" in Posix style.
    return QLatin1Char('.') + Separator(style) + path;
}

QString SearchFolders(const QString &name, const QStringList &folders, PathStyle style)
{
    for (const QString &folder : folders) {
        // Empty entries, as "a::b" yields, are skipped rather than searched as the current folder.
        if (folder.isEmpty())
            continue;
        const QString candidate = isSeparator(folder.back(), style) ? folder + name
                                                                     : JoinPath(folder, name, style);
        if (isRegularFile(candidate))
            return candidate;
    }
    return {};
}

QString FindFile(const QString &name, const QString &folderList, PathStyle style)
{
    // The bare name wins when it already names a regular file, read relative to the current
    // folder.
    if (isRegularFile(name))
        return name;
    return SearchFolders(name, folderList.split(ListSeparator(style)), style);
}

QString AbsolutePath(const QString &path, const QString &base)
{
    // Dot steps are collapsed, so "../b" against "/x/y" gives "/x/b"; an absolute path ignores
    // base.
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}
