#pragma once
// The hidden text layer: Tesseract reads the page in-process and the words with
// their boxes go into the page's TXTz chunk, so viewers can search and select.

#include "suite.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <memory>
#include <optional>

namespace morvex {

struct TextWord {
    QRect box; // image pixels, top-left origin
    QString text;
};

struct TextLine {
    QRect box;
    QList<TextWord> words;
};

// djvused's set-txt form: page, lines, words, with DjVu's bottom-left origin.
// Each word spans its line's height and reaches the middle of the spaces beside
// it; edges fall on a grid of a fortieth of an inch where that stays off the ink.
QByteArray hiddenText(const QList<TextLine> &lines, QSize page, int dpi);

// Tesseract's reading of dust and speckles: punctuation or one or two characters
// read with little confidence (0-100).
bool isNoiseWord(const QString &text, float confidence);

// Tesseract's confidence (0-100) in words of real text: nineteen in twenty words
// of scanned text pages reach it, and next to none of what it reads in the
// texture of photographs.
constexpr float kTextConfidence = 80;

// A word more than half inside `pictures` (image pixels) read with less than the
// confidence real text gets, or without a letter or digit however read: the
// picture's texture taken for letters.
bool isPictureTexture(const QRect &word, const QString &text, float confidence, const QRegion &pictures);

// Tesseract, loaded at run time, with its engines pooled: each worker thread takes
// one, reads a page and gives it back, so pages are read in parallel.
class TextReader {
public:
    explicit TextReader(const QString &languages);
    ~TextReader();
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    // One reader per language set for the whole run.
    static TextReader &shared(const QString &languages);

    const QString &languages() const { return m_languages; }
    // Empty when pages can be read; otherwise what is missing.
    QString problem() const { return m_problem; }

    // Null when reading is impossible; an empty list for a page without text.
    // `pictures`: where the page holds pictures (image pixels); words there are kept
    // only when read as confidently as real text.
    std::optional<QList<TextLine>> read(const QImage &page, int dpi, const QRegion &pictures = {});

private:
    struct Engines;
    QString m_languages;
    QString m_problem;
    std::unique_ptr<Engines> m_engines;
};

// Reads `image` and writes its words into the single-page document `page`;
// `pictures` as for TextReader::read.
// Without Tesseract or a language the page stays as it is and one warning line
// per run says so. A verbose run prints one line per page read.
std::optional<Failure> addTextLayer(const QString &languages, const QImage &image, int dpi, const QRegion &pictures,
                                    const QString &page, const QString &parameter, bool verbose);

} // namespace morvex
