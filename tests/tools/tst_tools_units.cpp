// In-process checks of the suite's decisions: argument grammar, profiles, the page
// recipe, the text mask, page ranges, decoder transforms, the TIFF writer, and the
// page preparation's row loops at the ends of odd-sized rows.

#include "decoder.h"
#include "pagecoding.h"
#include "pagewriter.h"
#include "pagepainter.h"
#include "cleanup.h"
#include "pixels.h"
#include "rasterfiles.h"
#include "shapes.h"
#include "split.h"
#include "threshold.h"

#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

using namespace morvex;
Q_DECLARE_METATYPE(morvex::Family)
Q_DECLARE_METATYPE(morvex::Coding)

class TstToolsUnits : public QObject {
    Q_OBJECT
private slots:
    void profileNames_data();
    void profileNames();
    void encoderArguments_data();
    void encoderArguments();
    void recipe_data();
    void recipe();
    void textMaskKeepsPicturesOut();
    void pageRanges_data();
    void pageRanges();
    void decoderArgumentErrors_data();
    void decoderArgumentErrors();
    void decoderOperands_data();
    void decoderOperands();
    void answeredWithoutRun_data();
    void answeredWithoutRun();
    void pageCountFromDump_data();
    void pageCountFromDump();
    void transforms_data();
    void transforms();
    void tiffWriterRoundTrip();
    void pageWriterRoundTrip_data();
    void pageWriterRoundTrip();
    void pageWriterShortOfRoom_data();
    void pageWriterShortOfRoom();
    void pageWriterReasons_data();
    void pageWriterReasons();
    void rowLoopsAtOddSizes_data();
    void rowLoopsAtOddSizes();
    void smallLayersReachC44_data();
    void smallLayersReachC44();
    void shapesAtAnyResolution_data();
    void shapesAtAnyResolution();
};

// Each row pairs a profile string with whether parseProfile accepts it, and with the family and
// dpi it must yield. A name with no trailing number yields dpi 0, so "scan" gives Scan and 0.
// Rejected rows still fill the family and dpi columns, but profileNames returns before fetching
// them.
void TstToolsUnits::profileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Family>("family");
    QTest::addColumn<int>("dpi");
    QTest::newRow("scan300") << "scan300" << true << Family::Scan << 300;
    QTest::newRow("scan") << "scan" << true << Family::Scan << 0;
    QTest::newRow("draw600") << "draw600" << true << Family::Draw << 600;
    QTest::newRow("manuscript") << "manuscript150" << true << Family::Manuscript << 150;
    QTest::newRow("aggressive") << "aggressive300" << true << Family::Aggressive << 300;
    QTest::newRow("map") << "map" << true << Family::Map << 0;
    QTest::newRow("clean") << "clean400" << true << Family::Clean << 400;
    QTest::newRow("bitonal") << "bitonal300" << true << Family::Bitonal << 300;
    QTest::newRow("photo") << "photo200" << true << Family::Photo << 200;
    QTest::newRow("very-aggressive") << "very-aggressive300" << true << Family::VeryAggressive << 300;
    QTest::newRow("fast") << "fast300" << true << Family::Fast << 300;
    QTest::newRow("fine-text") << "fine-text300" << true << Family::FineText << 300;
    QTest::newRow("invert") << "invert300" << true << Family::Invert << 300;
    QTest::newRow("fine-invert") << "fine-invert300" << true << Family::FineInvert << 300;
    QTest::newRow("escan-jp-200") << "escan-jp-200" << true << Family::EscanJp << 200;
    // A leading dash before the family name is still accepted and parses as Fine.
    QTest::newRow("-fine300") << "-fine300" << true << Family::Fine << 300;
    // The underscore form parses too: "my_100" is family My with dpi 100.
    QTest::newRow("my_100") << "my_100" << true << Family::My << 100;
    QTest::newRow("unknown") << "scanner300" << false << Family::Scan << 0;
    QTest::newRow("empty") << "" << false << Family::Scan << 0;
    // Matching is case-sensitive: "Scan300" is refused although "scan300" is accepted.
    QTest::newRow("case") << "Scan300" << false << Family::Scan << 0;
    // There are dpi bounds on both sides: 5 and 99999 are refused, while 100 through 600 pass in
    // the rows above.
    QTest::newRow("dpi too low") << "scan5" << false << Family::Scan << 0;
    QTest::newRow("dpi too high") << "my_99999" << false << Family::Scan << 0;
}

// parseProfile returns a variant holding either a Profile or a Failure. The first compare checks
// that the alternative matches the row's validity before std::get touches it, so a wrong
// alternative fails the compare instead of throwing.
void TstToolsUnits::profileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const auto p = parseProfile(name);
    QCOMPARE(std::holds_alternative<Profile>(p), valid);
    if (!valid) {
        // Every rejected profile uses exit code 2 and blames the whole option, "--profile=" plus
        // the name, so the message can quote exactly what was typed.
        QCOMPARE(std::get<Failure>(p).exitCode, 2);
        QCOMPARE(std::get<Failure>(p).parameter, "--profile=" + name);
        return;
    }
    QFETCH(Family, family);
    QFETCH(int, dpi);
    QCOMPARE(std::get<Profile>(p).family, family);
    QCOMPARE(std::get<Profile>(p).dpi, dpi);
}

