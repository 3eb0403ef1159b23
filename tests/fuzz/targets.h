#pragma once
// The readers under test: the encoder's page reading and preparation and the
// decoder's page decoding in this process, and both tools run whole as processes.

#include "mutator.h"
#include "verdict.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace fuzz {

struct Target {
    QString name;
    QStringList suffixes; // the seeds it takes, by file name suffix
    bool process = false; // runs a built tool: slower, so fewer cases
    // Reads `input` (a file with the seed's suffix); `work` is an empty folder of the case's own.
    std::function<Outcome(const QString &input, const QString &work, Random &random)> run;
};

struct Settings {
    QString toolsDir;
    int timeLimitSeconds = 60;
};

QList<Target> targets(const Settings &settings);

} // namespace fuzz
