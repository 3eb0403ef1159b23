#include "textlayer.h"

#include "run/ToolMarkers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>

#include <tesseract/capi.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

// Tesseract's LSTM runs the four gates of every step as OpenMP sections. With
// OpenMP off in the reading threads libgomp still ends each such region with a
// futex call into the kernel: some 340 000 a page, a fifth of the reading time.
// documenttodjvu exports these (tools/CMakeLists.txt), so Tesseract's regions run
// here, one section after another in the calling thread; libgomp keeps any
// sections it started itself.
namespace {
thread_local unsigned nextSection = 0;
thread_local unsigned sectionCount = 0;

template <typename F>
F libgomp(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) void GOMP_parallel_sections(void (*fn)(void *), void *data, unsigned,
                                                                    unsigned count, unsigned)
{
    const unsigned outerNext = nextSection, outerCount = sectionCount;
    nextSection = 1;
    sectionCount = count;
    fn(data);
    nextSection = outerNext;
    sectionCount = outerCount;
}

__attribute__((visibility("default"))) unsigned GOMP_sections_next()
{
    if (nextSection == 0) {
        static const auto next = libgomp<unsigned (*)()>("GOMP_sections_next");
        return next ? next() : 0;
    }
    return nextSection <= sectionCount ? nextSection++ : 0;
}

__attribute__((visibility("default"))) void GOMP_sections_end_nowait()
{
    if (nextSection == 0) {
        static const auto end = libgomp<void (*)()>("GOMP_sections_end_nowait");
        if (end)
            end();
    }
}

} // extern "C"

namespace morvex {

namespace {

constexpr int kReadingDpi = 300;

// Loaded on first use rather than linked: the suite still codes pages where
// Tesseract is not installed.
struct Tesseract {
    QLibrary lib;
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPISetVariable) setVariable = nullptr;
    decltype(&TessBaseAPIInit3) init = nullptr;
    decltype(&TessBaseAPIEnd) end = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessBaseAPISetImage) setImage = nullptr;
    decltype(&TessBaseAPISetSourceResolution) setResolution = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIGetIterator) iterator = nullptr;
    decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
    decltype(&TessResultIteratorGetPageIterator) pageIterator = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
    decltype(&TessResultIteratorConfidence) confidence = nullptr;
    decltype(&TessPageIteratorIsAtBeginningOf) atBeginningOf = nullptr;
    decltype(&TessPageIteratorBoundingBox) boundingBox = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    void (*singleThreaded)(int) = nullptr; // omp_set_max_active_levels, per thread
    bool loaded = false;

    Tesseract() : lib(QStringLiteral("tesseract"), MORVEX_TESSERACT_MAJOR)
    {
        if (!lib.load())
            return;
        // Pages are already read in parallel; Tesseract's OpenMP threads would only
        // fight them for the cores (a page took five times as long on a busy
        // machine). Setting OMP_THREAD_LIMIT here is too late, QtCore has loaded
        // libgomp already; each reading thread turns its parallel regions off instead.
        if (!qEnvironmentVariableIsSet("OMP_THREAD_LIMIT") && !qEnvironmentVariableIsSet("OMP_MAX_ACTIVE_LEVELS"))
            singleThreaded = reinterpret_cast<void (*)(int)>(
                QLibrary::resolve(QStringLiteral("gomp"), 1, "omp_set_max_active_levels"));
        loaded = bind(create, "TessBaseAPICreate") && bind(destroy, "TessBaseAPIDelete")
                 && bind(setVariable, "TessBaseAPISetVariable") && bind(init, "TessBaseAPIInit3")
                 && bind(end, "TessBaseAPIEnd") && bind(clear, "TessBaseAPIClear")
                 && bind(setImage, "TessBaseAPISetImage") && bind(setResolution, "TessBaseAPISetSourceResolution")
                 && bind(recognize, "TessBaseAPIRecognize") && bind(iterator, "TessBaseAPIGetIterator")
                 && bind(deleteIterator, "TessResultIteratorDelete")
                 && bind(pageIterator, "TessResultIteratorGetPageIterator") && bind(next, "TessResultIteratorNext")
                 && bind(text, "TessResultIteratorGetUTF8Text")
                 && bind(confidence, "TessResultIteratorConfidence")
                 && bind(atBeginningOf, "TessPageIteratorIsAtBeginningOf")
                 && bind(boundingBox, "TessPageIteratorBoundingBox") && bind(deleteText, "TessDeleteText");
    }

    template <typename F>
    bool bind(F &f, const char *name)
    {
        f = reinterpret_cast<F>(lib.resolve(name));
        return f != nullptr;
    }

    static Tesseract &get()
    {
        static Tesseract t;
        return t;
    }
};

