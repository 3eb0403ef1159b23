#pragma once
// Shared plumbing of the Morvex tool suite: error reporting, DjVuLibre lookup and
// runs, output written under a temporary name and renamed into place.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <optional>

namespace morvex {

inline constexpr const char *kSuiteName = "Morvex DjVu tool suite";
inline constexpr const char *kSuiteVersion = MORVEX_VERSION;

struct Failure {
    QString name;       // short English name of the problem
    QString parameter;  // the file or option concerned
    int exitCode = 1;   // 2 for a usage error
    QString detail;     // why: the system's reason, or what a DjVuLibre tool said

    static Failure usage(const QString &name, const QString &parameter)
    { return {name, parameter, 2, {}}; }
    static Failure error(const QString &name, const QString &parameter,
                         const QString &detail = {})
    { return {name, parameter, 1, detail}; }
};

// The front-end copies into its log only lines carrying these two prefixes,
// so the reason rides on the first: "** Message name:  Error: <name>: <why>".
void printFailure(const Failure &f);

// The system's words for an error number: "Read-only file system", ...
QString systemReason(int error = errno);

// One line on stdout, flushed: the front-end reads progress while we run.
void printLine(const QString &line);

QString findTool(const QString &name);
std::optional<Failure> requireTools(const QStringList &names);

// The DjVuLibre tools each of ours runs: the encoder's, with djvused for a text
// layer; the decoder's, with djvups for PostScript. morvex lists them all.
QStringList encoderTools(bool textLayer);
QStringList decoderTools(bool postScript);

// MORVEX_WORKERS: how many pages a tool works on at once; 0 when it is unset or
// not a positive number.
int workersFromEnvironment();

// Runs a DjVuLibre tool to its end. `parameter` names the file the failure is about.
std::optional<Failure> runTool(const QString &tool, const QStringList &args,
                               const QString &parameter, QByteArray *out = nullptr);

QString absoluteOperand(const QString &operand);

// Makes a folder with its missing parents; the system's reason when it cannot.
std::optional<QString> makeFolder(const QString &path);

// A fresh, not yet existing name beside `target` for writing it complete-or-not-at-all.
QString partialPathFor(const QString &target);
// Creates the empty partial file, so a folder that cannot take the output
// says so before any work; the system's reason when it cannot.
std::optional<QString> claimPartial(const QString &partial);
// Atomically replaces `target` with `partial` (POSIX rename).
bool commitPartial(const QString &partial, const QString &target);

} // namespace morvex
