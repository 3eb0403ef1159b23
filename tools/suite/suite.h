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
// printFailure, then the exit code the failure carries: how a tool's run ends on one.
int endRun(const Failure &f);

// The system's words for an error number: "Read-only file system", ...
QString systemReason(int error = errno);

// One line on stdout, flushed: the front-end reads progress while we run.
void printLine(const QString &line);

// "--version" among the options (before the first operand), as GNU tools take it:
// it wins over every other option, so a bug report can always get the version.
bool asksForVersion(const QStringList &args);
// What a word of a tool's command line is. "--" ends the options wherever it
// first comes, and after the first operand every word is one too: a name there
// may begin with "-". `optionsEnded` carries the "--" from word to word.
enum class Word { EndOfOptions, Operand, Help, Version, Option };
Word wordOf(const QString &arg, bool &optionsEnded, bool operandsSeen);
// "documenttodjvu (Morvex DjVu tool suite) 0.1.0"
QString versionLine(const QString &tool);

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

class FileOut;
// The same, the tool's standard output written to `out` as it comes: a tool that
// takes a full disk for success (djvups) is caught by our own write. A write that
// fails ends the tool and says why, about `outName`.
std::optional<Failure> runToolInto(const QString &tool, const QStringList &args, const QString &parameter,
                                   FileOut &out, const QString &outName);

QString absoluteOperand(const QString &operand);

// Makes a folder with its missing parents; the system's reason when it cannot.
std::optional<QString> makeFolder(const QString &path);

// A file written with the system's own calls, so that a failure keeps its reason:
// QFile takes a short write for success and leaves the write after it, the one
// that says "No space left on device", unsaid.
class FileOut {
public:
    explicit FileOut(const QString &path); // created, or emptied
    ~FileOut();
    FileOut(const FileOut &) = delete;
    FileOut &operator=(const FileOut &) = delete;
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // True when the file was opened and every write and the close went through.
    bool close();
    // The system's reason for the first failure; empty while all is well.
    QString reason() const { return m_reason; }

private:
    bool fail();
    int m_fd = -1;
    QString m_reason;
};

} // namespace morvex