// An empty error means the row must parse. In that case input, list and output are compared.
// Otherwise the parameter is the argument the failure blames, or the placeholder "IN" or "OUT"
// when an operand is missing.
void TstToolsUnits::encoderArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");     // empty: accepted
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("output");
    QTest::newRow("single") << QStringList{"--verbose", "--profile=scan300", "a.tif", "/out/a.djvu"} << "" << "" << "a.tif" << "" << "/out/a.djvu";
    // Options may come in any order before the operands. With --filelist the single operand is
    // OUT, and the input stays empty.
    QTest::newRow("list, options in any order") << QStringList{"--filelist=Flist.txt", "--lossless", "--verbose", "--jb2-format=color", "--profile=scan300", "/out/a.djvu"} << "" << "" << "" << "Flist.txt" << "/out/a.djvu";
    QTest::newRow("name with blanks") << QStringList{"Мой файл 1.tif", "out dir/x.djvu"} << "" << "" << "Мой файл 1.tif" << "" << "out dir/x.djvu";
    QTest::newRow("unknown option") << QStringList{"--colour", "a.tif", "b.djvu"} << "Unknown option" << "--colour" << "" << "" << "";
    QTest::newRow("unknown profile") << QStringList{"--profile=nope", "a.tif", "b.djvu"} << "Unknown profile" << "--profile=nope" << "" << "" << "";
    QTest::newRow("unknown jb2 format") << QStringList{"--jb2-format=gray", "a.tif", "b.djvu"} << "Unknown JB2 format" << "--jb2-format=gray" << "" << "" << "";
    // When two quality flags are given, the conflict blames the later one, "--lossless".
    QTest::newRow("two qualities") << QStringList{"--lossy", "--lossless", "a.tif", "b.djvu"} << "Conflicting quality" << "--lossless" << "" << "" << "";
    QTest::newRow("no operands") << QStringList{"--verbose"} << "Missing operand" << "IN" << "" << "" << "";
    QTest::newRow("no output") << QStringList{"a.tif"} << "Missing operand" << "OUT" << "" << "" << "";
    QTest::newRow("list without output") << QStringList{"--filelist=l.txt"} << "Missing operand" << "OUT" << "" << "" << "";
    // Once both operands are taken, anything more counts as an extra operand. This holds even for
    // a word that looks like an option, as the next row shows.
    QTest::newRow("too many") << QStringList{"a.tif", "b.djvu", "c.djvu"} << "Too many operands" << "c.djvu" << "" << "" << "";
    QTest::newRow("option after operands") << QStringList{"a.tif", "b.djvu", "--verbose"} << "Too many operands" << "--verbose" << "" << "" << "";
    // After "--", words beginning with -- are file names, for both the input and the output.
    QTest::newRow("name beginning with -- after --") << QStringList{"--verbose", "--", "--draft.tif", "--book.djvu"} << "" << "" << "--draft.tif" << "" << "--book.djvu";
    QTest::newRow("-- between the operands") << QStringList{"a.tif", "--", "--book.djvu"} << "" << "" << "a.tif" << "" << "--book.djvu";
    QTest::newRow("names as ./--") << QStringList{"./--draft.tif", "./--book.djvu"} << "" << "" << "./--draft.tif" << "" << "./--book.djvu";
    // Only the first "--" ends the options. A second one is taken as the input's name.
    QTest::newRow("a second -- is a name") << QStringList{"--", "--", "b.djvu"} << "" << "" << "--" << "" << "b.djvu";
    QTest::newRow("--help after -- is a name") << QStringList{"--", "--help", "b.djvu"} << "" << "" << "--help" << "" << "b.djvu";
    // Without "--", a name that begins with -- is read as an unknown option. Writing it as
    // "./--draft.tif" is the other way through.
    QTest::newRow("name beginning with -- without --") << QStringList{"--draft.tif", "b.djvu"} << "Unknown option" << "--draft.tif" << "" << "" << "";
}

// Rejected rows match the failure name by substring, so the message may carry more words than the
// key phrase. QVERIFY2 prints the actual name when the match fails.
void TstToolsUnits::encoderArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, parameter);
    const auto parsed = parseEncoderArgs(args);
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<Failure>(parsed));
        const Failure f = std::get<Failure>(parsed);
        QVERIFY2(f.name.contains(error), qPrintable(f.name));
        QCOMPARE(f.parameter, parameter);
        QCOMPARE(f.exitCode, 2);
        return;
    }
    QVERIFY(std::holds_alternative<EncodeOptions>(parsed));
    const EncodeOptions o = std::get<EncodeOptions>(parsed);
    QTEST(o.input, "input");
    QTEST(o.listFile, "list");
    QTEST(o.output, "output");
}

// Columns are the encoder flags, whether the page itself is bitonal, and the dpi stored in the
// image file (0 for none). They are followed by what planPage must choose. An explicit quality
// flag overrides the profile's default loss level: --lossless gives 0, --quasilossless 1,
// --conservative 20 and --aggressive 200.
void TstToolsUnits::recipe_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("bitonalPage");
    QTest::addColumn<int>("imageDpi");
    QTest::addColumn<Coding>("coding");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("lossLevel");
    QTest::addColumn<bool>("invert");
    QTest::newRow("scan, grey page") << QStringList{"--profile=scan300"} << false << 0 << Coding::Mixed << 300 << 50 << false;
    QTest::newRow("scan, bitonal page") << QStringList{"--profile=scan300"} << true << 0 << Coding::Bitonal << 300 << 100 << false;
    // With no profile the image's dpi is used, and with neither the plan falls back to 300. An
    // image claiming 5000 dpi is clamped to 1200.
    QTest::newRow("no profile: image dpi") << QStringList{} << false << 150 << Coding::Mixed << 150 << 50 << false;
    QTest::newRow("no number: image dpi") << QStringList{"--profile=draw"} << false << 400 << Coding::Mixed << 400 << 50 << false;
    QTest::newRow("no number, no image dpi") << QStringList{"--profile=scan"} << false << 0 << Coding::Mixed << 300 << 50 << false;
    QTest::newRow("bitonal profile, grey page") << QStringList{"--profile=bitonal300"} << false << 0 << Coding::Bitonal << 300 << 100 << false;
    QTest::newRow("fast") << QStringList{"--profile=fast300"} << false << 0 << Coding::Bitonal << 300 << 100 << false;
    QTest::newRow("fine-text leans faithful") << QStringList{"--profile=fine-text300"} << false << 0 << Coding::Bitonal << 300 << 50 << false;
    // Under clean300, --lossless still yields loss level 1, not the 0 it gives with
    // very-aggressive300.
    QTest::newRow("clean always cleans") << QStringList{"--profile=clean300", "--lossless"} << false << 0 << Coding::Bitonal << 300 << 1 << false;
    QTest::newRow("invert") << QStringList{"--profile=invert300"} << false << 0 << Coding::Bitonal << 300 << 100 << true;
    QTest::newRow("fine-invert") << QStringList{"--profile=fine-invert300"} << false << 0 << Coding::Bitonal << 300 << 50 << true;
    QTest::newRow("photo") << QStringList{"--profile=photo200"} << false << 0 << Coding::Photo << 200 << 50 << false;
    QTest::newRow("aggressive leans small") << QStringList{"--profile=aggressive300"} << false << 0 << Coding::Mixed << 300 << 100 << false;
    QTest::newRow("very-aggressive") << QStringList{"--profile=very-aggressive300"} << false << 0 << Coding::Mixed << 300 << 200 << false;
    QTest::newRow("flag beats profile lean") << QStringList{"--profile=very-aggressive300", "--lossless"} << false << 0 << Coding::Mixed << 300 << 0 << false;
    QTest::newRow("escan-jp-200") << QStringList{"--profile=escan-jp-200"} << false << 0 << Coding::Mixed << 200 << 50 << false;
    QTest::newRow("my_100") << QStringList{"--profile=my_100", "--quasilossless"} << false << 0 << Coding::Mixed << 100 << 1 << false;
    // --jb2-format overrides the coding that profile and page would choose. "bitonal" forces
    // Bitonal on a photo profile, "color" turns a bitonal page Mixed, and "none" gives Photo.
    QTest::newRow("jb2 bitonal on photo") << QStringList{"--profile=photo300", "--jb2-format=bitonal"} << false << 0 << Coding::Bitonal << 300 << 100 << false;
    QTest::newRow("jb2 color on bitonal page") << QStringList{"--profile=bitonal300", "--jb2-format=color", "--conservative"} << true << 0 << Coding::Mixed << 300 << 20 << false;
    QTest::newRow("jb2 none") << QStringList{"--profile=scan300", "--jb2-format=none", "--aggressive"} << true << 0 << Coding::Photo << 300 << 200 << false;
    QTest::newRow("image dpi clamped") << QStringList{} << false << 5000 << Coding::Mixed << 1200 << 50 << false;
}

