// The suite's marker: the front-end finds its tools folder beside this file.
#include "suite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace morvex;
    printLine(QStringLiteral("%1 %2").arg(kSuiteName, kSuiteVersion));
    // The suite's own programs are looked for in a bin folder beside this executable; they are
    // only reported and do not count as missing.
    const QString bin = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bin"));
    for (const char *tool : {"documenttodjvu", "djvudecode"}) {
        const QString path = QDir(bin).filePath(QLatin1String(tool));
        printLine(QStringLiteral("tool: %1 %2").arg(QLatin1String(tool),
                                                    QFileInfo(path).isExecutable() ? path : QStringLiteral("(missing)")));
    }
    int missing = 0;
    // Encoder tools come first, then any decoder tool not already listed, so each tool is looked
    // up once.
    QStringList needed = encoderTools(true);
    for (const QString &tool : decoderTools(true))
        if (!needed.contains(tool))
            needed << tool;
    for (const QString &tool : std::as_const(needed)) {
        const QString path = findTool(tool);
        missing += path.isEmpty();
        printLine(QStringLiteral("DjVuLibre: %1 %2").arg(tool, path.isEmpty() ? QStringLiteral("(not found)") : path));
    }
    // Exits with 1 when any DjVuLibre tool is not found, and 0 otherwise.
    return missing ? 1 : 0;
}
