#pragma once
// One page of documenttodjvu: how it is coded, its layers made ready for
// DjVuLibre's coders, and the shapes a run of pages shares.

#include "encodeoptions.h"
#include "suite.h"

#include <QImage>
#include <QList>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

namespace morvex {

// The invert profiles code the page's negative.
bool invertsPage(Family family);

enum class Coding { Bitonal, Mixed, Photo };

// How one page is coded; a pure decision, so it can be checked on its own.
struct Recipe {
    Coding coding = Coding::Mixed;
    int dpi = 300;
    int lossLevel = 0;        // cjb2 -losslevel
    QStringList photoSlices;  // c44 options for a whole page
    QStringList bgSlices;     // c44 options for the mixed-raster background
};

Recipe planPage(const EncodeOptions &options, bool bitonalPage, int imageDpi);

// One page made ready for the coders: its files in a folder of its own, and the
// tool runs that turn them into the one-page DjVu file `file`.
struct PreparedPage {
    QList<std::pair<QString, QStringList>> steps;
    // When set, `file` is put together after the steps: an INFO chunk, then each
    // part's chunks `from` the coder's file under the name `id`.
    struct Part {
        QByteArray id;
        QString file;
        QByteArray from;
    };
    QList<Part> parts;
    QString file;
    QString kind;
    int dpi = 300; // the resolution the page declares
    int width = 0, height = 0;
    // When set, the page's ink waits for the document's other pages, to be coded with
    // the shapes they share; `file` holds the page's INFO (and a text layer) meanwhile.
    std::shared_ptr<struct ShapedPage> shapes;
    int lossLevel = 0;
    QRegion pictures; // what the page's split took for pictures, in image pixels
};
// `shareShapes`: a bitonal page of a document of several pages keeps its ink as
// shapes for the document to code together (codeSharedShapes).
std::variant<PreparedPage, Failure> preparePage(QImage image, const EncodeOptions &options, const QString &dirPath,
                                                bool shareShapes = false);
// Runs the page's steps and puts its file together.
std::optional<Failure> codePreparedPage(const PreparedPage &page, const QString &parameter);

// The pages kept as shapes, coded with one dictionary of the shapes alike on several
// of them; each page's file gets its JB2 data and the dictionary's name, and the
// dictionary goes beside each page under `dictionaryName`, unless nothing is shared:
// then each page is coded as if alone. `parameters` name the pages in failures.
// `dictionaryBytes`, when given, gets the dictionary's size (0: nothing shared).
std::optional<Failure> codeSharedShapes(const QList<const PreparedPage *> &pages, const QStringList &parameters,
                                        const QString &dictionaryName, qint64 *dictionaryBytes = nullptr);

} // namespace morvex