// The operands are appended so that a row holding only options still parses.
void TstToolsUnits::recipe()
{
    QFETCH(QStringList, args);
    QFETCH(bool, bitonalPage);
    QFETCH(int, imageDpi);
    const auto parsed = parseEncoderArgs(args + QStringList{"in.tif", "out.djvu"});
    QVERIFY(std::holds_alternative<EncodeOptions>(parsed));
    const Recipe rc = planPage(std::get<EncodeOptions>(parsed), bitonalPage, imageDpi);
    QTEST(rc.coding, "coding");
    QTEST(rc.dpi, "dpi");
    QTEST(rc.lossLevel, "lossLevel");
    // Inversion is not a Recipe field. It is read from the parsed profile's family through
    // invertsPage.
    QTEST(invertsPage(std::get<EncodeOptions>(parsed).profile.family), "invert");
}

// For a grey-text page and a colour-picture page, a mask is built from the page's luminance. The
// test checks two things: almost no mask pixel falls inside the picture rectangle, and over the
// text area the mask agrees with the fixture's clean text to within 2 %.
void TstToolsUnits::textMaskKeepsPicturesOut()
{
    for (auto kind : {fixtures::PageKind::GreyText, fixtures::PageKind::ColourPicture}) {
        const auto drawn = fixtures::drawPage({kind, 150, 160, 200, 7, true});
        const Plane grey = luminance(drawn.page);
        const Plane mask = textMask(grey, 150);
        // Sums the mask bytes over the picture rectangle and divides by its area. The bounds are
        // inclusive because QRect's right() and bottom() are its last column and row. For a 0/1
        // mask the result is the ink share.
        auto inPicture = [&](const Plane &m) {
            qsizetype n = 0;
            const QRect r = drawn.pictureRect;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    n += m.at(x, y);
            return double(n) / double(r.width() * r.height());
        };
        // The fixture's picture has a dark subject a plain threshold would take.
        const Plane plain = thresholded(grey, otsuThreshold(grey));
        // This guards the fixture itself. If its picture were no longer dark, the next check would
        // pass trivially.
        QVERIFY2(inPicture(plain) > 0.05, "the fixture no longer has a dark picture area");
        QVERIFY2(inPicture(mask) < 0.001, qPrintable(QString::number(inPicture(mask))));
        // The mask becomes a Grayscale8 image, with ink as 0 and background as 255, so it can be
        // compared pixel by pixel with the fixture's clean-text image.
        QImage maskImage(mask.width, mask.height, QImage::Format_Grayscale8);
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                maskImage.scanLine(y)[x] = mask.at(x, y) ? 0 : 255;
        const double differ = fixtures::differingShare(maskImage, drawn.cleanText, drawn.textArea, drawn.pictureRect);
        // Ink covers about 8 % of the area: a mask that lost text or kept picture
        // speckle would be far off; antialiased glyph rims account for the rest.
        QVERIFY2(differ < 0.02, qPrintable(QString::number(differ)));
    }
}

// An exit code of 0 means the range expands to the listed pages. A page beyond the document's
// count gives exit code 1. A malformed range, such as page zero or a backwards span, gives 2. An
// empty range means every page, and an open end runs to the last page.
void TstToolsUnits::pageRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<int>("exitCode"); // 0: accepted
    QTest::newRow("all") << "" << 3 << QList<int>{1, 2, 3} << 0;
    QTest::newRow("one") << "3" << 5 << QList<int>{3} << 0;
    QTest::newRow("span") << "3-5" << 5 << QList<int>{3, 4, 5} << 0;
    QTest::newRow("list") << "1,3,7-9" << 9 << QList<int>{1, 3, 7, 8, 9} << 0;
    QTest::newRow("open end") << "7-" << 9 << QList<int>{7, 8, 9} << 0;
    // A page named twice appears once, at its first position: "2,1-2" becomes 2, 1.
    QTest::newRow("repeats once") << "2,1-2" << 3 << QList<int>{2, 1} << 0;
    QTest::newRow("past the end") << "4" << 3 << QList<int>{} << 1;
    QTest::newRow("span past the end") << "2-4" << 3 << QList<int>{} << 1;
    QTest::newRow("open end past the end") << "5-" << 3 << QList<int>{} << 1;
    QTest::newRow("page zero") << "0" << 3 << QList<int>{} << 2;
    QTest::newRow("backwards") << "3-1" << 3 << QList<int>{} << 2;
}

