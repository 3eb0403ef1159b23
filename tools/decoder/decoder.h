#pragma once
// djvudecode: a DjVu document to page images or PostScript.

#include "suite.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

namespace morvex {

struct DecodeOptions {
    bool verbose = false;
    QString format;     // tif jpg bmp pnm ppm pgm pbm ps
    int dpi = 0;        // 0: the document's own
    QString pageRange;  // empty: every page
    int rotate = 0;     // degrees clockwise
    int toBitonal = 0;  // threshold, 0: off
    bool toGray = false;
    bool resize = false;
    double resizeW = 100, resizeH = 100; // percent of the rendered size
    QString input;
    QString outDir;
    int workers = 0; // 0: one per core; MORVEX_WORKERS, as for the encoder
    // Answered without a run: --help, --version.
    bool help = false;
    bool version = false;

    bool transforms() const { return rotate || toBitonal || toGray || resize; }
};

std::variant<DecodeOptions, Failure> parseDecoderArgs(const QStringList &args);

// "3", "3-5", "1,3,7-9", "7-" over a document of `count` pages; 1-based, in the order
// given, each page once. A malformed range is a usage error; a page past the end an error.
std::variant<QList<int>, Failure> expandPageRange(const QString &range, int count);

// The page count from djvudump's listing, or 0 when it is not a DjVu document.
int pageCountFromDump(const QString &dump);

// Resize, rotation and colour reduction, in that order, then what the format needs.
// Null when the memory ran out.
QImage transformPage(const QImage &rendered, const DecodeOptions &options);

int runDecoder(const QStringList &args);

} // namespace morvex
