/*
 * Reads the words on a page image with Tesseract and adds them to a one-page DjVu file as its
 * hidden text layer. The Tesseract library and its functions are resolved at run time into one
 * process-wide table. A TextReader for each language string keeps a pool of initialised engines,
 * which concurrent read calls take and give back under a mutex. addTextLayer reads the page, turns
 * the lines and words into DjVu's text s-expression with hiddenText, writes that to page.txt
 * beside the page and has djvused set it as the page's text. When Tesseract or its language data
 * is missing, pages are left without text and one warning is printed per process.
 */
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

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace morvex {

namespace {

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
    decltype(&TessPageIteratorIsAtBeginningOf) atBeginningOf = nullptr;
    decltype(&TessPageIteratorBoundingBox) boundingBox = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    void (*singleThreaded)(int) = nullptr; // omp_set_max_active_levels, per thread
    // True only when the library loaded and every function above resolved; the && chain stops at
    // the first missing name, leaving the later pointers null.
    bool loaded = false;

    // The library is looked up by name together with the build's major version number, so QLibrary
    // asks for that major version of the library.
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
                 && bind(atBeginningOf, "TessPageIteratorIsAtBeginningOf")
                 && bind(boundingBox, "TessPageIteratorBoundingBox") && bind(deleteText, "TessDeleteText");
    }

    // Resolves one exported symbol into a typed function pointer; false when the library does not
    // export it.
    template <typename F>
    bool bind(F &f, const char *name)
    {
        f = reinterpret_cast<F>(lib.resolve(name));
        return f != nullptr;
    }

    // One instance for the process, built on the first call; C++ runs a function-local static's
    // construction once even when threads arrive together, so the library is loaded at most once.
    static Tesseract &get()
    {
        static Tesseract t;
        return t;
    }
};

// TESSDATA_PREFIX is used when it is set and non-empty; otherwise the folder fixed at build time.
QString tessdataFolder()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QStringLiteral(MORVEX_TESSDATA) : prefix;
}

// Writes text as a double-quoted string for djvused. The UTF-8 bytes go through, except that a
// quote or backslash gets a backslash before it, and each control byte or DEL becomes a backslash
// and three octal digits, so a newline (10) is written as \012. Bytes of 0x80 and above are copied
// unchanged, which keeps non-ASCII letters in UTF-8.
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

// Turns an inclusive Qt rectangle, with rows counted from the top, into DjVu's xmin ymin xmax
// ymax, whose right and top edges are exclusive. On a page 1000 high, left 10, top 20, right 59,
// bottom 39 gives 10 960 60 980.
void appendBox(QByteArray &out, const QRect &box, int pageHeight)
{
    // DjVu counts rows from the bottom; the box runs from its lower-left corner.
    out += ' ' + QByteArray::number(box.left()) + ' ' + QByteArray::number(pageHeight - 1 - box.bottom())
           + ' ' + QByteArray::number(box.right() + 1) + ' ' + QByteArray::number(pageHeight - box.top());
}

} // namespace

// Builds the page's text s-expression. It starts with a page box of the whole image, then adds one
// line entry for each line that has words; each line entry holds its word entries with their
// quoted text. Lines without words are left out, and the result ends with ")\n".
QByteArray hiddenText(const QList<TextLine> &lines, QSize page)
{
    QByteArray out = "(page 0 0 " + QByteArray::number(page.width()) + ' ' + QByteArray::number(page.height());
    for (const TextLine &line : lines) {
        if (line.words.isEmpty())
            continue;
        out += "\n (line";
        appendBox(out, line.box, page.height());
        for (const TextWord &w : line.words) {
            out += "\n  (word";
            // Words take their line's height: a highlight reads better without the
            // ragged edges, and the layer comes out a tenth smaller.
            appendBox(out, QRect(QPoint(w.box.left(), line.box.top()), QPoint(w.box.right(), line.box.bottom())),
                      page.height());
            out += ' ';
            appendQuoted(out, w.text);
            out += ')';
        }
        out += ')';
    }
    out += ")\n";
    return out;
}

// The engines not in use. read takes an engine from the back and puts it back there, so the pool
// grows to the largest number of reads that ever ran at once on this reader.
struct TextReader::Engines {
    QMutex mutex;
    std::vector<TessBaseAPI *> idle;
};

// Only checks that Tesseract loaded and that each '+'-separated language has its .traineddata file
// in the data folder; for eng+deu that means eng.traineddata and deu.traineddata. Engines are made
// later, by read. The first missing piece is kept in m_problem, and then every read gives nothing.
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

// Ends and frees the engines held in the pool.
TextReader::~TextReader()
{
    const Tesseract &t = Tesseract::get();
    for (TessBaseAPI *api : m_engines->idle) {
        t.end(api);
        t.destroy(api);
    }
}

// Keeps one reader per exact language string for the rest of the process, so its engine pool is
// reused from page to page. The static mutex stops two concurrent first calls from building two
// readers. eng+deu and deu+eng are separate readers.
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