// Both kinds of failure blame "--page-range=" followed by the range as given.
void TstToolsUnits::pageRanges()
{
    QFETCH(QString, range);
    QFETCH(int, count);
    QFETCH(int, exitCode);
    const auto r = expandPageRange(range, count);
    if (exitCode) {
        QVERIFY(std::holds_alternative<Failure>(r));
        QCOMPARE(std::get<Failure>(r).exitCode, exitCode);
        QCOMPARE(std::get<Failure>(r).parameter, "--page-range=" + range);
        return;
    }
    QTEST(std::get<QList<int>>(r), "pages");
}

// Every row must be refused with exit code 2. The operands are appended to most rows so that the
// option under test is the only fault.
void TstToolsUnits::decoderArgumentErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("parameter");
    const QStringList ops{"in.djvu", "out"};
    QTest::newRow("format") << QStringList{"--output-format=png"} + ops << "--output-format=png";
    // --output-format is required. Its absence blames the bare option name, with no value.
    QTest::newRow("no format") << QStringList{"--dpi=300"} + ops << "--output-format";
    // Rotation accepts 90, 180 and 270, as the transform rows show. 45 and a negative angle are
    // refused.
    QTest::newRow("rotate 45") << QStringList{"--output-format=tif", "--rotate=45"} + ops << "--rotate=45";
    QTest::newRow("rotate -90") << QStringList{"--output-format=tif", "--rotate=-90"} + ops << "--rotate=-90";
    QTest::newRow("dpi") << QStringList{"--output-format=tif", "--dpi=abc"} + ops << "--dpi=abc";
    // --tobitonal takes a threshold from 1 to 255, so both 0 and 256 are refused.
    QTest::newRow("threshold 0") << QStringList{"--output-format=tif", "--tobitonal=0"} + ops << "--tobitonal=0";
    QTest::newRow("threshold 256") << QStringList{"--output-format=tif", "--tobitonal=256"} + ops << "--tobitonal=256";
    // Asking for grey after bitonal blames the later flag, --togray.
    QTest::newRow("grey and bitonal") << QStringList{"--output-format=tif", "--tobitonal=100", "--togray"} + ops << "--togray";
    // --resize takes percentages, as in 50%x25%. Plain numbers are refused.
    QTest::newRow("resize form") << QStringList{"--output-format=tif", "--resize=50x50"} + ops << "--resize=50x50";
    QTest::newRow("range form") << QStringList{"--output-format=tif", "--page-range=a-b"} + ops << "--page-range=a-b";
    QTest::newRow("unknown") << QStringList{"--output-format=tif", "--fast"} + ops << "--fast";
    // The ps format refuses a rotation.
    QTest::newRow("ps rotated") << QStringList{"--output-format=ps", "--rotate=90"} + ops << "--rotate=90";
    // A missing output folder blames the placeholder "OUTDIR".
    QTest::newRow("missing outdir") << QStringList{"--output-format=tif", "in.djvu"} << "OUTDIR";
}

void TstToolsUnits::decoderArgumentErrors()
{
    QFETCH(QStringList, args);
    const auto parsed = parseDecoderArgs(args);
    QVERIFY(std::holds_alternative<Failure>(parsed));
    QTEST(std::get<Failure>(parsed).parameter, "parameter");
    QCOMPARE(std::get<Failure>(parsed).exitCode, 2);
}

// The decoder follows the encoder's rules for "--" and for names written as ./--.
void TstToolsUnits::decoderOperands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("outDir");
    QTest::newRow("plain") << QStringList{"--output-format=tif", "book.djvu", "out"} << "book.djvu" << "out";
    QTest::newRow("names beginning with -- after --") << QStringList{"--output-format=tif", "--", "--book.djvu", "--out"} << "--book.djvu" << "--out";
    QTest::newRow("-- between the operands") << QStringList{"--output-format=tif", "book.djvu", "--", "--out"} << "book.djvu" << "--out";
    QTest::newRow("names as ./--") << QStringList{"--output-format=tif", "./--book.djvu", "./--out"} << "./--book.djvu" << "./--out";
}

// get_if yields the Failure only when parsing failed. QFAIL then reports its name and parameter,
// instead of std::get throwing on the lines below.
void TstToolsUnits::decoderOperands()
{
    QFETCH(QStringList, args);
    const auto parsed = parseDecoderArgs(args);
    if (const auto *f = std::get_if<Failure>(&parsed))
        QFAIL(qPrintable(f->name + ": " + f->parameter));
    QTEST(std::get<DecodeOptions>(parsed).input, "input");
    QTEST(std::get<DecodeOptions>(parsed).outDir, "outDir");
}

// The decoder column chooses which parser receives the row.
void TstToolsUnits::answeredWithoutRun_data()
{
    QTest::addColumn<bool>("decoder");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    // Neither asks for operands or for the options a run needs.
    QTest::newRow("encoder --help") << false << QStringList{"--help"} << true << false;
    // --help among other options, with only one operand, still parses and sets help instead of
    // reporting a missing OUT.
    QTest::newRow("encoder --help among options") << false << QStringList{"--verbose", "--help", "a.tif"} << true << false;
    QTest::newRow("encoder --version") << false << QStringList{"--version"} << false << true;
    QTest::newRow("decoder --help") << true << QStringList{"--help"} << true << false;
    // The decoder accepts --version without --output-format, which a run would require.
    QTest::newRow("decoder --version") << true << QStringList{"--dpi=300", "--version"} << false << true;
}

// Both option structs carry help and version flags, so one pair of locals serves either parser.
void TstToolsUnits::answeredWithoutRun()
{
    QFETCH(bool, decoder);
    QFETCH(QStringList, args);
    bool help = false, version = false;
    if (decoder) {
        const auto parsed = parseDecoderArgs(args);
        QVERIFY(std::holds_alternative<DecodeOptions>(parsed));
        help = std::get<DecodeOptions>(parsed).help;
        version = std::get<DecodeOptions>(parsed).version;
    } else {
        const auto parsed = parseEncoderArgs(args);
        QVERIFY(std::holds_alternative<EncodeOptions>(parsed));
        help = std::get<EncodeOptions>(parsed).help;
        version = std::get<EncodeOptions>(parsed).version;
    }
    QTEST(help, "help");
    QTEST(version, "version");
}

