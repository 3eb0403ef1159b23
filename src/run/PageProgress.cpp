#include "run/PageProgress.h"

#include "run/ToolContract.h"

#include <QStringMatcher>

#include <algorithm>
#include <limits>

namespace PageProgress {

void count(const QStringList &lines, bool &countingTotal, int &pagesTotal, int &pagesDone)
{
    // Prepared once: a verbose encoder writes millions of these lines.
    static const QStringMatcher fileType(Tool::FileTypeMarker);
    static const QStringMatcher pageNumber(Tool::PageNumberMarker);
    const auto has = [](const QStringMatcher &m, const QString &line) { return m.indexIn(line) >= 0; };
    for (const QString &line : lines) {
        if (countingTotal && has(fileType, line))
            ++pagesTotal;
        else if (has(pageNumber, line))
            countingTotal = false;
        else if (!countingTotal && has(fileType, line))
            ++pagesDone;
    }
}

namespace {
int hundredfold(int pages)
{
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