// Gives the lines Tesseract found. It gives nullopt when the reader has a problem, when a new
// engine fails to initialise or when recognition fails. An empty list means recognition ran and
// found nothing.
std::optional<QList<TextLine>> TextReader::read(const QImage &page, int dpi)
{
    if (!m_problem.isEmpty())
        return std::nullopt;
    const Tesseract &t = Tesseract::get();
    // Sets OpenMP's active parallel levels to 0 on this reading thread before Tesseract runs, so
    // that Tesseract's parallel regions do not spread over other cores.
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
    // A new engine is made only when the pool is empty. Its variables and languages are set once
    // and stay for every later page it reads. An engine whose init fails is freed and never
    // pooled.
    if (!api) {
        api = t.create();
        t.setVariable(api, "debug_file", "/dev/null"); // its notes would land on our stderr
        // Negative text comes here already turned positive (the invert profiles);
        // trying every doubtful line again inverted costs time for nothing.
        t.setVariable(api, "tessedit_do_invert", "0");
        if (t.init(api, QFile::encodeName(tessdataFolder()).constData(), m_languages.toUtf8().constData()) != 0) {
            t.destroy(api);
            return std::nullopt;
        }
    }
    // Converted to 8-bit grey so the buffer matches the one byte per pixel passed to setImage;
    // bytesPerLine passes on Qt's row padding.
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    t.setImage(api, grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    t.setResolution(api, dpi);
    std::optional<QList<TextLine>> lines;
    if (t.recognize(api, nullptr) == 0) {
        lines.emplace();
        if (TessResultIterator *it = t.iterator(api)) {
            const TessPageIterator *pi = t.pageIterator(it);
            // Tesseract reports right and bottom one past the box, so one less gives the inclusive
            // QRect that appendBox expects: a word from x 10 to 60 becomes left 10, right 59.
            auto box = [&](TessPageIteratorLevel level) {
                int l = 0, top = 0, r = 0, b = 0;
                t.boundingBox(pi, level, &l, &top, &r, &b);
                return QRect(QPoint(l, top), QPoint(r - 1, b - 1));
            };
            // Walks the result word by word. A new line entry starts where the iterator begins a
            // text line, or on the first word, so each word lands in the line that holds it. Words
            // that are blank after trimming are dropped, which can leave a line with no words.
            do {
                char *word = t.text(it, tesseract::RIL_WORD);
                const QString text = QString::fromUtf8(word).trimmed();
                t.deleteText(word);
                if (t.atBeginningOf(pi, tesseract::RIL_TEXTLINE) || lines->isEmpty())
                    lines->append(TextLine{box(tesseract::RIL_TEXTLINE), {}});
                if (!text.isEmpty())
                    lines->last().words.append(TextWord{box(tesseract::RIL_WORD), text});
            } while (t.next(it, tesseract::RIL_WORD));
            t.deleteIterator(it);
        }
    }
    // Clear drops this page's image and results. The engine goes back to the pool whether or not
    // recognition worked.
    t.clear(api);
    QMutexLocker lock(&m_engines->mutex);
    m_engines->idle.push_back(api);
    return lines;
}

// Returns nullopt both when the layer was added and when no text could be read; only a failure to
// write page.txt or a failing djvused run comes back as a Failure. page is the one-page DjVu file;
// parameter names it in messages.
std::optional<Failure> addTextLayer(const QString &languages, const QImage &image, int dpi,
                                    const QString &page, const QString &parameter, bool verbose)
{
    TextReader &reader = TextReader::shared(languages);
    // One warning per process, for whichever language string fails first.
    static std::once_flag warned;
    QElapsedTimer clock;
    clock.start();
    const auto lines = reader.read(image, dpi);
    // The page is still coded, only without text. A reader problem names the cause; otherwise an
    // engine failed to initialise or to recognise.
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
    // No words means no layer: page.txt and djvused are skipped, though the verbose line still
    // reports 0 words.
    if (words > 0) {
        const QString txt = QFileInfo(page).dir().filePath(QStringLiteral("page.txt"));
        QFile f(txt);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(hiddenText(*lines, image.size())) < 0
            || !f.flush())
            return Failure::error(QStringLiteral("Cannot write temporary file"), txt);
        f.close();
        // The script selects the file's only page, sets its text from page.txt and saves the DjVu
        // file in place. The path is quoted by the same rules as the words.
        QByteArray script = "select 1; set-txt ";
        appendQuoted(script, txt);
        script += "; save";
        if (auto failed = runTool(QStringLiteral("djvused"), {page, QStringLiteral("-e"), QString::fromUtf8(script)},
                                  parameter))
            return failed;
    }
    // Elapsed milliseconds become seconds with two decimals, so 1234 ms prints as 1.23 s.
    if (verbose)
        printLine(QStringLiteral("Text layer: %1 words (%2) in %3 s for ")
                      .arg(words).arg(languages).arg(clock.elapsed() / 1000.0, 0, 'f', 2)
                  + parameter);
    return std::nullopt;
}

} // namespace morvex