// Each row is the text of a DjVu structure dump. A bundled document's count comes from the "N
// pages" of its DIRM line. A single FORM:DJVU gives 1, and text with no form gives 0.
void TstToolsUnits::pageCountFromDump_data()
{
    QTest::addColumn<QString>("dump");
    QTest::addColumn<int>("count");
    QTest::newRow("bundled") << "  FORM:DJVM [134] \n    DIRM [34]         Document directory (bundled, 2 files 2 pages)\n" << 2;
    QTest::newRow("single") << "  FORM:DJVU [36] \n    INFO [10]         DjVu 4x4, v24, 300 dpi, gamma=2.2\n" << 1;
    // Here there are 4 files but 3 pages, so the count must come from the pages figure, not the
    // files figure.
    QTest::newRow("with shared dictionary") << "  FORM:DJVM [9] \n    DIRM [40]         Document directory (bundled, 4 files 3 pages)\n" << 3;
    QTest::newRow("not djvu") << "" << 0;
}

void TstToolsUnits::pageCountFromDump()
{
    QFETCH(QString, dump);
    // The call is qualified with morvex:: because, inside this member, the unqualified name would
    // find the slot of the same name.
    QTEST(morvex::pageCountFromDump(dump), "count");
}

// darkAt is a point in the output that must fall inside where the dark block lands. The centre
// pixel must stay light. Depth is 24 for ppm, 8 for grey and pgm, and 1 for bitonal and pbm.
void TstToolsUnits::transforms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("darkAt"); // where the source's dark corner lands
    QTest::addColumn<int>("depth");
    // Source: 200x100, dark 20x10 block at the top left, grey 160 elsewhere.
    QTest::newRow("plain") << QStringList{"--output-format=ppm"} << QSize(200, 100) << QPoint(2, 2) << 24;
    // Rotation by 90 is clockwise. The 200x100 source becomes 100x200, and its 20x10 top-left
    // block becomes a 10x20 block at the top right, covering x 90..99 and y 0..19, which contains
    // (97,2).
    QTest::newRow("rotate 90") << QStringList{"--output-format=ppm", "--rotate=90"} << QSize(100, 200) << QPoint(97, 2) << 24;
    QTest::newRow("rotate 180") << QStringList{"--output-format=ppm", "--rotate=180"} << QSize(200, 100) << QPoint(197, 97) << 24;
    QTest::newRow("rotate 270") << QStringList{"--output-format=ppm", "--rotate=270"} << QSize(100, 200) << QPoint(2, 197) << 24;
    // 50%x25% scales 200x100 to 100x25, and the block shrinks to about 10x2.5, so (1,1) is still
    // dark.
    QTest::newRow("resize") << QStringList{"--output-format=ppm", "--resize=50%x25%"} << QSize(100, 25) << QPoint(1, 1) << 24;
    // 150% of the width makes 300x100, and rotating that gives 100x300. So the resize is applied
    // before the rotation.
    QTest::newRow("resize then rotate") << QStringList{"--output-format=pgm", "--resize=150%x100%", "--rotate=90"} << QSize(100, 300) << QPoint(97, 2) << 8;
    QTest::newRow("gray") << QStringList{"--output-format=tif", "--togray"} << QSize(200, 100) << QPoint(2, 2) << 8;
    QTest::newRow("bitonal") << QStringList{"--output-format=tif", "--tobitonal=100"} << QSize(200, 100) << QPoint(2, 2) << 1;
    // A pbm output is thresholded even without --tobitonal.
    QTest::newRow("pbm thresholds") << QStringList{"--output-format=pbm"} << QSize(200, 100) << QPoint(2, 2) << 1;
}

// qGray weighs red, green and blue 11:16:5 over 32. The background gives (1760+2720+750)/32 = 163
// and the block gives 900/32 = 28. The bounds of 60 and 100 separate them, and a bitonal threshold
// of 100 puts them on opposite sides.
void TstToolsUnits::transforms()
{
    QFETCH(QStringList, args);
    QFETCH(QSize, size);
    QFETCH(QPoint, darkAt);
    QFETCH(int, depth);
    const auto parsed = parseDecoderArgs(args + QStringList{"in.djvu", "out"});
    QVERIFY(std::holds_alternative<DecodeOptions>(parsed));
    QImage src(200, 100, QImage::Format_RGB32);
    src.fill(qRgb(160, 170, 150));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            src.setPixel(x, y, qRgb(20, 30, 40));
    const QImage out = transformPage(src, std::get<DecodeOptions>(parsed));
    QCOMPARE(out.size(), size);
    QCOMPARE(out.depth(), depth);
    QVERIFY(qGray(out.pixel(darkAt)) < 60);
    QVERIFY(qGray(out.pixel(size.width() / 2, size.height() / 2)) > 100);
}

// Three pages of different depths go into one multi-page TIFF, which is then read back page by
// page with QImageReader. This relies on Qt's TIFF image plugin.
void TstToolsUnits::tiffWriterRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pages.tif");
    // A width of 33 leaves padding bits in every mono row. Colour index 1 is black, so the single
    // set pixel must read back as 0 and its neighbour as 255.
    QImage mono(33, 20, QImage::Format_Mono);
    mono.fill(0);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.setPixel(5, 5, 1);
    QImage grey(40, 30, QImage::Format_Grayscale8);
    grey.fill(77);
    QImage colour(50, 25, QImage::Format_RGB32);
    colour.fill(qRgb(200, 30, 60));
    // 150 dpi becomes 5906 dots per metre, and 5906 × 0.0254 rounds back to 150.
    colour.setDotsPerMeterX(qRound(150 / 0.0254));
    QVERIFY(writeTiff(path, {mono, grey, colour}));

    QImageReader reader(path);
    QCOMPARE(reader.imageCount(), 3);
    const QImage a = reader.read();
    QCOMPARE(a.size(), QSize(33, 20));
    QCOMPARE(qGray(a.pixel(5, 5)), 0);
    QCOMPARE(qGray(a.pixel(6, 5)), 255);
    QVERIFY(reader.jumpToNextImage());
    const QImage b = reader.read();
    QCOMPARE(b.size(), QSize(40, 30));
    QCOMPARE(qGray(b.pixel(3, 3)), 77);
    QVERIFY(reader.jumpToNextImage());
    const QImage c = reader.read();
    QCOMPARE(c.pixel(10, 10), qRgb(200, 30, 60));
    QCOMPARE(qRound(c.dotsPerMeterX() * 0.0254), 150);
}