QString tessdataFolder()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QStringLiteral(MORVEX_TESSDATA) : prefix;
}

bool hasLetterOrDigit(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

void appendQuoted(QByteArray &out, const QString &text)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += QByteArray("\\") + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

QByteArray hiddenText(const QList<TextLine> &lines, QSize page, int dpi)
{
    // Words that share their line's top and bottom and meet their neighbours, on
    // a coarse grid, leave DjVu's relative coding little to say: the layer comes
    // out a fifth to a quarter smaller, and a selection runs on without gaps.
    const int grid = std::max(1, int(std::lround(dpi / 40.0)));
    const auto down = [grid](int v) { return std::max(0, v) / grid * grid; };
    const auto up = [grid](int v, int limit) { return std::min(limit, (v + grid - 1) / grid * grid); };
    const int height = page.height();
    auto appendBox = [&](QByteArray &out, int left, int top, int right, int bottom) {
        // DjVu counts rows from the bottom; the box runs from its lower-left corner.
        out += ' ' + QByteArray::number(left) + ' ' + QByteArray::number(height - bottom) + ' '
               + QByteArray::number(right) + ' ' + QByteArray::number(height - top);
    };
    QByteArray out = "(page 0 0 " + QByteArray::number(page.width()) + ' ' + QByteArray::number(height);
    auto appendLine = [&](const QList<TextWord> &words, QRect ink) {
        for (const TextWord &w : words)
            ink |= w.box;
        const int top = down(ink.top()), bottom = up(ink.bottom() + 1, height);
        std::vector<int> edges{down(ink.left())};
        for (qsizetype i = 1; i < words.size(); ++i) {
            const int after = words[i - 1].box.right() + 1, before = words[i].box.left();
            const int middle = (after + before) / 2;
            const int snapped = (middle + grid / 2) / grid * grid;
            const int edge = snapped >= after && snapped <= before ? snapped : middle;
            edges.push_back(std::max(edge, edges.back() + 1));
        }
        edges.push_back(std::max(up(ink.right() + 1, page.width()), edges.back() + 1));
        out += "\n (line";
        appendBox(out, edges.front(), top, edges.back(), bottom);
        for (qsizetype i = 0; i < words.size(); ++i) {
            out += "\n  (word";
            appendBox(out, edges[size_t(i)], top, edges[size_t(i) + 1], bottom);
            out += ' ';
            appendQuoted(out, words[i].text);
            out += ')';
        }
        out += ')';
    };
    for (const TextLine &line : lines) {
        if (line.words.isEmpty())
            continue;
        // A space wider than twice the line's height is no word space (it holds a
        // picture, or parts a table's columns): the line goes on as another, so no
        // word's box reaches over it.
        int lineHeight = line.box.height();
        for (const TextWord &w : line.words)
            lineHeight = std::max(lineHeight, w.box.height());
        qsizetype first = 0;
        for (qsizetype i = 1; i <= line.words.size(); ++i) {
            if (i < line.words.size() && line.words[i].box.left() - line.words[i - 1].box.right() <= 2 * lineHeight)
                continue;
            const QList<TextWord> part = line.words.mid(first, i - first);
            QRect ink;
            if (!line.box.isNull())
                ink = QRect(QPoint(part.front().box.left(), line.box.top()),
                            QPoint(part.back().box.right(), line.box.bottom()));
            appendLine(part, ink);
            first = i;
        }
    }
    out += ")\n";
    return out;
}

bool isNoiseWord(const QString &text, float confidence)
{
    // On scanned pages with dust nine in ten such words were not on the page,
    // and the rest were short ones read again elsewhere on it.
    const bool letters = hasLetterOrDigit(text);
    return (confidence < 50 && !letters) || (confidence < 30 && text.size() <= 2);
}

struct TextReader::Engines {
    QMutex mutex;
    std::vector<TessBaseAPI *> idle;
};

TextReader::TextReader(const QString &languages) : m_languages(languages), m_engines(std::make_unique<Engines>())
{
    const Tesseract &t = Tesseract::get();
    if (!t.loaded) {
        m_problem = QStringLiteral("Tesseract not found");
        return;
    }
    const QDir data(tessdataFolder());
    for (const QString &language : languages.split(QLatin1Char('+'))) {
        if (!data.exists(language + QStringLiteral(".traineddata"))) {
            m_problem = QStringLiteral("Tesseract language data not found: ") + language;
            return;
        }
    }
}

TextReader::~TextReader()
{
    const Tesseract &t = Tesseract::get();
    for (TessBaseAPI *api : m_engines->idle) {
        t.end(api);
        t.destroy(api);
    }
}

TextReader &TextReader::shared(const QString &languages)
{
    static QMutex mutex;
    static std::map<QString, std::unique_ptr<TextReader>> readers;
    QMutexLocker lock(&mutex);
    auto &r = readers[languages];
    if (!r)
        r = std::make_unique<TextReader>(languages);
    return *r;
}

bool isPictureTexture(const QRect &word, const QString &text, float confidence, const QRegion &pictures)
{
    const bool letters = hasLetterOrDigit(text);
    if ((letters && confidence >= kTextConfidence) || pictures.isEmpty() || word.isEmpty())
        return false;
    qint64 inside = 0;
    for (const QRect &r : pictures.intersected(word))
        inside += qint64(r.width()) * r.height();
    return 2 * inside > qint64(word.width()) * word.height();
}

std::optional<QList<TextLine>> TextReader::read(const QImage &page, int dpi, const QRegion &pictures)
{
    if (!m_problem.isEmpty())
        return std::nullopt;
    const Tesseract &t = Tesseract::get();
    if (t.singleThreaded)
        t.singleThreaded(0);
    TessBaseAPI *api = nullptr;
    {
        QMutexLocker lock(&m_engines->mutex);
        if (!m_engines->idle.empty()) {
            api = m_engines->idle.back();
            m_engines->idle.pop_back();
        }
    }
    if (!api) {
        api = t.create();
        t.setVariable(api, "debug_file", "/dev/null"); // its notes would land on our stderr
        if (t.init(api, QFile::encodeName(tessdataFolder()).constData(), m_languages.toUtf8().constData()) != 0) {
            t.destroy(api);
            return std::nullopt;
        }
        // Negative text comes here already turned positive (the invert profiles);
        // trying every doubtful line again inverted costs time for nothing. Set
        // after init, which starts the engine's settings afresh.
        t.setVariable(api, "tessedit_do_invert", "0");
        // Tesseract's library takes the page as one block of text unless told
        // otherwise (its command line asks for the layout). As one block, lines run
        // on through photographs and their texture is read as words: a quarter of
        // the words on a page with two photographs were not on it.
        t.setVariable(api, "tessedit_pageseg_mode", "3");
    }
    // Finer pages are read at kReadingDpi, where Tesseract reads best. Shrunk
    // further, to 210 dpi, 300-dpi scans lost words: whole lines beside a
    // photograph, one word in thirty of an English bitonal page.
    // A colour page goes in in colour: Tesseract thresholds each channel on its
    // own, and read in grey, coloured text beside photographs lost one word in sixty.
    const bool colour = !page.allGray();
    QImage input = page.convertToFormat(colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    const double scale = dpi > kReadingDpi ? double(kReadingDpi) / dpi : 1.0;
    if (scale < 1)
        input = input.scaled(std::max(1, int(std::lround(input.width() * scale))),
                             std::max(1, int(std::lround(input.height() * scale))), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    t.setImage(api, input.constBits(), input.width(), input.height(), colour ? 3 : 1, int(input.bytesPerLine()));
    t.setResolution(api, scale < 1 ? kReadingDpi : dpi);
    std::optional<QList<TextLine>> lines;
    if (t.recognize(api, nullptr) == 0) {
        lines.emplace();
        if (TessResultIterator *it = t.iterator(api)) {
            const TessPageIterator *pi = t.pageIterator(it);
            auto box = [&](TessPageIteratorLevel level) {
                int l = 0, top = 0, r = 0, b = 0;
                t.boundingBox(pi, level, &l, &top, &r, &b);
                return QRect(QPoint(int(std::floor(l / scale)), int(std::floor(top / scale))),
                             QPoint(int(std::ceil(r / scale)) - 1, int(std::ceil(b / scale)) - 1))
                    .intersected(page.rect());
            };
            bool gap = false; // texture dropped since the line's last word
            do {
                char *word = t.text(it, tesseract::RIL_WORD);
                const QString text = QString::fromUtf8(word).trimmed();
                t.deleteText(word);
                if (t.atBeginningOf(pi, tesseract::RIL_TEXTLINE) || lines->isEmpty()) {
                    lines->append(TextLine{box(tesseract::RIL_TEXTLINE), {}});
                    gap = false;
                }
                const float confidence = t.confidence(it, tesseract::RIL_WORD);
                if (text.isEmpty() || isNoiseWord(text, confidence))
                    continue;
                const QRect wordBox = box(tesseract::RIL_WORD);
                if (isPictureTexture(wordBox, text, confidence, pictures)) {
                    // The line's box took the texture in; its words alone bound it
                    // now, and words past the picture start a line of their own, so
                    // that no word's box reaches across the picture.
                    lines->last().box = QRect();
                    gap = true;
                    continue;
                }
                if (gap && !lines->last().words.isEmpty())
                    lines->append(TextLine{QRect(), {}});
                gap = false;
                lines->last().words.append(TextWord{wordBox, text});
            } while (t.next(it, tesseract::RIL_WORD));
            t.deleteIterator(it);
        }
    }
    t.clear(api);
    QMutexLocker lock(&m_engines->mutex);
    m_engines->idle.push_back(api);
    return lines;
}

std::optional<Failure> addTextLayer(const QString &languages, const QImage &image, int dpi, const QRegion &pictures,
                                    const QString &page, const QString &parameter, bool verbose)
{
    TextReader &reader = TextReader::shared(languages);
    static std::once_flag warned;
    QElapsedTimer clock;
    clock.start();
    const auto lines = reader.read(image, dpi, pictures);
    if (!lines) {
        std::call_once(warned, [&] {
            // One line, carrying "Parameter:" so that the window's log keeps it.
            const QByteArray text = QByteArray(ToolMarker::Warning) + ": pages coded without a text layer ("
                                    + (reader.problem().isEmpty() ? QByteArray("Tesseract could not start")
                                                                  : reader.problem().toUtf8())
                                    + "). " + ToolMarker::Parameter + ' ' + languages.toUtf8() + '\n';
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            std::fflush(stderr);
        });
        return std::nullopt;
    }
    qsizetype words = 0;
    for (const TextLine &l : *lines)
        words += l.words.size();
    if (words > 0) {
        const QString txt = QFileInfo(page).dir().filePath(QStringLiteral("page.txt"));
        FileOut f(txt);
        const bool written = f.write(hiddenText(*lines, image.size(), dpi));
        if (!f.close() || !written)
            return Failure::error(QStringLiteral("Cannot write temporary file"), txt, f.reason());
        QByteArray script = "select 1; set-txt ";
        appendQuoted(script, txt);
        script += "; save";
        if (auto failed = runTool(QStringLiteral("djvused"), {page, QStringLiteral("-e"), QString::fromUtf8(script)},
                                  parameter))
            return failed;
    }
    if (verbose)
        printLine(QStringLiteral("Text layer: %1 words (%2) in %3 s for ")
                      .arg(words).arg(languages).arg(clock.elapsed() / 1000.0, 0, 'f', 2)
                  + parameter);
    return std::nullopt;
}

} // namespace morvex
