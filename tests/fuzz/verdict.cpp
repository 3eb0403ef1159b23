/*
 * Turns the outside facts of one tool run into an Outcome, checking in a fixed order: how the
 * process ended, then any sanitizer report, then leftover files, then the marked lines on standard
 * error against the exit code and outputs. A run is Refused only when it exited with 1 or 2 and
 * wrote both an error line and a parameter line, and left no output. Exit 0 is Good only with no
 * error line and a whole output. Everything else is a Finding.
 */
#include "verdict.h"

#include "run/ToolMarkers.h"

namespace fuzz {

QString sanitizerReport(const QByteArray &err)
{
    // ASan and LSan open with "==pid==ERROR: ..."; UBSan says "file:line:col: runtime error: ...".
    for (const QByteArray &line : err.split('\n'))
        if (line.contains("ERROR: AddressSanitizer") || line.contains("ERROR: LeakSanitizer")
            || line.contains(": runtime error: ") || line.contains("ERROR: UndefinedBehaviorSanitizer"))
            return QString::fromUtf8(line.trimmed());
    return {};
}

Outcome judge(const ToolRunFacts &f)
{
    using End = ToolRunFacts::End;
    switch (f.end) {
    case End::NotStarted:
        return {Verdict::Finding, QStringLiteral("the tool could not be started")};
    case End::TimedOut:
        return {Verdict::Finding, QStringLiteral("no end within %1 s").arg(f.timeLimitSeconds)};
    case End::Signalled:
        return {Verdict::Finding, QStringLiteral("killed by signal %1").arg(f.code)};
    case End::Exited:
        break;
    }
    // This check runs before any exit code is read, since ASan exits with 1, the refusal code, and
    // UBSan may leave exit 0.
    if (const QString report = sanitizerReport(f.err); !report.isEmpty())
        return {Verdict::Finding, QStringLiteral("sanitizer report: ") + report};
    if (!f.leftovers.isEmpty())
        return {Verdict::Finding, QStringLiteral("left behind: ") + f.leftovers.join(QStringLiteral(", "))};
    QStringList errors;
    bool parameter = false;
    for (const QByteArray &line : f.err.split('\n')) {
        // Keeps the text after the marker, dropping one more character (the separator) and
        // trimming; sizeof counts the array's closing NUL, hence the minus one.
        if (line.startsWith(ToolMarker::Error))
            errors << QString::fromUtf8(line.mid(qsizetype(sizeof ToolMarker::Error) - 1)).remove(0, 1).trimmed();
        parameter |= line.startsWith(ToolMarker::Parameter);
    }
    if (f.code == 0) {
        if (!errors.isEmpty())
            return {Verdict::Finding, QStringLiteral("exit 0 with an error: ") + errors.first()};
        if (!f.outputWhole)
            return {Verdict::Finding, QStringLiteral("exit 0 without its whole output")};
        return {Verdict::Good, {}};
    }
    if (f.code != 1 && f.code != 2)
        return {Verdict::Finding, QStringLiteral("exit code %1").arg(f.code)};
    // The error and parameter lines may appear anywhere in standard error; each must appear at
    // least once.
    if (errors.isEmpty() || !parameter)
        return {Verdict::Finding, QStringLiteral("exit %1 without an error line and its file").arg(f.code)};
    if (f.outputAny)
        return {Verdict::Finding, QStringLiteral("refused, yet an output was left: ") + errors.first()};
    return {Verdict::Refused, errors.first()};
}

} // namespace fuzz
