#include "djvudocument.h"

#include <QFile>
#include <QStringList>

#include <libdjvu/ddjvuapi.h>

#include <algorithm>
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

QImage DjvuDocument::render(int pageNo, int dpi, PagePixels pixels, QString *error)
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
            return {};
        }
        std::unique_lock alone(decoding);
        page = decode(pageNo, error);
    }
    if (!page)
        return {};
    QString said;

    const int iw = ddjvu_page_get_width(page);
    const int ih = ddjvu_page_get_height(page);
    const int res = std::max(1, ddjvu_page_get_resolution(page));
    const int want = dpi > 0 ? dpi : res;
    // The size rule of ddjvu -scale, aspect kept, so that the pixels match its output.
    ddjvu_rect_t rect{0, 0, std::max(1u, unsigned(qint64(iw) * want / res)), std::max(1u, unsigned(qint64(ih) * want / res))};
    const double dw = double(iw) / rect.w, dh = double(ih) / rect.h;
    if (dw > dh)
        rect.h = std::max(1u, unsigned(ih / dw));
    else
        rect.w = std::max(1u, unsigned(iw / dh));
    const bool fullSize = int(rect.w) == iw && int(rect.h) == ih;
    const bool bitonal = ddjvu_page_get_type(page) == DDJVU_PAGETYPE_BITONAL;

    ddjvu_format_style_t style = DDJVU_FORMAT_RGB24;
    if (pixels == PagePixels::Black || (pixels == PagePixels::Natural && bitonal && fullSize))
        style = DDJVU_FORMAT_MSBTOLSB;
    else if (pixels == PagePixels::Grey || (pixels == PagePixels::Natural && bitonal))
        style = DDJVU_FORMAT_GREY8;
    QImage image(int(rect.w), int(rect.h),
                 style == DDJVU_FORMAT_MSBTOLSB ? QImage::Format_Mono
                 : style == DDJVU_FORMAT_GREY8  ? QImage::Format_Grayscale8
                                                : QImage::Format_RGB888);
    if (image.isNull()) {
        ddjvu_page_release(page);
        *error = QStringLiteral("no memory for a %1x%2 page").arg(rect.w).arg(rect.h);
        return {};
    }
    if (style == DDJVU_FORMAT_MSBTOLSB)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});

    ddjvu_format_t *format = ddjvu_format_create(style, 0, nullptr);
    ddjvu_format_set_row_order(format, 1);
    const bool rendered = ddjvu_page_render(page, pixels == PagePixels::Black ? DDJVU_RENDER_BLACK : DDJVU_RENDER_COLOR,
                                            &rect, &rect, format, (unsigned long)image.bytesPerLine(),
                                            reinterpret_cast<char *>(image.bits()));
    ddjvu_format_release(format);
    said = drainMessages(false);
    ddjvu_page_release(page);
    if (!rendered) {
        *error = said.isEmpty() ? QStringLiteral("cannot render the page") : said;
        return {};
    }
    image.setDotsPerMeterX(qRound(double(res) * rect.w / iw / 0.0254));
    image.setDotsPerMeterY(qRound(double(res) * rect.h / ih / 0.0254));
    return image;
}

} // namespace morvex
