#pragma once
// A DjVu document opened in-process through DjVuLibre's library.

#include <QImage>
#include <QString>

#include <functional>

struct ddjvu_context_s;
struct ddjvu_document_s;
struct ddjvu_page_s;
union ddjvu_message_s;

namespace morvex {

// How a page's pixels come out, after ddjvu's own rules so that a page matches
// what `ddjvu -format=...` writes.
enum class PagePixels {
    Natural, // pnm/tif: bitonal pages at full size 1-bit, scaled ones grey, the rest RGB
    Grey,    // pgm
    Colour,  // ppm
    Black,   // pbm: the mask, or the page reduced to 1 bit by the library
};

// A page's rendered size, pixel kind and resolution, known before its first row.
struct PageLayout {
    QSize size;
    QImage::Format format;
    int dotsPerMeterX = 0, dotsPerMeterY = 0;
};

enum class RenderResult {
    Rendered,
    Failed,   // the library's words in *error
    NoMemory, // the system's words for it in *error
    Stopped,  // a callback said no
};

// Each object owns its context: a thread waiting on a shared queue would take the
// messages of another thread's pages, so workers decoding side by side each open the
// document for themselves (one shared context measured no faster). A page fails on
// the errors that name it, and on those that name only the document while it decodes
// alone on a fresh one; it is let go only after its last message, so that nothing it
// says lands on the next page.
class DjvuDocument {
public:
    DjvuDocument();
    ~DjvuDocument();
    DjvuDocument(const DjvuDocument &) = delete;
    DjvuDocument &operator=(const DjvuDocument &) = delete;

    // Empty when the document opened; otherwise what the library said, once it has
    // said all it will about the failure.
    QString open(const QString &path);
    int pageCount() const;

    // Page `pageNo` (1-based) at `dpi` (0: the page's own), handed over `bandRows`
    // rows at a time, top to bottom, after `start`; each band is valid only during
    // its call. Only a band's worth of pixels (and rows around it) is held at a time.
    RenderResult render(int pageNo, int dpi, PagePixels pixels, int bandRows,
                        const std::function<bool(const PageLayout &)> &start,
                        const std::function<bool(const QImage &band)> &take, QString *error);
    // The whole page in one image, its resolution recorded; null unless Rendered.
    RenderResult render(int pageNo, int dpi, PagePixels pixels, QImage *image, QString *error);

private:
    struct Heard;
    const ddjvu_message_s *nextMessage(bool jobEnded);
    bool namesPage(const ddjvu_message_s *msg, ddjvu_page_s *page) const;
    bool namesOnlyDocument(const ddjvu_message_s *msg) const;
    Heard listenToPage(ddjvu_page_s *page);
    Heard takeWaiting(ddjvu_page_s *page);
    ddjvu_page_s *decode(int pageNo, bool alone, QString *error, bool *documentSpoke);
    RenderResult renderPage(int pageNo, int dpi, PagePixels pixels, int bandRows,
                            const std::function<bool(const PageLayout &)> &start,
                            const std::function<bool(const QImage &band)> &take, QString *error);

    ddjvu_context_s *m_context = nullptr;
    ddjvu_document_s *m_document = nullptr;
    QString m_path;
};

} // namespace morvex