// The format is passed as an int because QImage::Format is not registered for test data. 11000
// RGB888 pixels make 33000-byte rows, just over the 32768 a Deflate match can span.
void TstToolsUnits::pageWriterRoundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("kind"); // QImage::Format
    QTest::addColumn<QSize>("size");
    // Heights that leave a short last strip; rows of more than 32 KiB, which a
    // Deflate match cannot reach back across; a mono table with 0 as black.
    for (const char *format : {"tif", "pnm"}) {
        QTest::addRow("%s colour", format) << format << int(QImage::Format_RGB888) << QSize(301, 130);
        QTest::addRow("%s wide colour", format) << format << int(QImage::Format_RGB888) << QSize(11000, 3);
        QTest::addRow("%s grey", format) << format << int(QImage::Format_Grayscale8) << QSize(257, 65);
        QTest::addRow("%s mono", format) << format << int(QImage::Format_Mono) << QSize(1001, 70);
        // MonoLSB is given a table with index 0 as black, the opposite of the Format_Mono rows.
        // The writer must therefore follow the table, not the raw bit.
        QTest::addRow("%s mono, 0 black", format) << format << int(QImage::Format_MonoLSB) << QSize(9, 200);
    }
}

// The generator is seeded with 7, so any failing row reproduces. Every fifth row, starting at row
// 2, copies the row above. The other rows are filled with 0, or with 255 when y is a multiple of
// 3, and then get random bytes at random gaps of 1 to 700.
void TstToolsUnits::pageWriterRoundTrip()
{
    QFETCH(QString, format);
    QFETCH(int, kind);
    QFETCH(QSize, size);
    // Runs longer than a Deflate match, rows repeating the one above, and noise.
    QImage page(size, QImage::Format(kind));
    if (page.depth() == 1)
        page.setColorTable(kind == QImage::Format_MonoLSB ? QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}
                                                          : QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)});
    QRandomGenerator random(7);
    for (int y = 0; y < page.height(); ++y) {
        uchar *row = page.scanLine(y);
        const qsizetype bytes = page.bytesPerLine();
        if (y % 5 == 2) {
            std::copy_n(page.constScanLine(y - 1), bytes, row);
        } else {
            std::fill_n(row, bytes, uchar(y % 3 ? 0 : 255));
            for (qsizetype x = random.bounded(bytes); x < bytes; x += 1 + random.bounded(700))
                row[x] = uchar(random.bounded(256));
        }
    }
    page.setDotsPerMeterX(qRound(150 / 0.0254));
    page.setDotsPerMeterY(qRound(150 / 0.0254));
    QTemporaryDir dir;
    const QString path = dir.filePath("page." + format);
    const std::optional<QString> why = writePage(page, path, format);
    QVERIFY2(!why, qPrintable(why.value_or(QString())));
    QImageReader reader(path);
    const QImage back = reader.read();
    QVERIFY2(!back.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(back.size(), size);
    // Both images are converted to RGB32, and only width × 4 bytes of each row are compared.
    // Padding past the width therefore never counts.
    const QImage want = page.convertToFormat(QImage::Format_RGB32), got = back.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        QVERIFY2(std::equal(want.constScanLine(y), want.constScanLine(y) + size.width() * 4, got.constScanLine(y)),
                 qPrintable(QStringLiteral("row %1").arg(y)));
    // Only the TIFF path is required to carry the 150 dpi back.
    if (format == QLatin1String("tif"))
        QCOMPARE(qRound(back.dotsPerMeterX() * 0.0254), 150);
}

void TstToolsUnits::pageWriterShortOfRoom_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("kind"); // QImage::Format
    for (const char *format : {"tif", "pnm"}) {
        QTest::addRow("%s colour", format) << format << int(QImage::Format_RGB888);
        QTest::addRow("%s mono", format) << format << int(QImage::Format_Mono);
    }
}

// A page the disk cannot take whole is a failed write, not a short file: here files
// may grow to 16 KiB only, as on a nearly full disk.
void TstToolsUnits::pageWriterShortOfRoom()
{
    QFETCH(QString, format);
    QFETCH(int, kind);
    QImage page(900, 700, QImage::Format(kind));
    QRandomGenerator random(3);
    for (int y = 0; y < page.height(); ++y)
        for (qsizetype x = 0; x < page.bytesPerLine(); ++x)
            page.scanLine(y)[x] = uchar(random.bounded(256));
    QTemporaryDir dir;
    const QString path = dir.filePath("page." + format);
    rlimit before{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    rlimit small = before;
    small.rlim_cur = 16384;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const std::optional<QString> page1 = writePage(page, path, format);
    // writeTiff is tried for TIFF only, so for pnm the flag stays false.
    const bool document = format == QLatin1String("tif") && writeTiff(dir.filePath("pages.tif"), {page});
    // The limit and the handler are restored before any compare. A failing QCOMPARE returns from
    // the slot, and without this the later tests would run under the 16 KiB limit.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(page1, std::optional<QString>(QString::fromLocal8Bit(std::strerror(EFBIG))));
    QVERIFY(!document);
    // The failed multi-page write must leave no pages.tif behind.
    QVERIFY(!QFileInfo::exists(dir.filePath("pages.tif")));
}

// Each of the four formats gets two causes. An empty why stands for the system's text for ENOENT,
// because it differs between systems and locales.
void TstToolsUnits::pageWriterReasons_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("pixels");
    QTest::addColumn<QString>("why"); // empty: the system's words for a missing folder
    for (const char *format : {"tif", "pnm", "jpg", "bmp"}) {
        QTest::addRow("%s, folder missing", format) << format << true << QString();
        QTest::addRow("%s, no pixels", format) << format << false << "no pixels to write";
    }
}

