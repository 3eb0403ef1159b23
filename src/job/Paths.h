#pragma once

#include <QString>
#include <QStringList>

// How paths are taken apart and joined. Every rule takes the separator style,
// so both styles can be checked; the program itself uses NativeStyle.
enum class PathStyle {
    Windows, // "\" and ":" separate ("/" accepted on input); lists use ";"
    Posix,   // "/" alone separates; "\" and ":" are ordinary; lists use ":"
};

#ifdef Q_OS_WIN
inline constexpr PathStyle NativeStyle = PathStyle::Windows;
#else
inline constexpr PathStyle NativeStyle = PathStyle::Posix;
#endif

// The separator written between a folder and a name.
QChar Separator(PathStyle style = NativeStyle);
// The separator between the folders of a search list.
QChar ListSeparator(PathStyle style = NativeStyle);

// Text up to and including the last separator; empty when there is none.
QString FolderPart(const QString &path, PathStyle style = NativeStyle);
// Text after the last separator; the whole text when there is none.
QString NamePart(const QString &path, PathStyle style = NativeStyle);
// From the last "." after the last separator to the end; empty when none.
QString ExtensionPart(const QString &name, PathStyle style = NativeStyle);
// The name without its extension, followed by `extension`.
QString ReplaceExtension(const QString &name, const QString &extension,
                         PathStyle style = NativeStyle);
// FolderPart without its final separator, unless that separator is the first
// character or follows another separator (or a drive's ":").
QString FolderPartTrimmed(const QString &path, PathStyle style = NativeStyle);

// A file in a folder: folder, separator, name. A doubled separator that
// results is kept; the file system resolves it to the same file.
QString JoinPath(const QString &folder, const QString &name, PathStyle style = NativeStyle);

// A path handed to a tool as an operand. One that begins with "-" would be
// read as an option, so it goes from the current folder: "./" (".\") in front.
QString OperandPath(const QString &path, PathStyle style = NativeStyle);

// The first of `folder`+name for the given folders that names an existing
// regular file; empty folders are skipped, a separator is inserted only where
// the folder does not already end in one. Empty text when none does.
QString SearchFolders(const QString &name, const QStringList &folders,
                      PathStyle style = NativeStyle);

// `path` made absolute against `base` (a relative one) and cleaned of "." and
// ".." steps; the native style only, since it asks the file system nothing but
// what the text says.
QString AbsolutePath(const QString &path, const QString &base);

// The bare name first (relative to the current folder when it holds no
// folder), then each folder of the list. Empty text when no file is found.
QString FindFile(const QString &name, const QString &folderList, PathStyle style = NativeStyle);
