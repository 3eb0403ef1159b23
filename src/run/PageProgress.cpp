/*
 * Counts pages from the encoder's output, taking lines either as LineAssembler key runs or as
 * decoded text turned into the same runs, and scales counts to gauge units. The caller holds the
 * counting flag and both counts across reads.
 */
#include "run/PageProgress.h"

#include "run/ToolContract.h"

#include <algorithm>
#include <limits>

namespace PageProgress {

namespace {
// Key-set bits, matching keys() order: the first marker is bit 0, the second bit 1.
constexpr unsigned FileType = 1, PageNumber = 2;

int plus(int count, qint64 lines)
{
    // Added in 64 bits and capped at the int maximum, so a long run never wraps negative.
    return int(std::min<qint64>(qint64(count) + lines, std::numeric_limits<int>::max()));
}
} // namespace

QList<QByteArray> keys()
{
    return {Tool::FileTypeMarker.toUtf8(), Tool::PageNumberMarker.toUtf8()};
}

KeyRuns keyRuns(const QStringList &lines)
{
    KeyRuns runs;
    for (const QString &line : lines) {
        const unsigned set = (line.contains(Tool::FileTypeMarker) ? FileType : 0)
                             | (line.contains(Tool::PageNumberMarker) ? PageNumber : 0);
        if (!set)
            continue;
        if (!runs.isEmpty() && runs.last().keys == set)
            ++runs.last().lines;
        else
            runs.append({set, 1});
    }
    return runs;
}

// A run's lines all take the same rule: a file-type line while counting does
// not end the counting, so the state holds through the run.
void count(const KeyRuns &lines, bool &countingTotal, int &pagesTotal, int &pagesDone)
{
    for (const KeyRun &run : lines) {
        // A line holding both markers while counting adds to the total and does not stop the
        // count.
        if (countingTotal && (run.keys & FileType))
            pagesTotal = plus(pagesTotal, run.lines);
        else if (run.keys & PageNumber)
            countingTotal = false;
        else if (!countingTotal && (run.keys & FileType))
            pagesDone = plus(pagesDone, run.lines);
    }
}

void count(const QStringList &lines, bool &countingTotal, int &pagesTotal, int &pagesDone)
{
    count(keyRuns(lines), countingTotal, pagesTotal, pagesDone);
}

namespace {
int hundredfold(int pages)
{
    // Widened before multiplying by 100 and clamped, so a huge count gives the int limit.
    const long long units = static_cast<long long>(pages) * 100;
    return static_cast<int>(std::clamp<long long>(units, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}
} // namespace

int gaugeMaximum(int pagesTotal)
{
    return std::max(0, hundredfold(pagesTotal));
}

int gaugePosition(int pagesDone)
{
    return hundredfold(pagesDone);
}

} // namespace PageProgress
