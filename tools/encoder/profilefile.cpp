/*
 * Reads the user's own profile from an INI-style file and folds it into the encode options. Family
 * and quality words are matched against lists built once from the Profiles tables. readProfileFile
 * walks the file line by line, accepting only a [my_] section and the keys family, quality and
 * text, and it stops at the first bad line with a failure naming path:line. loadOwnProfile picks
 * the file, and applyOwnProfile acts only on the My family, which it replaces with the family
 * read.
 */
#include "profilefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace morvex {

namespace {

QString fromTable(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

const QList<std::pair<QString, Family>> kFamilies = [] {
    QList<std::pair<QString, Family>> list;
    for (const Profiles::Profile &p : Profiles::All)
        if (!p.familyName.empty())
            list.append({fromTable(p.familyName), p.family});
    return list;
}();

const QList<std::pair<QString, Quality>> kQualities = [] {
    QList<std::pair<QString, Quality>> list;
    for (const Profiles::QualityName &q : Profiles::Qualities)
        list.append({fromTable(q.word), q.quality});
    return list;
}();

template <typename T>
std::optional<T> lookUp(const QList<std::pair<QString, T>> &table, const QString &word)
{
    // The comparison is exact and case-sensitive; with duplicate names the first entry wins.
    for (const auto &[name, value] : table)
        if (name == word)
            return value;
    return std::nullopt;
}

} // namespace

QString userProfileFile()
{
    // Per the XDG rules a relative $XDG_CONFIG_HOME is ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("dizevu/profiles.ini"));
}

QString shippedProfileFile()
{
    // The tools live in bin/ under morvex's folder.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../profiles.ini"));
}

std::variant<OwnProfile, Failure> readProfileFile(const QString &path)
{
    OwnProfile p;
    QFile f(path);
    if (!f.exists())
        return p;
    if (!f.open(QIODevice::ReadOnly))
        return Failure::error(QStringLiteral("Cannot read profile file"), path, f.errorString());
    // Spaces inside the brackets are trimmed, so "[ my_ ]" opens the own section; any other name,
    // even an empty one, fails.
    static const QRegularExpression section(QStringLiteral("^\\[\\s*(.*?)\\s*\\]$"));
    static const QRegularExpression languages(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(\\+[A-Za-z][A-Za-z0-9_]*)*$"));
    QString text = QString::fromUtf8(f.readAll());
    // A leading byte-order mark would otherwise stay on the first line and make it unparseable.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool inOwn = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Trimming also drops a carriage return, so files with CRLF line endings parse the same
        // way.
        const QString line = lines.at(n).trimmed();
        auto bad = [&](const char *what) {
            return Failure::error(QLatin1String(what), QStringLiteral("%1:%2").arg(path).arg(n + 1));
        };
        // Comments are whole lines only: a '#' after a value becomes part of the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (const auto m = section.match(line); m.hasMatch()) {
            if (m.captured(1) != QLatin1String("my_"))
                return bad("Unknown profile in profile file");
            inOwn = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line with no '=' is reported as malformed even before any section; a line with '='
        // before [my_] is reported as a setting outside a profile.
        if (eq < 0)
            return bad("Malformed line in profile file");
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (!inOwn)
            return bad("Setting outside a profile in profile file");
        // Repeated keys and repeated sections are accepted; the last value read wins.
        if (key == QLatin1String("family")) {
            const auto family = lookUp(kFamilies, value);
            if (!family)
                return bad("Unknown value in profile file");
            p.family = *family;
        } else if (key == QLatin1String("quality")) {
            const auto quality = lookUp(kQualities, value);
            if (!quality)
                return bad("Unknown value in profile file");
            p.quality = quality;
        } else if (key == QLatin1String("text")) {
            // "none" empties the languages, which means no text layer; otherwise the value must be
            // words joined by '+', such as "rus+eng", and "rus+" or "rus eng" fails.
            if (value == QLatin1String("none"))
                p.languages.clear();
            else if (languages.match(value).hasMatch())
                p.languages = value;
            else
                return bad("Unknown value in profile file");
        } else {
            return bad("Unknown key in profile file");
        }
    }
    return p;
}

std::variant<OwnProfile, Failure> loadOwnProfile(const QString &userFile, const QString &shippedFile)
{
    // A user file that exists but cannot be read or parsed gives a failure; the shipped file is
    // not tried then.
    return readProfileFile(QFileInfo::exists(userFile) ? userFile : shippedFile);
}

std::optional<Failure> applyOwnProfile(EncodeOptions &options)
{
    if (options.profile.family != Family::My)
        return std::nullopt;
    auto loaded = loadOwnProfile(userProfileFile(), shippedProfileFile());
    if (auto *f = std::get_if<Failure>(&loaded))
        return *f;
    const OwnProfile &p = std::get<OwnProfile>(loaded);
    options.profile.family = p.family;
    // A quality given on the command line is kept; a quality from the file is marked as given, as
    // if it had come from the command line.
    if (p.quality && !options.qualityGiven) {
        options.qualityGiven = true;
        options.quality = *p.quality;
    }
    // The languages are always replaced, with the default "rus+eng" when the file has no text key.
    options.textLanguages = p.languages;
    return std::nullopt;
}

} // namespace morvex
