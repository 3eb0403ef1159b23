#pragma once
// documenttodjvu: scanned page images to a DjVu document.

#include <QStringList>

namespace morvex {

// A page's planes and layers are megabytes each: kept by the allocator once freed,
// the next page reuses them instead of faulting fresh pages in (a sixth less CPU for
// the encoder; over half of what preparing a colour page costs otherwise). The
// encoder sets this once for its whole run.
void keepFreedPageMemory();

// The program's entry; returns the exit code.
int runEncoder(const QStringList &args);

} // namespace morvex
