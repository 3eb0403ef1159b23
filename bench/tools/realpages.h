#pragma once
// Scanned-looking A4 pages made from real material that Debian ships: text pages
// rasterised at the page's resolution from a PDF (pdftoppm) and from a Russian
// DjVu book (ddjvu), photographs from python3-skimage's data folder, with scan
// effects: toned paper, light fall-off, skew, blur, noise and a JPEG round trip.
// Nothing of it is stored; every run makes its pages again.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QTransform>

namespace benchpages {

enum class RealKind {
    GreyText,      // grey text on toned paper
    ColourPhotos,  // colour text, a coloured band and two photographs on cream paper
    Bitonal,       // a black-and-white scan of a text page
    GreyPicture,   // a grey scan with text and a grey photograph, for the bitonal profile
    TextPhoto,     // GreyPicture with a photographed page of text too: tinted, darker to one side
    GreyFigure,    // a grey scan with text and a grey photograph, coded like grey text
};

struct ScanPage {
    QImage page;           // what the scanner delivers
    QImage truth;          // the text alone, black on white, as the page was set (Grayscale8)
    QRect textArea;        // where the text is
    QList<QRect> pictures; // photographs, inset from their edges
    QString source;        // where the text came from
    QList<QRect> photoRects; // photographs as laid, before the skew
    QTransform skew;         // from the laid page to the scan
    // TextPhoto: the photographed page, inset from its edges; its text as laid,
    // black on white, over the whole sheet and skewed like the scan; and the same
    // text flat and cut to the figure, as a reader would read it.
    QList<QRect> textFigures;
    QImage figureTruth;
    QImage figureText;
};

// Text pages at `dpi` from the shipped documents: `index` picks one, alternating
// English and Russian. Empty when the tools or the documents are missing.
QImage sourceText(int index, int dpi, const QString &cacheDir);

ScanPage makeScanPage(RealKind kind, int index, int dpi, const QString &cacheDir);

// The words of sourceText's page as its document carries them (pdftotext, the
// book's own hidden text), boxed on the A4 sheet before any skew; empty when the
// tools are missing.
struct SourceWord {
    QRect box;
    QString text;
};
QList<SourceWord> sourceWords(int index, int dpi, const QString &cacheDir);

QString kindName(RealKind kind);

} // namespace benchpages
