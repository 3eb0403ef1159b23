// Stands in for the window in the runner's tests that kill it: runs one tool
// through the runner until the tool ends.
//   runner-host TOOL FOLDER [ARGUMENT...]
#include "run/ToolRunner.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    ToolRunner runner;
    return runner.run(args[1], args.mid(3), args[2], {}).succeeded() ? 0 : 1;
}
