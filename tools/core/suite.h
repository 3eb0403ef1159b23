#pragma once
// Shared plumbing of the Morvex tool suite: error reporting, DjVuLibre lookup and
// runs, output written under a temporary name and renamed into place.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace morvex {

inline constexpr const char *kSuiteName = "Morvex DjVu tool suite";
inline constexpr const char *kSuiteVersion = MORVEX_VERSION;

struct Failure {
    QString name;       // short English name of the problem
    QString parameter;  // the file or option concerned
    int exitCode = 1;   // 2 for a usage error
    QString detail;     // what a DjVuLibre tool said, if anything

    static Failure usage(const QString &name, const QString &parameter)
    { return {name, parameter, 2, {}}; }
    static Failure error(const QString &name, const QString &parameter,
                         const QString &detail = {})
    { return {name, parameter, 1, detail}; }
};

// The front-end copies into its log only lines carrying these two prefixes.
void printFailure(const Failure &f);

// One line on stdout, flushed: the front-end reads progress while we run.
void printLine(const QString &line);

QString findTool(const QString &name);
std::optional<Failure> requireTools(const QStringList &names);

// Runs a DjVuLibre tool to its end. `parameter` names the file the failure is about.
std::optional<Failure> runTool(const QString &tool, const QStringList &args,
                               const QString &parameter, QByteArray *out = nullptr);

QString absoluteOperand(const QString &operand);

// A fresh, not yet existing name beside `target` for writing it complete-or-not-at-all.
QString partialPathFor(const QString &target);
// Atomically replaces `target` with `partial` (POSIX rename).
bool commitPartial(const QString &partial, const QString &target);

} // namespace morvex