// A page that cannot be written says why in its own words, not in whatever errno
// an earlier call left behind.
void TstToolsUnits::pageWriterReasons()
{
    QFETCH(QString, format);
    QFETCH(bool, pixels);
    QFETCH(QString, why);
    QImage page;
    if (pixels) {
        page = QImage(40, 30, QImage::Format_Grayscale8);
        page.fill(128);
    }
    QTemporaryDir dir;
    // errno is primed with EINTR. A writer that reported a stale errno would then say EINTR's
    // words and fail the compare.
    errno = EINTR;
    // With pixels, the path lies under a "gone" folder that does not exist, so the failure is
    // ENOENT. Without pixels, the page is a null QImage.
    const std::optional<QString> said = writePage(page, dir.filePath(pixels ? "gone/page." + format : "page." + format), format);
    QCOMPARE(said, std::optional<QString>(why.isEmpty() ? QString::fromLocal8Bit(std::strerror(ENOENT)) : why));
    // Neither failure may leave a file in the temporary folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

// Widths fall around eight-pixel words and sixteen-byte vectors. Together with the factors below,
// they also leave the last layer cells cut short.
void TstToolsUnits::rowLoopsAtOddSizes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Widths around eight-pixel words and sixteen-byte vectors, and the factors' cells.
    for (const QSize s : {QSize(1, 1), QSize(2, 3), QSize(3, 3), QSize(7, 5), QSize(8, 4), QSize(9, 7), QSize(15, 3),
                          QSize(16, 2), QSize(17, 9), QSize(33, 6), QSize(70, 11)})
        QTest::addRow("%dx%d", s.width(), s.height()) << s.width() << s.height();
}

// The preparation's loops take pixels eight or sixteen at a time and cells whole:
// against the plain per-pixel rules, the last pixels of a row and the last cells
// (cut short by the page's edge) come out the same.
void TstToolsUnits::rowLoopsAtOddSizes()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // The seed comes from the size, so each row is reproducible but differs from the others.
    QRandomGenerator rng(quint32(width * 131 + height));
    // A mask mostly of 0 and 1, with other bytes that count as ink too.
    Plane mask(width, height);
    for (uint8_t &v : mask.px)
        v = rng.bounded(10) < 4 ? uint8_t(rng.bounded(3) == 0 ? 1 + rng.bounded(255) : 1) : 0;
    // Positions outside the plane count as background.
    auto in = [&](const Plane &p, int x, int y) { return x >= 0 && y >= 0 && x < p.width && y < p.height && p.at(x, y) != 0; };

    qsizetype ink = 0;
    for (uint8_t v : mask.px)
        ink += v != 0;
    // count() counts nonzero bytes, not their sum.
    QCOMPARE(mask.count(), ink);

    // The reference dilation is the bitwise OR of the 3x3 byte values, with coordinates clamped to
    // the edge. Neighbours holding 1 and 4 give 5. Clamping only repeats edge pixels, which cannot
    // change an OR.
    const Plane grown = dilated(mask);
    const Plane smooth = smoothedEdges(mask);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t any = 0;
            int around = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, width - 1), ny = std::clamp(y + dy, 0, height - 1);
                    any |= mask.at(nx, ny);
                    around += (dx || dy) && in(mask, x + dx, y + dy);
                }
            QCOMPARE(grown.at(x, y), any);
            // smoothedEdges leaves border pixels unchanged. Inside, ink stays ink when more than
            // one of its 8 neighbours is ink, and background becomes ink when 7 or 8 are. Inner
            // pixels are compared as ink or not, not by value.
            const bool inner = x > 0 && y > 0 && x + 1 < width && y + 1 < height;
            const bool black = mask.at(x, y) != 0;
            if (!inner)
                QCOMPARE(smooth.at(x, y), mask.at(x, y));
            else
                QCOMPARE(smooth.at(x, y) != 0, black ? around > 1 : around >= 7);
        }

    QTemporaryDir dir;
    // writePbm writes every nonzero mask byte as black, and Qt reads the file back.
    QVERIFY(writePbm(dir.filePath("m.pbm"), mask));
    const QImage pbm(dir.filePath("m.pbm"));
    QCOMPARE(pbm.size(), QSize(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            QCOMPARE(qGray(pbm.pixel(x, y)) == 0, mask.at(x, y) != 0);

    QImage page(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page.setPixel(x, y, qRgb(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256))));
    // The false argument writes colour PPM, which must round-trip exactly.
    QVERIFY(writePnm(dir.filePath("p.ppm"), page, false));
    QCOMPARE(QImage(dir.filePath("p.ppm")).convertToFormat(QImage::Format_RGB32), page);

    // Each combination of grey or colour source, ink or background side, and cell factor is
    // checked against a per-pixel reference.
    for (const bool grey : {false, true})
        for (const bool inside : {false, true})
            for (const int factor : {1, 2, 3, 5, 12}) {
                const QImage src = grey ? page.convertToFormat(QImage::Format_Grayscale8) : page;
                const Layer layer = subsampledLayer(src, mask, inside, factor, grey);
                // The reference shifts cell rows up by layerPad rows and clamps each row's span to
                // the page. The cell count per side is rounded up: width 70 at factor 12 gives 6
                // cells, the last covering x 60..69.
                const int pad = layerPad(height, factor);
                QCOMPARE(layer.image.size(), QSize((width + factor - 1) / factor, (height + factor - 1) / factor));
                for (int by = 0; by < layer.image.height(); ++by)
                    for (int bx = 0; bx < layer.image.width(); ++bx) {
                        int sum[3] = {0, 0, 0}, n = 0;
                        for (int y = std::max(0, by * factor - pad); y < std::min(height, (by + 1) * factor - pad); ++y)
                            for (int x = bx * factor; x < std::min(width, (bx + 1) * factor); ++x) {
                                // A pixel joins the cell's average only when its ink state matches
                                // inside.
                                if ((mask.at(x, y) != 0) != inside)
                                    continue;
                                const QRgb c = src.pixel(x, y);
                                sum[0] += qRed(c);
                                sum[1] += qGreen(c);
                                sum[2] += qBlue(c);
                                ++n;
                            }
                        const QString where = QStringLiteral("cell %1,%2 factor %3 grey %4 inside %5").arg(bx).arg(by).arg(factor).arg(grey).arg(inside);
                        QVERIFY2(layer.dontCare.at(bx, by) == (n == 0), qPrintable(where));
                        // Each channel averages with integer truncation: red 10, 11 and 11 give
                        // 32/3 = 10. A cell with no matching pixel must be white and marked
                        // don't-care.
                        const QRgb want = n ? qRgb(sum[0] / n, sum[1] / n, sum[2] / n) : qRgb(255, 255, 255);
                        QVERIFY2(layer.image.pixel(bx, by) == want, qPrintable(where));
                    }
            }

    // Thresholds bilinear between block centres, in 1/256ths of a level.
    Plane grey(width, height);
    // Every grey level is possible. The thresholds below are 1 to 255, never 0.
    for (uint8_t &v : grey.px)
        v = uint8_t(rng.bounded(256));
    for (const int block : {1, 3, 4}) {
        InkLevels levels;
        levels.block = block;
        levels.threshold = Plane((width + block - 1) / block, (height + block - 1) / block);
        for (uint8_t &v : levels.threshold.px)
            v = uint8_t(1 + rng.bounded(255));
        const Plane got = locallyThresholded(grey, levels);
        const Plane &t = levels.threshold;
        // place maps a pixel to a position in 1/256ths of a cell, counted from the first block's
        // centre and floored at 0. For block 4 and p 5 this is 1408/4 − 128 = 224, giving k0 0, k1
        // 1 and f 224. At the last cell k1 equals k0 and f is 0, so pixels past the last centre
        // take that cell's value.
        auto place = [block](int p, int cells, int *k0, int *k1, int *f) {
            const int pos = std::max(0, (p * 256 + 128) / block - 128);
            *k0 = std::min(cells - 1, pos >> 8);
            *k1 = std::min(cells - 1, *k0 + 1);
            *f = *k1 > *k0 ? pos & 255 : 0;
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int x0, x1, fx, y0, y1, fy;
                place(x, t.width, &x0, &x1, &fx);
                place(y, t.height, &y0, &y1, &fy);
                const int top = t.at(x0, y0) * (256 - fx) + t.at(x1, y0) * fx;
                const int bottom = t.at(x0, y1) * (256 - fx) + t.at(x1, y1) * fx;
                // The threshold is in 1/65536ths of a level, at most 255 × 65536, which fits in an
                // int. The grey value is shifted by 16 onto the same scale, and a pixel is ink
                // when it lies below the threshold. With block 1, pos is p × 256 and f is 0, so
                // the rule reduces to grey < t.
                const int threshold = top * (256 - fy) + bottom * fy;
                QVERIFY2(got.at(x, y) == uint8_t((grey.at(x, y) << 16) < threshold),
                         qPrintable(QStringLiteral("pixel %1,%2 block %3").arg(x).arg(y).arg(block)));
            }
    }
}

