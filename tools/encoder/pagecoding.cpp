/*
 * Turns one decoded page image into a DjVu page file inside the page's own folder. planPage picks
 * the coding (bitonal JB2, IW44 photo, or a mixed mask/foreground/background page), the loss level
 * and the c44 slices from the profile, the quality and --jb2-format. preparePage writes the raster
 * files and records the cjb2/c44 steps and the chunks to gather; codePreparedPage then runs those
 * steps and assembles the page. A bitonal page that shares shapes gets no steps: codePreparedPage
 * writes only its info chunk, and codeSharedShapes later adds its text layer, with or without a
 * shared dictionary, by reading and rewriting that file.
 */
#include "pagecoding.h"
#include "cleanup.h"
#include "djvuchunks.h"
#include "halftone.h"
#include "inkcolour.h"
#include "background.h"
#include "pixels.h"
#include "rasterfiles.h"
#include "shapes.h"
#include "split.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace morvex {

namespace {

// Below this strokes can be one pixel wide, and edge smoothing would break them.
constexpr int kSmoothDpi = 200;
// Colour detail (colourDetail) above which a page's pictures are photographs.
constexpr double kPhotoColourDetail = 0.8;

// Converts dots per metre to dpi, for example 11811 × 0.0254 = 300. An image whose real density
// happens to equal Qt's default is also treated as unknown and returns 0.
int imageDpiOf(const QImage &image)
{
    // Qt hands images without resolution a screen default; treat that as unknown.
    static const int unknown = QImage(1, 1, QImage::Format_RGB32).dotsPerMeterX();
    if (image.dotsPerMeterX() <= 0 || image.dotsPerMeterX() == unknown)
        return 0;
    return qRound(image.dotsPerMeterX() * 0.0254);
}

// Runs the steps in order and stops at the first failure, because later steps read files that
// earlier ones write.
std::optional<Failure> runAll(const QList<std::pair<QString, QStringList>> &steps, const QString &parameter)
{
    for (const auto &[tool, args] : steps)
        if (auto f = runTool(tool, args, parameter))
            return f;
    return std::nullopt;
}

// The set blocks of `blocks` (`block` pixels a side), as one region of the page.
QRegion blockRegion(const Plane &blocks, int block, QSize page)
{
    // Each horizontal run of set blocks in a row becomes one rectangle, clipped to the page
    // because the last blocks may overhang it. With 32-pixel blocks, blocks 2 to 4 of row 1 give
    // QRect(64, 32, 96, 32).
    QList<QRect> rects;
    for (int y = 0; y < blocks.height; ++y)
        for (int x = 0; x < blocks.width; ++x) {
            if (!blocks.at(x, y))
                continue;
            const int from = x;
            while (x + 1 < blocks.width && blocks.at(x + 1, y))
                ++x;
            rects.append(QRect(from * block, y * block, (x + 1 - from) * block, block) & QRect(QPoint(), page));
        }
    QRegion region;
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

} // namespace

std::variant<PreparedPage, Failure> preparePage(QImage image, const EncodeOptions &options, const QString &dirPath,
                                                bool shareShapes)
{
    // Inverted before anything is measured, so a negative is handled as a positive page
    // throughout.
    if (invertsPage(options.profile.family))
        image.invertPixels();

    int dark = 0, light = 255;
    const bool bitonal = twoColours(image, &dark, &light);
    const Recipe rc = planPage(options, bitonal, imageDpiOf(image));
    // The image's own pixel density sizes stroke and block measures; the profile's
    // resolution only labels the page.
    const int density = imageDpiOf(image) ? imageDpiOf(image) : rc.dpi;
    // Smoothing needs a lossy level and at least 200 dpi of real density: at 150 dpi or when
    // lossless, edges stay as scanned.
    const bool smooth = rc.lossLevel > 0 && density >= kSmoothDpi;
    const QDir dir(dirPath);
    auto at = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
    const QString dpi = QString::number(rc.dpi);
    PreparedPage prepared;
    prepared.dpi = rc.dpi;
    // In folder p00001 the page file is p00001.djvu.
    prepared.file = dir.filePath(dir.dirName() + QLatin1String(".djvu")); // djvm names pages after files
    QString why;
    // why is captured by reference, so the failure carries whatever reason the failed writer left
    // in it.
    auto writeFailed = [&](const QString &file) { return Failure::error(QStringLiteral("Cannot write temporary file"), file, why); };
    // At loss level 0 no -losslevel argument is passed at all.
    const QStringList loss = rc.lossLevel ? QStringList{"-losslevel", QString::number(rc.lossLevel)} : QStringList{};
    auto &steps = prepared.steps;

    switch (rc.coding) {
    case Coding::Bitonal: {
        const Plane grey = luminance(image);
        // A two-colour page is cut at the midpoint of its two levels: dark 0 and light 255 give (0
        // + 255 + 1) / 2 = 128.
        Plane ink = bitonal ? thresholded(grey, (dark + light + 1) / 2) : bitonalFromGrey(grey, density, smooth);
        if (bitonal && smooth)
            ink = smoothedEdges(ink);
        prepared.kind = QStringLiteral("bitonal JB2");
        // Shapes are kept only when sharing is asked for and the page is smoothed at a loss level
        // above 1. No steps are recorded; width, height and loss level are kept for the info chunk
        // and for coding the page alone later.
        if (shareShapes && smooth && rc.lossLevel > 1) {
            prepared.shapes = std::make_shared<ShapedPage>(shapedPage(ink, density));
            prepared.width = image.width();
            prepared.height = image.height();
            prepared.lossLevel = rc.lossLevel;
            break;
        }
        // Without sharing, the same lossy case unifies repeated shapes within this page only,
        // before cjb2 codes it.
        if (smooth && rc.lossLevel > 1)
            ink = unifiedShapes(ink, density);
        if (!writePbm(at("page.pbm"), ink, &why))
            return writeFailed(at("page.pbm"));
        steps.append({"cjb2", QStringList{"-dpi", dpi} + loss + QStringList{at("page.pbm"), prepared.file}});
        break;
    }
    case Coding::Photo: {
        // A page with only grey pixels is written as greyscale, so c44 codes no colour.
        const bool grey = image.allGray();
        if (!writePnm(at("page.pnm"), image, grey, &why))
            return writeFailed(at("page.pnm"));
        steps.append({"c44", QStringList{"-dpi", dpi} + rc.photoSlices + QStringList{at("page.pnm"), prepared.file}});
        prepared.kind = QStringLiteral("IW44 photo");
        break;
    }
    case Coding::Mixed: {
        const bool grey = image.allGray();
        const Plane lum = luminance(image);
        const PageSplit split = splitPage(lum, density, smooth);
        const Plane &mask = split.mask;
        const bool hasText = mask.count() > 0;
        prepared.pictures = blockRegion(split.pictures, split.block, image.size());
        prepared.width = image.width();
        prepared.height = image.height();
        if (hasText) {
            if (!writePbm(at("mask.pbm"), mask, &why))
                return writeFailed(at("mask.pbm"));
            // When there is text, the mask is coded by cjb2 and the ink colours by c44 under their
            // don't-care mask.
            steps.append({"cjb2", QStringList{"-dpi", dpi} + loss + QStringList{at("mask.pbm"), at("mask.djvu")}});
            // Ink colours at a twelfth of the resolution: cheap, and enough for text
            // once each glyph has one.
            const Layer fg = inkLayer(image, lum, mask, 12, grey);
            if (!writePnm(at("fg.pnm"), fg.image, grey, &why))
                return writeFailed(at("fg.pnm"));
            if (!writePbm(at("fg-mask.pbm"), fg.dontCare, &why))
                return writeFailed(at("fg-mask.pbm"));
            steps.append({"c44", {"-slice", "80", "-mask", at("fg-mask.pbm"), at("fg.pnm"), at("fg.djvu")}});
            // Each part names the chunk id it becomes, the file and the chunk it is taken from:
            // c44 writes a BG44 chunk, and that is stored as FG44.
            prepared.parts.append({"Sjbz", at("mask.djvu"), "Sjbz"});
            prepared.parts.append({"FG44", at("fg.djvu"), "BG44"});
        }
        // The paper and pictures; the ink and its antialiased rim are left for c44
        // to fill at least cost. Pictures need a finer background than paper does.
        const bool pictures = split.pictureShare > 0.01;
        const int factor = pictures ? 2 : 3;
        // Dilating the mask also leaves out the antialiased rim around the ink.
        const Plane skip = hasText ? dilated(mask) : mask;
        Layer bg = subsampledLayer(image, skip, false, factor, grey);
        const Plane pictureCells = cellsInBlocks(split.pictures, split.block, factor, bg.image.width(), bg.image.height(),
                                                 image.height());
        evenPaper(bg, pictureCells, paperReach(density, factor));
        sharpenPictureBorders(bg, image, skip, split.pictures, split.block, factor, grey);
        if (!writePnm(at("bg.pnm"), bg.image, grey, &why))
            return writeFailed(at("bg.pnm"));
        QStringList bgArgs = rc.bgSlices;
        // A photograph's colour is as fine as its light, and c44's chroma, delayed and
        // coarse, is what holds its pictures back; a smooth drawing has no such detail
        // to pay for.
        if (pictures && !grey && colourDetail(bg.image, pictureCells) > kPhotoColourDetail)
            bgArgs << "-crcbfull";
        const qsizetype masked = bg.dontCare.count();
        // A background mask is passed only when some, but not all, cells are don't-care.
        if (masked > 0 && masked < qsizetype(bg.dontCare.px.size())) {
            if (!writePbm(at("bg-mask.pbm"), bg.dontCare, &why))
                return writeFailed(at("bg-mask.pbm"));
            bgArgs << "-mask" << at("bg-mask.pbm");
        }
        steps.append({"c44", bgArgs + QStringList{at("bg.pnm"), at("bg.djvu")}});
        // Appended after the text parts, so the page is ordered INFO, Sjbz, FG44, BG44 (or INFO,
        // BG44 with no text).
        prepared.parts.append({"BG44", at("bg.djvu"), "BG44"});
        prepared.kind = hasText ? QStringLiteral("mixed raster") : QStringLiteral("mixed raster, no text");
        break;
    }
    }
    return prepared;
}

std::optional<Failure> codePreparedPage(const PreparedPage &page, const QString &parameter)
{
    if (auto f = runAll(page.steps, parameter))
        return f;
    QString why;
    // A page with held shapes gets only its info chunk now; codeSharedShapes inserts its layers
    // after it later.
    if (page.shapes) {
        if (!writeDjvuPage(page.file, {pageInfo(page.width, page.height, page.dpi)}, &why))
            return Failure::error(QStringLiteral("Cannot write temporary file"), page.file, why);
        return std::nullopt;
    }
    // Photo pages and bitonal pages without shared shapes were written straight to page.file by
    // their tool, so there is nothing to assemble.
    if (page.parts.isEmpty())
        return std::nullopt;
    // The info chunk comes first, then each part in order. A part adds every chunk of its file
    // whose id equals part.from, renamed to part.id.
    QList<Chunk> chunks{pageInfo(page.width, page.height, page.dpi)};
    for (const PreparedPage::Part &part : page.parts) {
        const auto read = readPageChunks(part.file, &why);
        if (!read)
            return Failure::error(QStringLiteral("Cannot read temporary file"), part.file, why);
        for (const Chunk &c : *read)
            if (c.id == part.from)
                chunks.append({part.id, c.data});
    }
    if (!writeDjvuPage(page.file, chunks, &why))
        return Failure::error(QStringLiteral("Cannot write temporary file"), page.file, why);
    return std::nullopt;
}

std::optional<Failure> codeSharedShapes(const QList<const PreparedPage *> &pages, const QStringList &parameters,
                                        const QString &dictionaryName, qint64 *dictionaryBytes)
{
    // Reset first, so the caller reads 0 whenever no dictionary gets written.
    if (dictionaryBytes)
        *dictionaryBytes = 0;
    if (pages.isEmpty())
        return std::nullopt;
    QString why;
    auto cannotWrite = [&](const QString &file) { return Failure::error(QStringLiteral("Cannot write temporary file"), file, why); };
    // Nothing to share: each page as the coder of single pages makes it.
    auto codeAlone = [&](const PreparedPage &page, const QString &parameter) -> std::optional<Failure> {
        // Renders the held shapes back to a PBM and runs cjb2 with the page's own dpi and loss
        // level. Only the Sjbz chunk of the result is kept, inserted at index 1, right after the
        // info chunk that codePreparedPage wrote.
        const QString pbm = QFileInfo(page.file).dir().filePath(QStringLiteral("page.pbm"));
        const QString alone = QFileInfo(page.file).dir().filePath(QStringLiteral("alone.djvu"));
        if (!writePbm(pbm, renderedShapes(*page.shapes), &why))
            return cannotWrite(pbm);
        QStringList args{"-dpi", QString::number(page.dpi)};
        if (page.lossLevel)
            args << "-losslevel" << QString::number(page.lossLevel);
        if (auto f = runTool(QStringLiteral("cjb2"), args + QStringList{pbm, alone}, parameter))
            return f;
        const auto coded = readPageChunks(alone, &why);
        if (!coded)
            return Failure::error(QStringLiteral("Cannot read temporary file"), alone, why);
        const auto held = readPageChunks(page.file, &why);
        if (!held)
            return Failure::error(QStringLiteral("Cannot read temporary file"), page.file, why);
        QList<Chunk> chunks = *held;
        for (const Chunk &c : *coded)
            if (c.id == "Sjbz")
                chunks.insert(1, c);
        if (!writeDjvuPage(page.file, chunks, &why))
            return cannotWrite(page.file);
        return std::nullopt;
    };
    auto allAlone = [&]() -> std::optional<Failure> {
        for (int i = 0; i < pages.size(); ++i)
            if (auto f = codeAlone(*pages[i], parameters.value(i)))
                return f;
        return std::nullopt;
    };
    // A single page has nothing to share with.
    if (pages.size() == 1)
        return allAlone();
    std::vector<ShapedPage> shaped;
    for (const PreparedPage *p : pages)
        shaped.push_back(*p->shapes);
    // The first page's dpi is used for the whole run.
    const SharedShapes shared = sharedShapes(shaped, pages.front()->dpi);
    // The copies are freed before the pages are coded, because a run can hold many pages of
    // shapes.
    shaped.clear();
    // With no shape common to the pages, each page is coded alone.
    if (shared.dictionary.empty())
        return allAlone();
    const QByteArray dictionary = jb2Dictionary(shared.dictionary);
    // Coded before anything is written: a coder that fails leaves the pages to be
    // coded alone, never with an empty layer.
    std::vector<QByteArray> coded;
    for (const ShapedPage &p : shared.pages)
        coded.push_back(jb2Page(p.width, p.height, shared.dictionary, p.shapes, p.blits));
    if (dictionary.isEmpty() || std::any_of(coded.begin(), coded.end(), [](const QByteArray &c) { return c.isEmpty(); }))
        return allAlone();
    const QByteArray name = dictionaryName.toUtf8();
    bool counted = false;
    // The dictionary file is written into every page's folder. Its size is counted once, since the
    // bundle holds it once.
    for (int i = 0; i < pages.size(); ++i) {
        const PreparedPage &page = *pages[i];
        // djvm finds an included file beside the page that names it.
        const QString dictionaryFile = QFileInfo(page.file).dir().filePath(dictionaryName);
        if (!writeDjvuInclude(dictionaryFile, {{"Djbz", dictionary}}, &why))
            return cannotWrite(dictionaryFile);
        if (dictionaryBytes && !counted) {
            *dictionaryBytes = QFileInfo(dictionaryFile).size();
            counted = true;
        }
        const auto held = readPageChunks(page.file, &why);
        if (!held)
            return Failure::error(QStringLiteral("Cannot read temporary file"), page.file, why);
        QList<Chunk> chunks = *held;
        // Inserting INCL at 1 afterwards pushes Sjbz to 2, giving INFO, INCL, Sjbz: the include
        // comes before the layer that uses its shapes.
        chunks.insert(1, {"Sjbz", coded[size_t(i)]});
        chunks.insert(1, {"INCL", name});
        if (!writeDjvuPage(page.file, chunks, &why))
            return cannotWrite(page.file);
    }
    return std::nullopt;
}

bool invertsPage(Family family)
{
    return Profiles::of(family).negative;
}

Recipe planPage(const EncodeOptions &options, bool bitonalPage, int imageDpi)
{
    const Profiles::Profile &profile = Profiles::of(options.profile.family);
    // An explicit quality option overrides the profile's own.
    const Quality q = options.qualityGiven ? options.quality : profile.quality;
    // qi indexes the six-entry tables below, so the quality's integer value must be 0 to 5.
    const int qi = int(q);
    Recipe rc;
    // --jb2-format forces the coding. Under Auto, a photo lean always gives Photo; otherwise a
    // bitonal lean or a two-colour page gives Bitonal, and anything else is Mixed.
    switch (options.jb2) {
    case Jb2Format::Bitonal: rc.coding = Coding::Bitonal; break;
    case Jb2Format::Color: rc.coding = Coding::Mixed; break;
    case Jb2Format::None: rc.coding = Coding::Photo; break;
    case Jb2Format::Auto:
        if (profile.lean == Profiles::Lean::Photo)
            rc.coding = Coding::Photo;
        else if (profile.lean == Profiles::Lean::Bitonal || bitonalPage)
            rc.coding = Coding::Bitonal;
        else
            rc.coding = Coding::Mixed;
        break;
    }
    // The profile's dpi wins. Otherwise the image's dpi is used, clamped to 25–1200, so 2400
    // becomes 1200. If the image's dpi is unknown, 300 is used.
    rc.dpi = options.profile.dpi ? options.profile.dpi : imageDpi ? std::clamp(imageDpi, kMinDpi, kMaxDpi) : 300;
    static const int lossLevels[] = {0, 1, 20, 50, 100, 200};
    // A bitonal page's repeated letters are made one shape before cjb2 sees them,
    // which takes the scanner's noise off them: its matching can then go further
    // for the same difference.
    static const int bitonalLossLevels[] = {0, 1, 50, 100, 150, 200};
    // For example, qi 3 gives 100 for a bitonal page and 50 for a mixed one.
    rc.lossLevel = (rc.coding == Coding::Bitonal ? bitonalLossLevels : lossLevels)[qi];
    // A profile's minimum can raise the level, even under Lossless.
    rc.lossLevel = std::max(rc.lossLevel, profile.minLossLevel);
    static const char *photo[] = {"74,90,106", "74,89,99", "72,84,93", "72,82,88", "72,80", "70,76"};
    static const char *background[] = {"74,89,99", "74,86,94", "72,83,90", "72,80,86", "72,78", "70,74"};
    rc.photoSlices = {"-slice", photo[qi]};
    // Only Lossless keeps the photo's chroma at full resolution.
    if (q == Quality::Lossless)
        rc.photoSlices << "-crcbfull";
    rc.bgSlices = {"-slice", background[qi]};
    return rc;
}

} // namespace morvex
