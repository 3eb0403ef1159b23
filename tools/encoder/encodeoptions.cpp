/*
 * Turns the encoder's argument list into EncodeOptions, or into a usage Failure that names the
 * argument at fault. parseEncoderArgs sorts each argument with wordOf and handles the options in
 * the order given. It then checks the operands, whose count depends on whether a file list was
 * given. parseProfile reads a --profile value as a profile-table name followed by optional digits
 * that give a resolution. --help and --version return as soon as they are seen, so nothing after
 * them is checked.
 */
#include "encodeoptions.h"

#include <QRegularExpression>

#include <algorithm>

namespace morvex {

namespace {

// The table's names are string views with no guaranteed terminator, so the size is passed
// explicitly.
QString fromTable(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

std::variant<Profile, Failure> parseProfile(const QString &name)
{
    // Built once. Each table name is escaped so its characters match literally and is anchored at
    // both ends, with trailing digits as capture 1: a name N gives ^N(\d*)$, so "N600" captures
    // "600" and a bare "N" captures nothing.
    static const QList<std::pair<QRegularExpression, Family>> forms = [] {
        QList<std::pair<QRegularExpression, Family>> list;
        for (const Profiles::Profile &p : Profiles::All)
            list.append({QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(fromTable(p.name))
                                            + QLatin1String("(\\d*)$")),
                         p.family});
        return list;
    }();
    // Names are tried in table order, and the first one that matches wins.
    for (const auto &[re, family] : forms) {
        const auto m = re.match(name);
        if (!m.hasMatch())
            continue;
        // A dpi of 0 means the image's own resolution.
        Profile p{family, 0};
        if (!m.captured(1).isEmpty()) {
            bool ok = false;
            // Digits too long for an int make ok false and give the same range failure; "N20"
            // fails because 20 is below 25, while "N600" gives 600.
            p.dpi = m.captured(1).toInt(&ok);
            if (!ok || p.dpi < kMinDpi || p.dpi > kMaxDpi)
                return Failure::usage(QStringLiteral("Resolution out of range"), "--profile=" + name);
        }
        return p;
    }
    return Failure::usage(QStringLiteral("Unknown profile"), "--profile=" + name);
}

std::variant<EncodeOptions, Failure> parseEncoderArgs(const QStringList &args)
{
    // "default" is no option: the profile's own lean is the default.
    static const QList<std::pair<QString, Quality>> qualities = [] {
        // One "--" word per quality except Default, so a "--default" option falls through to
        // "Unknown option".
        QList<std::pair<QString, Quality>> list;
        for (const Profiles::QualityName &q : Profiles::Qualities)
            if (q.quality != Quality::Default)
                list.append({QLatin1String("--") + fromTable(q.word), q.quality});
        return list;
    }();
    EncodeOptions o;
    QStringList operands;
    bool optionsEnded = false;
    for (const QString &arg : args) {
        // wordOf is also told whether an operand has already been seen.
        switch (wordOf(arg, optionsEnded, !operands.isEmpty())) {
        case Word::EndOfOptions:
            continue;
        case Word::Operand:
            operands << arg;
            continue;
        case Word::Help:
            o.help = true;
            // Returns at once: later bad options and missing operands are never reported.
            return o;
        case Word::Version:
            o.version = true;
            return o;
        case Word::Option:
            break;
        }
        auto quality = std::find_if(qualities.begin(), qualities.end(), [&](const auto &q) { return q.first == arg; });
        if (arg == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (quality != qualities.end()) {
            // Repeating the same quality is accepted; two different ones are a conflict.
            if (o.qualityGiven && o.quality != quality->second)
                return Failure::usage(QStringLiteral("Conflicting quality options"), arg);
            o.qualityGiven = true;
            o.quality = quality->second;
        } else if (arg.startsWith(QLatin1String("--profile="))) {
            // 10 is the length of "--profile="; a later --profile replaces an earlier one.
            auto p = parseProfile(arg.mid(10));
            if (auto *f = std::get_if<Failure>(&p))
                return *f;
            o.profile = std::get<Profile>(p);
        } else if (arg.startsWith(QLatin1String("--jb2-format="))) {
            const QString v = arg.mid(13);
            if (v == QLatin1String("bitonal"))
                o.jb2 = Jb2Format::Bitonal;
            else if (v == QLatin1String("color"))
                o.jb2 = Jb2Format::Color;
            else if (v == QLatin1String("none"))
                o.jb2 = Jb2Format::None;
            else
                return Failure::usage(QStringLiteral("Unknown JB2 format"), arg);
        } else if (arg.startsWith(QLatin1String("--filelist="))) {
            o.listFile = arg.mid(11);
            // An empty name after the "=" is rejected here; the file itself is read later.
            if (o.listFile.isEmpty())
                return Failure::usage(QStringLiteral("Missing file list name"), arg);
        } else if (arg.startsWith(QLatin1String("--workers="))) {
            bool ok = false;
            // Zero, negative and non-numeric counts fail, so workers stays 0 only when --workers
            // was not given.
            o.workers = arg.mid(10).toInt(&ok);
            if (!ok || o.workers < 1)
                return Failure::usage(QStringLiteral("Invalid worker count"), arg);
        } else {
            return Failure::usage(QStringLiteral("Unknown option"), arg);
        }
    }
    // With a list file, OUT is the only operand; otherwise IN and OUT are needed. With no list and
    // no operands, "IN" is reported missing; with one operand, "OUT" is.
    const int needed = o.listFile.isEmpty() ? 2 : 1;
    if (operands.size() < needed)
        return Failure::usage(QStringLiteral("Missing operand"),
                              needed == 2 && operands.isEmpty() ? QStringLiteral("IN") : QStringLiteral("OUT"));
    if (operands.size() > needed)
        return Failure::usage(QStringLiteral("Too many operands"), operands.at(needed));
    // The input is taken first, so the operand order is IN then OUT.
    if (needed == 2)
        o.input = operands.takeFirst();
    o.output = operands.takeFirst();
    if (o.workers == 0)
        o.workers = workersFromEnvironment();
    return o;
}

} // namespace morvex