void TstToolsUnits::smallLayersReachC44_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("grey");
    // A page under 12 pixels a side has a 1x1 ink colour layer.
    QTest::newRow("1x1 colour") << QSize(1, 1) << false;
    QTest::newRow("1x1 grey") << QSize(1, 1) << true;
    QTest::newRow("2x1 grey") << QSize(2, 1) << true;
    QTest::newRow("3x2 grey") << QSize(3, 2) << true;
    QTest::newRow("2x1 colour") << QSize(2, 1) << false;
}

// A flat one-colour image is written as PNM and encoded with c44, then decoded with ddjvu. Both
// command-line tools must be on PATH. The round trip is lossy, so each channel may differ by less
// than 8.
void TstToolsUnits::smallLayersReachC44()
{
    QFETCH(QSize, size);
    QFETCH(bool, grey);
    QTemporaryDir dir;
    QImage image(size, QImage::Format_RGB32);
    image.fill(grey ? qRgb(90, 90, 90) : qRgb(200, 40, 10));
    QVERIFY(writePnm(dir.filePath("layer.pnm"), image, grey));
    QProcess c44;
    c44.start("c44", {dir.filePath("layer.pnm"), dir.filePath("layer.djvu")});
    // waitForFinished(-1) waits without a time limit. It returns false when the program could not
    // start.
    QVERIFY(c44.waitForFinished(-1));
    QVERIFY2(c44.exitStatus() == QProcess::NormalExit && c44.exitCode() == 0, c44.readAllStandardError().constData());
    QProcess ddjvu;
    // ddjvu's exit status is not checked. If it fails, back.ppm is missing, and the null image
    // fails the size compare.
    ddjvu.start("ddjvu", {"-format=ppm", dir.filePath("layer.djvu"), dir.filePath("back.ppm")});
    QVERIFY(ddjvu.waitForFinished(-1));
    const QImage back(dir.filePath("back.ppm"));
    QCOMPARE(back.size(), size);
    const QRgb want = image.pixel(0, 0), got = back.pixel(0, 0);
    QVERIFY2(qAbs(qRed(got) - qRed(want)) < 8 && qAbs(qGreen(got) - qGreen(want)) < 8 && qAbs(qBlue(got) - qBlue(want)) < 8,
             qPrintable(QString::number(got, 16)));
}

void TstToolsUnits::shapesAtAnyResolution_data()
{
    QTest::addColumn<int>("dpi");
    // A resolution tag is whatever the file says; the sanitizer build sees an int overflow.
    QTest::newRow("300") << 300;
    QTest::newRow("65604") << 65604;
    QTest::newRow("50000000") << 50000000;
}

// Four 9x14 L-shaped marks, 25 pixels apart, are drawn from two left columns and the two bottom
// rows, 22 and 23. The third mark has one extra pixel at column 8, row 12. Rendering the shaped
// page must match unifiedShapes at the same dpi, and a dictionary shared across two copies of the
// page must render each copy the same.
void TstToolsUnits::shapesAtAnyResolution()
{
    QFETCH(int, dpi);
    Plane mask(120, 40);
    for (int copy = 0; copy < 4; ++copy) // four alike marks, a pixel of noise on one
        for (int y = 10; y < 24; ++y)
            for (int x = 0; x < 9; ++x)
                mask.at(10 + 25 * copy + x, y) = (x < 2 || y > 21 || (copy == 2 && x == 8 && y == 12)) ? 1 : 0;
    const ShapedPage page = shapedPage(mask, dpi);
    QVERIFY(renderedShapes(page).px == unifiedShapes(mask, dpi).px);
    const SharedShapes shared = sharedShapes({page, page}, dpi);
    QCOMPARE(shared.pages.size(), size_t(2));
    QVERIFY(renderedShapes(shared.pages[0], shared.dictionary).px == renderedShapes(page).px);
}

// QTEST_MAIN supplies main(). It creates the application object and runs every slot. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstToolsUnits)
#include "tst_tools_units.moc"
