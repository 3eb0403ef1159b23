#pragma once
// What a case came to. A damaged input may be read or refused; either way the tool
// must end by itself, say why it refused, and leave nothing half-written.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace fuzz {

enum class Verdict {
    Good,    // read, and the result is whole
    Refused, // a clear failure: the error line and the file it is about
    Finding, // anything else: a crash, a hang, a sanitizer report, a silent or untidy end
};

struct Outcome {
    Verdict verdict = Verdict::Finding;
    QString what; // Refused: the tool's words; Finding: what is wrong
};

// A tool run as a process, as seen from outside.
struct ToolRunFacts {
    enum class End { Exited, Signalled, TimedOut, NotStarted };
    End end = End::NotStarted;
    int code = 0;            // the exit code, or the signal
    int timeLimitSeconds = 0;
    QByteArray err;          // standard error
    bool outputWhole = false; // what exit 0 promises is there and whole
    bool outputAny = false;   // any output a refused run must not leave
    QStringList leftovers;   // files nobody asked for: partial names, temporaries
};

Outcome judge(const ToolRunFacts &facts);

// The first line of a sanitizer's report in `err`, or empty.
QString sanitizerReport(const QByteArray &err);

} // namespace fuzz
