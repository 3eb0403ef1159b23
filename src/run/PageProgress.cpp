#include "run/PageProgress.h"

#include "run/ToolContract.h"

#include <algorithm>
#include <limits>

namespace PageProgress {

void count(const QStringList &lines, bool &countingTotal, int &pagesTotal, int &pagesDone)
{
    for (const QString &line : lines) {
        if (countingTotal && line.contains(Tool::FileTypeMarker))
            ++pagesTotal;
        else if (line.contains(Tool::PageNumberMarker))
            countingTotal = false;
        else if (!countingTotal && line.contains(Tool::FileTypeMarker))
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
