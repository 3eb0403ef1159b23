#pragma once

#include "run/LineAssembler.h"

#include <QStringList>

// Page counting from the encoder's verbose output. Until the first
// page-number line the encoder announces its pages (one file-type line
// each); after it, each file-type line is a page done.
namespace PageProgress {

// The texts that matter in a line, as keys for LineAssembler: bit 0 the
// file-type marker, bit 1 the page-number marker.
QList<QByteArray> keys();
// The lines' key runs, as LineAssembler with keys() would give them.
KeyRuns keyRuns(const QStringList &lines);

// One read's lines, first to last; the first matching rule wins:
// counting and a file-type line: one more page in total; a page-number line:
// counting stops; not counting and a file-type line: one more page done.
void count(const KeyRuns &lines, bool &countingTotal, int &pagesTotal, int &pagesDone);
void count(const QStringList &lines, bool &countingTotal, int &pagesTotal, int &pagesDone);

// The gauge counts 100 units a page. A total below 0 (a page-number line
// before any file-type line) gives an empty scale: the gauge takes no
// negative maximum, and a run must not end over it.
int gaugeMaximum(int pagesTotal);
int gaugePosition(int pagesDone);

} // namespace PageProgress
