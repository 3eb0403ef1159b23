#include "djvudocument.h"
#include "suite.h"

#include <QFile>
#include <QStringList>

#include <libdjvu/ddjvuapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <thread>

namespace morvex {

namespace {
// Debian's DjVuLibre guards against a document that includes itself with a marker
// kept for the whole process, not per thread: two pages resolving the same shared
// component at once (every page of a book includes its annotations) can trip it
// although nothing is wrong. Decoding runs side by side under the shared lock; a
// page refused that way is decoded again alone, where the check means what it says.
// Rendering takes the same lock, for the library's tables below.
std::shared_mutex decoding;
// DjVuLibre fills some tables of its renderer on first use without a guard: pages
// rendered side by side for the first time in a process came out a grey level off in
// a few pixels (one run in a hundred; never after one rendering alone). The first
// rendering of each kind runs alone.
std::mutex kindsMutex;
std::set<int> renderedKinds;

bool renderedBefore(int kind)
{
    const std::lock_guard lock(kindsMutex);
    return renderedKinds.count(kind) != 0;
}
const char kRecursionCheck[] = "recursive opening of the same file";
constexpr auto kLastWordGrace = std::chrono::seconds(5);
// Rows of the page, at its own resolution, rendered beyond each side of a band: the
// library rebuilds a background only approximately near the edge of what it is asked
// for. Twice the most seen to matter on DjVuLibre's own books at 75 to 400 dpi.
constexpr qint64 kMarginPageRows = 256;

QString errorText(const ddjvu_message_t *msg)
{
    return msg->m_error.message ? QString::fromUtf8(msg->m_error.message).trimmed() : QString();
}

// ddjvu_page_release is a macro in the library's header.
struct PageRelease {
    void operator()(ddjvu_page_t *page) const { ddjvu_page_release(page); }
};
using OwnedPage = std::unique_ptr<ddjvu_page_t, PageRelease>;

// One message apart from the next, each said once.
QString joined(QStringList said)
{
    said.removeAll(QString());
    said.removeDuplicates();
    return said.join(QLatin1Char(' '));
}
} // namespace

DjvuDocument::DjvuDocument() = default;

DjvuDocument::~DjvuDocument()
{
    if (m_document)
        ddjvu_document_release(m_document);
    if (m_context)
        ddjvu_context_release(m_context);
}

// The errors the library gave while one page decoded, sorted by what they named.
struct DjvuDocument::Heard {
    QStringList page;     // the page itself
    QStringList document; // only the document: the page's own file or a shared one, or a late word of another page
    bool lastWord = true; // the page's last message came
};

// While a job runs, its last message is still to come, so this waits as long as that
// takes. Once the job's status is final its last message comes at once; the grace
// only keeps a library that never sends it from holding the decoder for ever.
const ddjvu_message_t *DjvuDocument::nextMessage(bool jobEnded)
{
    if (!jobEnded)
        return ddjvu_message_wait(m_context);
    const auto until = std::chrono::steady_clock::now() + kLastWordGrace;
    for (;;) {
        if (const ddjvu_message_t *msg = ddjvu_message_peek(m_context))
            return msg;
        if (std::chrono::steady_clock::now() >= until)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool DjvuDocument::namesPage(const ddjvu_message_t *msg, ddjvu_page_t *page) const
{
    return page && (msg->m_any.page == page || (msg->m_any.job && msg->m_any.job == ddjvu_page_job(page)));
}

// The library clears a released page from its messages, so a late word of a page let
// go looks like the document's; one naming a document let go names none.
bool DjvuDocument::namesOnlyDocument(const ddjvu_message_t *msg) const
{
    return m_document && msg->m_any.document == m_document && !msg->m_any.page;
}

// Everything until the page's decoding thread has ended, which the library marks with
// a page-info message sent once the page's status is final. A page whose size became
// known sent an earlier one, followed by a relayout; a page that failed before that
// sends only the last.
DjvuDocument::Heard DjvuDocument::listenToPage(ddjvu_page_t *page)
{
    Heard heard;
    bool sized = false;
    for (bool ended = false; !ended;) {
        const ddjvu_message_t *msg = nextMessage(ddjvu_page_decoding_done(page));
        if (!msg) {
            heard.lastWord = false;
            break;
        }
        if (namesPage(msg, page)) {
            if (msg->m_any.tag == DDJVU_ERROR)
                heard.page << errorText(msg);
            else if (msg->m_any.tag == DDJVU_RELAYOUT)
                sized = true;
            else if (msg->m_any.tag == DDJVU_PAGEINFO)
                ended = ddjvu_page_decoding_done(page) && (sized || ddjvu_page_get_width(page) <= 0);
        } else if (namesOnlyDocument(msg) && msg->m_any.tag == DDJVU_ERROR) {
            heard.document << errorText(msg);
        }
        ddjvu_message_pop(m_context);
    }
    return heard;
}

// What is queued now, without waiting: the library reports a rendering's errors
// before the call returns. The queue is emptied whatever it holds, as the library
// keeps every message until it is popped.
DjvuDocument::Heard DjvuDocument::takeWaiting(ddjvu_page_t *page)
{
    Heard heard;
    while (const ddjvu_message_t *msg = ddjvu_message_peek(m_context)) {
        if (msg->m_any.tag == DDJVU_ERROR) {
            if (namesPage(msg, page))
                heard.page << errorText(msg);
            else if (namesOnlyDocument(msg) || !m_document)
                heard.document << errorText(msg);
        }
        ddjvu_message_pop(m_context);
    }
    return heard;
}

QString DjvuDocument::open(const QString &path)
{
    std::unique_lock alone(decoding);
    m_path = path;
    if (m_document) {
        ddjvu_document_release(m_document);
        m_document = nullptr;
    }
    if (!m_context)
        m_context = ddjvu_context_create("djvudecode");
    if (!m_context)
        return QStringLiteral("cannot create a DjVuLibre context");
    takeWaiting(nullptr); // about the document let go
    m_document = ddjvu_document_create_by_filename(m_context, QFile::encodeName(path).constData(), 1);
    if (!m_document) {
        const QString said = joined(takeWaiting(nullptr).document);
        return said.isEmpty() ? QStringLiteral("cannot open the document") : said;
    }
    // The opening thread tells its outcome in a docinfo message and, when it failed,
    // the reason after that. It is not left running: the library looks its texts up
    // in tables that the end of the process destroys.
    QStringList said;
    bool told = false, explained = false;
    for (;;) {
        const bool ended = ddjvu_document_decoding_done(m_document);
        if (ended && told && (explained || !ddjvu_document_decoding_error(m_document)))
            break;
        const ddjvu_message_t *msg = nextMessage(ended);
        if (!msg)
            break;
        if (namesOnlyDocument(msg)) {
            if (msg->m_any.tag == DDJVU_DOCINFO) {
                told = true;
            } else if (msg->m_any.tag == DDJVU_ERROR) {
                said << errorText(msg);
                explained = told;
            }
        }
        ddjvu_message_pop(m_context);
    }
    if (ddjvu_document_decoding_error(m_document) || pageCount() < 1)
        return said.isEmpty() ? QStringLiteral("no pages") : joined(said);
    return {};
}

int DjvuDocument::pageCount() const
{
    return m_document ? ddjvu_document_get_pagenum(m_document) : 0;
}

// One attempt at the page: null, with the reason in *error, when it failed. When the
// document spoke meanwhile, its words may be a late word of another page, or the
// process-wide check refusing a shared component; decoding `alone` on a fresh
// document, they can only be this page's.
ddjvu_page_s *DjvuDocument::decode(int pageNo, bool alone, QString *error, bool *documentSpoke)
{
    *documentSpoke = false;
    OwnedPage page(ddjvu_page_create_by_pageno(m_document, pageNo - 1));
    if (!page) {
        const Heard heard = takeWaiting(nullptr);
        *error = joined(heard.document);
        if (error->isEmpty())
            *error = QStringLiteral("cannot decode the page");
        return nullptr;
    }
    const Heard heard = listenToPage(page.get());
    *documentSpoke = !heard.document.isEmpty();
    // ddjvu gives up on a page at the first error message, even when some of it
    // decoded; a half page is not written as if it were whole.
    if (!ddjvu_page_decoding_error(page.get()) && heard.page.isEmpty() && !(alone && *documentSpoke))
        return page.release();
    *error = joined(heard.page + heard.document);
    if (error->isEmpty())
        *error = heard.lastWord ? QStringLiteral("cannot decode the page")
                                : QStringLiteral("cannot decode the page, and the library did not say why");
    return nullptr;
}

RenderResult DjvuDocument::render(int pageNo, int dpi, PagePixels pixels, int bandRows,
                                  const std::function<bool(const PageLayout &)> &start,
                                  const std::function<bool(const QImage &band)> &take, QString *error)
{
    // A page too large for the memory fails alone; the others go on.
    try {
        return renderPage(pageNo, dpi, pixels, bandRows, start, take, error);
    } catch (const std::bad_alloc &) {
        *error = systemReason(ENOMEM);
        return RenderResult::NoMemory;
    }
}

RenderResult DjvuDocument::renderPage(int pageNo, int dpi, PagePixels pixels, int bandRows,
                                      const std::function<bool(const PageLayout &)> &start,
                                      const std::function<bool(const QImage &band)> &take, QString *error)
{
    // Whatever way this returns, the page and its decoded layers go with it.
    OwnedPage owned;
    bool documentSpoke = false;
    {
        std::shared_lock together(decoding);
        owned.reset(decode(pageNo, false, error, &documentSpoke));
    }
    if (documentSpoke || (!owned && error->contains(QLatin1String(kRecursionCheck)))) {
        // A refused file stays refused in this document's cache: start afresh.
        owned.reset();
        const QString why = open(m_path);
        if (!why.isEmpty()) {
            *error = why;
            return RenderResult::Failed;
        }
        std::unique_lock alone(decoding);
        owned.reset(decode(pageNo, true, error, &documentSpoke));
    }
    if (!owned)
        return RenderResult::Failed;
    ddjvu_page_t *const page = owned.get();

    const int iw = ddjvu_page_get_width(page);
    const int ih = ddjvu_page_get_height(page);
    const int res = std::max(1, ddjvu_page_get_resolution(page));
    const int want = dpi > 0 ? dpi : res;
    // The size rule of ddjvu -scale, aspect kept, so that the pixels match its output.
    ddjvu_rect_t whole{0, 0, std::max(1u, unsigned(qint64(iw) * want / res)), std::max(1u, unsigned(qint64(ih) * want / res))};
    const double dw = double(iw) / whole.w, dh = double(ih) / whole.h;
    if (dw > dh)
        whole.h = std::max(1u, unsigned(ih / dw));
    else
        whole.w = std::max(1u, unsigned(iw / dh));
    const bool fullSize = int(whole.w) == iw && int(whole.h) == ih;
    const bool bitonal = ddjvu_page_get_type(page) == DDJVU_PAGETYPE_BITONAL;

    ddjvu_format_style_t style = DDJVU_FORMAT_RGB24;
    if (pixels == PagePixels::Black || (pixels == PagePixels::Natural && bitonal && fullSize))
        style = DDJVU_FORMAT_MSBTOLSB;
    else if (pixels == PagePixels::Grey || (pixels == PagePixels::Natural && bitonal))
        style = DDJVU_FORMAT_GREY8;
    PageLayout layout;
    layout.size = QSize(int(whole.w), int(whole.h));
    layout.format = style == DDJVU_FORMAT_MSBTOLSB ? QImage::Format_Mono
                    : style == DDJVU_FORMAT_GREY8  ? QImage::Format_Grayscale8
                                                   : QImage::Format_RGB888;
    layout.dotsPerMeterX = qRound(double(res) * whole.w / iw / 0.0254);
    layout.dotsPerMeterY = qRound(double(res) * whole.h / ih / 0.0254);

    // A bitonal page is drawn exactly whatever the rectangle.
    const int margin = bitonal || bandRows >= layout.size.height()
                           ? 0
                           : int(std::min<qint64>((kMarginPageRows * whole.h + ih - 1) / ih, layout.size.height()));
    // At least twice the margin, so that a band is not mostly rows rendered for nothing.
    const int rows = std::clamp(std::max(bandRows, 2 * margin), 1, layout.size.height());
    QImage buffer(layout.size.width(), std::min(rows + 2 * margin, layout.size.height()), layout.format);
    if (buffer.isNull()) {
        *error = systemReason(ENOMEM);
        return RenderResult::NoMemory;
    }
    if (style == DDJVU_FORMAT_MSBTOLSB)
        buffer.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    if (!start(layout))
        return RenderResult::Stopped;

    const std::unique_ptr<ddjvu_format_t, void (*)(ddjvu_format_t *)> format(ddjvu_format_create(style, 0, nullptr),
                                                                               ddjvu_format_release);
    ddjvu_format_set_row_order(format.get(), 1);
    ddjvu_format_set_y_direction(format.get(), 1); // band rectangles counted from the top
    const ddjvu_render_mode_t mode = pixels == PagePixels::Black ? DDJVU_RENDER_BLACK : DDJVU_RENDER_COLOR;
    const int kind = ((ddjvu_page_get_type(page) * 8 + style) * 8 + mode) * 2 + (fullSize ? 0 : 1);
    const int height = layout.size.height();
    for (int y = 0; y < height; y += rows) {
        const int n = std::min(rows, height - y);
        // Rendered with the margin, kept without it.
        const int top = std::max(0, y - margin), bottom = std::min(height, y + n + margin);
        ddjvu_rect_t part{0, top, whole.w, unsigned(bottom - top)};
        bool drawn = false;
        const auto draw = [&] {
            drawn = ddjvu_page_render(page, mode, &whole, &part, format.get(), (unsigned long)buffer.bytesPerLine(),
                                      reinterpret_cast<char *>(buffer.bits()));
        };
        if (renderedBefore(kind)) {
            const std::shared_lock together(decoding);
            draw();
        } else {
            const std::unique_lock alone(decoding);
            draw();
            const std::lock_guard lock(kindsMutex);
            renderedKinds.insert(kind);
        }
        const Heard heard = takeWaiting(page);
        if (!drawn || !heard.page.isEmpty()) {
            *error = joined(heard.page + heard.document);
            if (error->isEmpty())
                *error = QStringLiteral("cannot render the page");
            return RenderResult::Failed;
        }
        if (y == top && n == buffer.height()) { // the whole buffer: shared, so it may outlive this call
            if (!take(buffer))
                return RenderResult::Stopped;
            continue;
        }
        QImage band(buffer.bits() + qsizetype(y - top) * buffer.bytesPerLine(), buffer.width(), n,
                    buffer.bytesPerLine(), buffer.format());
        if (style == DDJVU_FORMAT_MSBTOLSB)
            band.setColorTable(buffer.colorTable());
        if (!take(band))
            return RenderResult::Stopped;
    }
    return RenderResult::Rendered;
}

RenderResult DjvuDocument::render(int pageNo, int dpi, PagePixels pixels, QImage *image, QString *error)
{
    PageLayout shape;
    const RenderResult done = render(
        pageNo, dpi, pixels, std::numeric_limits<int>::max(),
        [&](const PageLayout &layout) {
            shape = layout;
            return true;
        },
        [&](const QImage &band) {
            *image = band;
            return true;
        },
        error);
    if (done != RenderResult::Rendered) {
        *image = QImage();
        return done;
    }
    image->setDotsPerMeterX(shape.dotsPerMeterX);
    image->setDotsPerMeterY(shape.dotsPerMeterY);
    return done;
}

} // namespace morvex
