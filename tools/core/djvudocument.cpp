#include "djvudocument.h"

#include <QFile>
#include <QStringList>

#include <libdjvu/ddjvuapi.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace morvex {

namespace {
// Debian's DjVuLibre guards against a document that includes itself with a marker
// kept for the whole process, not per thread: two pages resolving the same shared
// component at once (every page of a book includes its annotations) can trip it
// although nothing is wrong. Decoding runs side by side under the shared lock; a
// page refused that way is decoded again alone, where the check means what it says.
std::shared_mutex decoding;
const char kRecursionCheck[] = "recursive opening of the same file";
// Rows of the page, at its own resolution, rendered beyond each side of a band: the
// library rebuilds a background only approximately near the edge of what it is asked
// for. Twice the most seen to matter on DjVuLibre's own books at 75 to 400 dpi.
constexpr qint64 kMarginPageRows = 256;
} // namespace

DjvuDocument::DjvuDocument() = default;

DjvuDocument::~DjvuDocument()
{
    if (m_document)
        ddjvu_document_release(m_document);
    if (m_context)
        ddjvu_context_release(m_context);
}

// The error texts among the waiting messages. The queue must be emptied whatever it
// holds: the library keeps every message until it is popped.
QString DjvuDocument::drainMessages(bool wait)
{
    QStringList said;
    if (wait)
        ddjvu_message_wait(m_context);
    while (const ddjvu_message_t *msg = ddjvu_message_peek(m_context)) {
        if (msg->m_any.tag == DDJVU_ERROR && msg->m_error.message)
            said << QString::fromLocal8Bit(msg->m_error.message).trimmed();
        ddjvu_message_pop(m_context);
    }
    said.removeDuplicates();
    return said.join(QLatin1Char(' '));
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
    m_document = ddjvu_document_create_by_filename(m_context, QFile::encodeName(path).constData(), 1);
    if (!m_document)
        return drainMessages(false);
    QString said;
    while (!ddjvu_document_decoding_done(m_document))
        said += drainMessages(true);
    said += drainMessages(false);
    if (ddjvu_document_decoding_error(m_document) || pageCount() < 1)
        return said.isEmpty() ? QStringLiteral("no pages") : said;
    return {};
}

int DjvuDocument::pageCount() const
{
    return m_document ? ddjvu_document_get_pagenum(m_document) : 0;
}

ddjvu_page_s *DjvuDocument::decode(int pageNo, QString *error)
{
    ddjvu_page_t *page = ddjvu_page_create_by_pageno(m_document, pageNo - 1);
    if (!page) {
        *error = drainMessages(false);
        return nullptr;
    }
    QString said;
    while (!ddjvu_page_decoding_done(page))
        said += drainMessages(true);
    said += drainMessages(false);
    // ddjvu gives up on a page at the first error message, even when some of it
    // decoded; a half page is not written as if it were whole.
    if (ddjvu_page_decoding_error(page) || !said.isEmpty()) {
        ddjvu_page_release(page);
        *error = said.isEmpty() ? QStringLiteral("cannot decode the page") : said;
        return nullptr;
    }
    return page;
}

RenderResult DjvuDocument::render(int pageNo, int dpi, PagePixels pixels, int bandRows,
                                  const std::function<bool(const PageLayout &)> &start,
                                  const std::function<bool(const QImage &band)> &take, QString *error)
{
    ddjvu_page_t *page = nullptr;
    {
        std::shared_lock together(decoding);
        page = decode(pageNo, error);
    }
    if (!page && error->contains(QLatin1String(kRecursionCheck))) {
        // The refused file stays refused in this document's cache: start afresh.
        const QString why = open(m_path);
        if (!why.isEmpty()) {
            *error = why;
            return RenderResult::Failed;
        }
        std::unique_lock alone(decoding);
        page = decode(pageNo, error);
    }
    if (!page)
        return RenderResult::Failed;
    // Whatever way this returns, the page and its decoded layers go with it.
    const auto release = [](ddjvu_page_t *p) { ddjvu_page_release(p); }; // a macro in the library's header
    const std::unique_ptr<ddjvu_page_t, decltype(release)> owned(page, release);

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
        *error = QStringLiteral("no memory for a %1x%2 band").arg(whole.w).arg(buffer.height());
        return RenderResult::Failed;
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
    const int height = layout.size.height();
    for (int y = 0; y < height; y += rows) {
        const int n = std::min(rows, height - y);
        // Rendered with the margin, kept without it.
        const int top = std::max(0, y - margin), bottom = std::min(height, y + n + margin);
        ddjvu_rect_t part{0, top, whole.w, unsigned(bottom - top)};
        if (!ddjvu_page_render(page, mode, &whole, &part, format.get(), (unsigned long)buffer.bytesPerLine(),
                               reinterpret_cast<char *>(buffer.bits()))) {
            const QString said = drainMessages(false);
            *error = said.isEmpty() ? QStringLiteral("cannot render the page") : said;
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
    drainMessages(false);
    return RenderResult::Rendered;
}

QImage DjvuDocument::render(int pageNo, int dpi, PagePixels pixels, QString *error)
{
    QImage image;
    PageLayout shape;
    const RenderResult done = render(
        pageNo, dpi, pixels, std::numeric_limits<int>::max(),
        [&](const PageLayout &layout) {
            shape = layout;
            return true;
        },
        [&](const QImage &band) {
            image = band;
            return true;
        },
        error);
    if (done != RenderResult::Rendered)
        return {};
    image.setDotsPerMeterX(shape.dotsPerMeterX);
    image.setDotsPerMeterY(shape.dotsPerMeterY);
    return image;
}

} // namespace morvex
