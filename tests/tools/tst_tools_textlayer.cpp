// The user's own profile (my_) and the hidden text layer it adds: the profile file
// read in-process, and documenttodjvu run as the front-end runs it.

#include "profilefile.h"
#include "textlayer.h"
#include "toolharness.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace morvex;
// Registers Family with Qt's meta-type system so profileFile_data can declare a Family column and
// QTEST can compare the parsed family against it.
Q_DECLARE_METATYPE(morvex::Family)

namespace {

// True only when the file opens and every byte is written; Truncate makes a shorter text fully
// replace a longer earlier one, and an empty text leaves an empty file.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// The tool's environment with the user's profile folder inside `configHome`.
QProcessEnvironment envWithConfig(const QString &configHome)
{
    // Starts from the test's own environment so the rest of it still reaches the tool; only
    // XDG_CONFIG_HOME changes. Tests pass folders they may never create, such as "empty" or an
    // unwritten "config", and the tool then finds no user file and goes by its shipped settings.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return env;
}

bool writeUserProfile(const QString &configHome, const QByteArray &text)
{
    // The subfolder is made first and the && stops there if that fails; badLineStopsTheTool
    // expects the error to name exactly the profiles.ini written here.
    return QDir(configHome).mkpath(QStringLiteral("dizevu"))
           && writeText(QDir(configHome).filePath(QStringLiteral("dizevu/profiles.ini")), text);
}

// Lines of words set at 300 dpi in Liberation Sans, as a printed page would carry them;
// each line's box is returned for checking where the words land.
QImage textPage(const QStringList &lines, QList<QRect> *boxes = nullptr)
{
    QImage page(1400, 140 + 110 * int(lines.size()), QImage::Format_Grayscale8);
    // 300 dpi stored as dots per metre, 300 / 0.0254 ≈ 11811, so the saved file tells the tool its
    // resolution.
    page.setDotsPerMeterX(qRound(300 / 0.0254));
    page.setDotsPerMeterY(qRound(300 / 0.0254));
    page.fill(255);
    QPainter p(&page);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(50); // 12 pt at 300 dpi
    p.setFont(font);
    p.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i) {
        // Line i is set in an 80-row box starting at row 70 + 110·i, from column 80 to 1319;
        // boundingRect then gives the extent the text actually takes within it, which is what a
        // recognised word is checked against.
        const QRect r(80, 70 + 110 * i, 1240, 80);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
        // Callers that need only the page, or only its height, pass no list.
        if (boxes)
            boxes->append(p.boundingRect(r, Qt::AlignLeft | Qt::AlignVCenter, lines.at(i)));
    }
    return page;
}

// A photograph's stand-in: a gradient crowded with dark and light specks and
// strokes of letter size, the kind of texture Tesseract takes for words when it
// reads the page as one block.
QImage texture(QSize size, quint32 seed)
{
    // The gradient fill below covers every pixel, so the image's uninitialised contents never
    // show.
    QImage img(size, QImage::Format_Grayscale8);
    QPainter p(&img);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(150, 150, 150));
    g.setColorAt(1, QColor(90, 90, 90));
    p.fillRect(img.rect(), g);
    quint32 s = seed;
    // A linear congruential step kept in s, so a given seed always yields the same texture; the
    // low eight bits are shifted off, and the modulo gives 0 to n − 1.
    auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % quint32(n));
    };
    p.setRenderHint(QPainter::Antialiasing);
    // One stroke per 300 pixels of area: a 460 × 610 photograph gets 935 strokes.
    for (int i = 0; i < size.width() * size.height() / 300; ++i) {
        // The condition is evaluated before either branch, so about half the strokes come out dark
        // (0–59) and half light (190–249), both well away from the 90–150 gradient.
        const int v = next(2) ? next(60) : 190 + next(60);
        // Pen widths run from 2 to 6 pixels.
        p.setPen(QPen(QColor(v, v, v), 2 + next(5)));
        const QPoint a(next(size.width()), next(size.height()));
        // Each stroke runs up to 15 columns sideways and 20 rows up or down from its start.
        p.drawLine(a, a + QPoint(next(31) - 15, next(41) - 20));
    }
    // Painting ends before the image is returned, so the copy holds every stroke.
    p.end();
    return img;
}

// Lines of text down the left of a 300-dpi page and a photograph to their right,
// set close enough that each line runs up to it.
QStringList besidePhotograph()
{
    // Five lines, so photographPage builds a 690-row page around a 460 × 610 photograph.
    return {"Searching a document finds words", "only where its reader sees them", "printed on the page itself and",
            "never in the photograph that is", "set beside these lines of text"};
}

// photo must point at a rect; it receives the photograph's place, columns 900 to 1359 and 40 rows
// in from top and bottom, and the picture is painted over any ink of the lines that reaches past
// column 900.
QImage photographPage(const QStringList &lines, QRect *photo)
{
    QImage page = textPage(lines);
    *photo = QRect(900, 40, 460, page.height() - 80);
    QPainter p(&page);
    // A fixed seed keeps the page identical on every run.
    p.drawImage(photo->topLeft(), texture(photo->size(), 7));
    p.end();
    return page;
}

// The page's hidden text word by word, boxes in image rows (top-left origin).
QList<std::pair<QRect, QString>> hiddenWords(const QString &djvu, int height)
{
    // djvutxt gives boxes in DjVu's bottom-left coordinates with exclusive upper ends; each is
    // turned back into an inclusive QRect in top-left rows. For height 690, "(word 8 36 112 84"
    // becomes columns 8–111 and rows 606–653. If djvutxt cannot start, its output is empty and so
    // is the list.
    QProcess p;
    p.start(QStringLiteral("djvutxt"), {QStringLiteral("--detail=word"), djvu});
    p.waitForFinished(-1);
    // Static, so the pattern is compiled once; the quoted text is captured as printed, backslash
    // escapes left in, and \\. lets an escaped quote pass without ending the word.
    static const QRegularExpression word(
        QStringLiteral("\\(word (\\d+) (\\d+) (\\d+) (\\d+)\\s+\"((?:[^\"\\\\]|\\\\.)*)\""));
    QList<std::pair<QRect, QString>> words;
    for (auto it = word.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();) {
        const auto m = it.next();
        words.append({QRect(QPoint(m.captured(1).toInt(), height - m.captured(4).toInt()),
                            QPoint(m.captured(3).toInt() - 1, height - 1 - m.captured(2).toInt())),
                      m.captured(5)});
    }
    return words;
}

// page counts from 1; 0 or less passes no --page option, so the whole document's text comes back.
QString djvutxt(const QString &djvu, int page = 0)
{
    QProcess p;
    QStringList args;
    if (page > 0)
        args << QStringLiteral("--page=%1").arg(page);
    p.start(QStringLiteral("djvutxt"), args << djvu);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList wordsOf(const QString &text)
{
    // Unicode properties make \w cover Cyrillic letters, which the Russian line needs. Lowercasing
    // and then splitting on runs of other characters turns "Quote, back-slash!" into quote, back,
    // slash; digits such as 2024 stay words.
    static const QRegularExpression nonWord(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.toLower().split(nonWord, Qt::SkipEmptyParts);
}

bool hasTextChunk(const QString &djvu)
{
    // TXTz is the DjVu chunk holding compressed hidden text; its name in dump's output is taken as
    // the sign that a page carries a text layer.
    return dump(djvu).contains(QLatin1String("TXTz"));
}

QString shippedFile()
{
    // Unset, the variable gives an empty folder name and the path falls back on the current
    // folder.
    return QDir(QString::fromLocal8Bit(qgetenv("DIZEVU_BUILD_DIR"))).filePath(QStringLiteral("profiles.ini"));
}

} // namespace

// Some slots call the profile reader, hidden-text writer, texture test and text reader in-process;
// the others start documenttodjvu through runTool with XDG_CONFIG_HOME, and once TESSDATA_PREFIX,
// pointed into a temporary folder, then read the result back with djvutxt, djvused or the
// harness's dump and pageCount.
class TstToolsTextLayer : public QObject {
    Q_OBJECT
private slots:
    void shippedDefaults();
    void profileFile_data();
    void profileFile();
    void usersFileOverridesShipped();
    void badLineStopsTheTool_data();
    void badLineStopsTheTool();
    void hiddenTextForm();
    void knownWordsComeBack();
    void negativeReadAsPrinted_data();
    void negativeReadAsPrinted();
    void missingLanguage_data();
    void missingLanguage();
    void combinedDocumentKeepsEachPagesText();
    void pictureTexture_data();
    void pictureTexture();
    void wideSpacePartsLine();
    void photographReadAsNoWords();
    void pictureWordsByConfidence();
};

void TstToolsTextLayer::shippedDefaults()
{
    QTemporaryDir dir;
    // noUser lies in a folder that is never made, so neither pass finds a user file.
    const QString noUser = dir.filePath(QStringLiteral("none/profiles.ini"));
    // The file installed beside morvex, and the same when there is none at all.
    for (const QString &shipped : {shippedFile(), dir.filePath(QStringLiteral("missing.ini"))}) {
        // Only the real shipped file must exist; missing.ini is meant to be absent and passes
        // through the ||.
        QVERIFY2(shipped != shippedFile() || QFileInfo::exists(shipped), qPrintable(shipped));
        const auto loaded = loadOwnProfile(noUser, shipped);
        QVERIFY(std::holds_alternative<OwnProfile>(loaded));
        const OwnProfile p = std::get<OwnProfile>(loaded);
        QCOMPARE(p.family, Family::Scan);
        // The shipped profile may leave quality unset or set it to Default; both count.
        QVERIFY(!p.quality || *p.quality == Quality::Default);
        QCOMPARE(p.languages, QStringLiteral("rus+eng"));
    }
}

void TstToolsTextLayer::profileFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Family>("family");
    QTest::addColumn<int>("quality"); // -1: none given
    QTest::addColumn<QString>("languages");
    QTest::addColumn<QString>("error"); // empty: none expected
    QTest::addColumn<int>("line");

    QTest::newRow("all keys") << QByteArray("[my_]\nfamily = bitonal\nquality = lossy\ntext = eng\n")
                              << Family::Bitonal << int(Quality::Lossy) << "eng" << "" << 0;
    // A UTF-8 byte-order mark, CR LF endings, both comment markers and spaces round the section
    // name and the key/value are all accepted; quality and text are absent, so quality reads as -1
    // and the languages as rus+eng.
    QTest::newRow("comments, blanks, CRLF, BOM")
        << QByteArray("\xef\xbb\xbf# mine\r\n\r\n; also a comment\r\n[ my_ ]\r\n  family=fine-invert  \r\n")
        << Family::FineInvert << -1 << "rus+eng" << "" << 0;
    // "none" gives an empty language list, unlike an empty value, which the "empty languages" row
    // rejects.
    QTest::newRow("no text layer") << QByteArray("[my_]\ntext = none\n") << Family::Scan << -1 << "" << "" << 0;
    QTest::newRow("three languages") << QByteArray("[my_]\ntext = rus+eng+chi_sim\n") << Family::Scan << -1
                                     << "rus+eng+chi_sim" << "" << 0;
    QTest::newRow("unknown key") << QByteArray("[my_]\nfamily = scan\ncolour = red\n") << Family::Scan << -1 << ""
                                 << "Unknown key in profile file" << 3;
    // The profile's own name is not accepted as a family value.
    QTest::newRow("unknown family") << QByteArray("[my_]\n\nfamily = my_\n") << Family::Scan << -1 << ""
                                    << "Unknown value in profile file" << 3;
    QTest::newRow("unknown quality") << QByteArray("# q\n[my_]\nquality = best\n") << Family::Scan << -1 << ""
                                     << "Unknown value in profile file" << 3;
    QTest::newRow("bad languages") << QByteArray("[my_]\ntext = rus,eng\n") << Family::Scan << -1 << ""
                                   << "Unknown value in profile file" << 2;
    QTest::newRow("empty languages") << QByteArray("[my_]\ntext =\n") << Family::Scan << -1 << ""
                                     << "Unknown value in profile file" << 2;
    // Only the [my_] section is accepted, even with a key and value that are valid inside it.
    QTest::newRow("other profile") << QByteArray("[scan]\nfamily = scan\n") << Family::Scan << -1 << ""
                                   << "Unknown profile in profile file" << 1;
    QTest::newRow("outside a profile") << QByteArray("family = scan\n") << Family::Scan << -1 << ""
                                       << "Setting outside a profile in profile file" << 1;
    QTest::newRow("no equals sign") << QByteArray("[my_]\nfamily scan\n") << Family::Scan << -1 << ""
                                    << "Malformed line in profile file" << 2;
}

// Only the failure columns are fetched here; QTEST reads family, quality and languages from the
// row itself, and error rows return before reaching them.
void TstToolsTextLayer::profileFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(int, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("profiles.ini"));
    QVERIFY(writeText(path, text));
    const auto read = readProfileFile(path);
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<Failure>(read));
        const Failure f = std::get<Failure>(read);
        QCOMPARE(f.name, error);
        // The parameter has the form path:line, e.g. the file's path followed by :3 for a bad
        // third line.
        QCOMPARE(f.parameter, QStringLiteral("%1:%2").arg(path).arg(line));
        QCOMPARE(f.exitCode, 1);
        return;
    }
    QVERIFY(std::holds_alternative<OwnProfile>(read));
    const OwnProfile p = std::get<OwnProfile>(read);
    QTEST(p.family, "family");
    // An unset quality maps to -1 so it compares with the column's "none given".
    QTEST(p.quality ? int(*p.quality) : -1, "quality");
    QTEST(p.languages, "languages");
}

// The user's file wins over the shipped one, and its family and text layer reach the page.
void TstToolsTextLayer::usersFileOverridesShipped()
{
    QTemporaryDir dir;
    QVERIFY(textPage({"Overridden profile"}).save(dir.filePath("page.pgm")));
    // The user file sets family = bitonal and text = none; the run asks for my_300, and the
    // verbose output shows which coding was used.
    QVERIFY(writeUserProfile(dir.filePath("config"), "[my_]\nfamily = bitonal\ntext = none\n"));
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=my_300", "page.pgm", dir.filePath("out.djvu")},
                              dir.path(), envWithConfig(dir.filePath("config")));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QLatin1String("bitonal JB2")), qPrintable(r.out));
    QVERIFY(!r.out.contains(QLatin1String("Text layer")));
    QVERIFY(!hasTextChunk(dir.filePath("out.djvu")));

    // With the shipped file the same page is a mixed-raster one that carries its text.
    const ToolRun shipped = runTool("documenttodjvu", {"--verbose", "--profile=my_300", "page.pgm", dir.filePath("s.djvu")},
                                    dir.path(), envWithConfig(dir.filePath("empty")));
    // The second run points XDG_CONFIG_HOME at a folder that is never made, so only the shipped
    // settings apply.
    QVERIFY2(shipped.exitCode == 0, qPrintable(shipped.err));
    QVERIFY2(!shipped.out.contains(QLatin1String("bitonal JB2")), qPrintable(shipped.out));
    QVERIFY(hasTextChunk(dir.filePath("s.djvu")));
}

void TstToolsTextLayer::badLineStopsTheTool_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("line");
    QTest::newRow("key") << QByteArray("[my_]\nfamily = scan\nlanguages = rus\n") << "Unknown key in profile file" << 3;
    QTest::newRow("value") << QByteArray("# mine\n[my_]\nquality = superb\n") << "Unknown value in profile file" << 3;
}

void TstToolsTextLayer::badLineStopsTheTool()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, name);
    QFETCH(int, line);
    QTemporaryDir dir;
    QVERIFY(textPage({"Never coded"}).save(dir.filePath("page.pgm")));
    QVERIFY(writeUserProfile(dir.filePath("config"), text));
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=my_300", "page.pgm", dir.filePath("out.djvu")},
                              dir.path(), envWithConfig(dir.filePath("config")));
    // A bad line ends the run with exit code 1.
    QCOMPARE(r.exitCode, 1);
    const QString file = dir.filePath("config/dizevu/profiles.ini");
    // hasFailureLines must find the failure's name and its file:line parameter; the error output
    // then holds exactly two newline-ended lines, and the folder listing expected shows only the
    // page, with no out.djvu.
    QVERIFY2(hasFailureLines(r, name, QStringLiteral("%1:%2").arg(file).arg(line)), qPrintable(r.err));
    QCOMPARE(r.err.count(QLatin1Char('\n')), 2);
    QCOMPARE(entries(dir.path()), QStringList{"page.pgm"});

    // Other profiles never read the file.
    const ToolRun scan = runTool("documenttodjvu", {"--profile=scan300", "page.pgm", dir.filePath("out.djvu")},
                                 dir.path(), envWithConfig(dir.filePath("config")));
    // scan300 succeeds with the same broken file in place, so that file is read only for the my_
    // profile.
    QVERIFY2(scan.exitCode == 0, qPrintable(scan.err));
}

void TstToolsTextLayer::hiddenTextForm()
{
    // At 300 dpi edges fall on an 8-pixel grid where the grid stays off the ink.
    const QList<TextLine> lines{
        {QRect(10, 20, 200, 40), {{QRect(10, 20, 90, 40), QStringLiteral("Quote\"d")},
                                  {QRect(120, 25, 90, 30), QStringLiteral("back\\slash")},
                                  {QRect(213, 20, 40, 40), QStringLiteral("x")}}}, // beyond the line's box
        {QRect(0, 0, 5, 5), {}}, // an empty line leaves no trace
        {QRect(10, 70, 100, 30), {{QRect(10, 70, 100, 30), QStringLiteral("Слово\t")}}}};
    // Coordinates here are bottom-left: the first word's rows 20–59 on a 100-row page flip to
    // 40–80 and widen to 36–84. Its gap to the next word (columns 100–120) holds grid point 112,
    // where both meet; the three-column gap before "x" holds none, so they meet at 211. The first
    // line's box grows to 256 to take in "x", the empty line is dropped, and quote, backslash and
    // tab come out escaped, the tab as \011.
    const QByteArray expected = "(page 0 0 300 100\n"
                                " (line 8 36 256 84\n"
                                "  (word 8 36 112 84 \"Quote\\\"d\")\n"
                                "  (word 112 36 211 84 \"back\\\\slash\")\n" // a space narrower than the grid: its middle
                                "  (word 211 36 256 84 \"x\"))\n"
                                " (line 8 0 112 36\n"
                                "  (word 8 0 112 36 \"" + QStringLiteral("Слово").toUtf8() + "\\011\")))\n";
    // hiddenText receives the page size 300 × 100 and the resolution 300 dpi; the page header
    // repeats the size.
    QCOMPARE(hiddenText(lines, QSize(300, 100), 300), expected);
}

// Known English and Russian words set on a page come back through djvutxt, each
// where it was printed.
void TstToolsTextLayer::knownWordsComeBack()
{
    QTemporaryDir dir;
    // One English line, one Russian and one with digits; no user profile is written under config,
    // so my_300 runs with the shipped settings, which carry a text layer.
    const QStringList lines{"The quick brown fox jumps over the lazy dog",
                            "Съешь же этих мягких французских булок",
                            "Searchable documents 2024 made from scans"};
    QList<QRect> boxes;
    QVERIFY(textPage(lines, &boxes).save(dir.filePath("page.tif")));
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=my_300", "page.tif", dir.filePath("out.djvu")},
                              dir.path(), envWithConfig(dir.filePath("config")));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // One page, so exactly one Text layer line in the verbose output.
    QCOMPARE(r.out.count(QLatin1String("Text layer:")), 1);

    // Every printed word must appear somewhere in the text; order and extra words are not checked
    // here.
    const QStringList got = wordsOf(djvutxt(dir.filePath("out.djvu")));
    for (const QString &word : wordsOf(lines.join(' ')))
        QVERIFY2(got.contains(word), qPrintable(word + " not in: " + got.join(' ')));

    // "lazy" sits on the first line: its box, turned back to top-left rows, lies inside it.
    QProcess p;
    // Page 1 is selected and -u asks djvused for UTF-8 output rather than escapes.
    p.start(QStringLiteral("djvused"), {dir.filePath("out.djvu"), "-e", "select 1; print-txt", "-u"});
    QVERIFY(p.waitForFinished(-1));
    const QString txt = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression lazy(QStringLiteral("\\(word (\\d+) (\\d+) (\\d+) (\\d+) \"lazy\"\\)"));
    const auto m = lazy.match(txt);
    QVERIFY2(m.hasMatch(), qPrintable(txt));
    // The page is drawn again only for its height, which matches the saved page's.
    const int height = textPage(lines).height();
    const QRect box(QPoint(m.captured(1).toInt(), height - m.captured(4).toInt()),
                    QPoint(m.captured(3).toInt() - 1, height - 1 - m.captured(2).toInt()));
    // Edges reach out to the next point of an 8-pixel grid.
    QVERIFY2(boxes.at(0).adjusted(-8, -8, 8, 8).contains(box), qPrintable(txt));
    // A box wider than 50 and taller than 20 pixels rules out a degenerate one that would pass the
    // containment check.
    QVERIFY(box.width() > 50 && box.height() > 20);
}

void TstToolsTextLayer::negativeReadAsPrinted_data()
{
    // Families are bytes so they can be spliced straight into the profile text.
    QTest::addColumn<QByteArray>("family");
    QTest::newRow("invert") << QByteArray("invert");
    QTest::newRow("fine-invert") << QByteArray("fine-invert");
}

// A scanned negative under an invert family: the page is coded turned positive,
// and its text is read from that page, not from the negative.
void TstToolsTextLayer::negativeReadAsPrinted()
{
    QFETCH(QByteArray, family);
    QTemporaryDir dir;
    const QString config = dir.filePath("config");
    // The user profile names the invert family and eng alone.
    QVERIFY(writeUserProfile(config, "[my_]\nfamily = " + family + "\ntext = eng\n"));
    const QStringList lines{"The quick brown fox jumps over the lazy dog"};
    QImage negative = textPage(lines);
    // The page saved is white text on black.
    negative.invertPixels();
    QVERIFY(negative.save(dir.filePath("negative.tif")));
    const ToolRun r = runTool("documenttodjvu", {"--profile=my_300", "negative.tif", dir.filePath("out.djvu")},
                              dir.path(), envWithConfig(config));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Every printed word is expected back, as read from the positive page.
    const QStringList got = wordsOf(djvutxt(dir.filePath("out.djvu")));
    for (const QString &word : wordsOf(lines.join(' ')))
        QVERIFY2(got.contains(word), qPrintable(word + " not in: " + got.join(' ')));
}

void TstToolsTextLayer::missingLanguage_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("emptyTessdata");
    QTest::addColumn<QString>("missing");
    // First row: a user profile adds a language that has no data. Second: no user file, and
    // TESSDATA_PREFIX points at an empty folder, so even the shipped rus cannot load.
    QTest::newRow("language not installed") << QByteArray("[my_]\ntext = eng+xyzzy\n") << false << "xyzzy";
    QTest::newRow("no language data at all") << QByteArray() << true << "rus";
}

// Every page is still coded, without text, and the one warning line reaches the
// window's log (it carries "Parameter:") without counting as an error.
void TstToolsTextLayer::missingLanguage()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, emptyTessdata);
    QFETCH(QString, missing);
    QTemporaryDir dir;
    QVERIFY(textPage({"First page"}).save(dir.filePath("a.pgm")));
    QVERIFY(textPage({"Second page"}).save(dir.filePath("b.pgm")));
    QVERIFY(writeText(dir.filePath("list.txt"), "a.pgm\nb.pgm\n"));
    QProcessEnvironment env = envWithConfig(dir.filePath("config"));
    if (!profile.isEmpty())
        QVERIFY(writeUserProfile(dir.filePath("config"), profile));
    if (emptyTessdata) {
        QVERIFY(QDir(dir.path()).mkpath("tessdata"));
        env.insert("TESSDATA_PREFIX", dir.filePath("tessdata"));
    }
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=my_300", "--filelist=list.txt", dir.filePath("out.djvu")},
                              dir.path(), env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList err = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for the whole two-page run, not one per page.
    QCOMPARE(err.size(), 1);
    // It starts with the warning marker and a colon, carries the parameter marker and the missing
    // language's name, and never the word Error.
    QVERIFY2(err.first().startsWith(QLatin1String(ToolMarker::Warning) + ':'), qPrintable(r.err));
    QVERIFY2(err.first().contains(QLatin1String(ToolMarker::Parameter)), qPrintable(r.err));
    QVERIFY2(err.first().contains(missing), qPrintable(r.err));
    QVERIFY(!err.first().contains(QLatin1String("Error")));
    QVERIFY(!r.out.contains(QLatin1String("Text layer:")));
    // Both pages finish and end up in a two-page document with no text chunk.
    QCOMPARE(r.out.count(QLatin1String("Finished ")), 2);
    QCOMPARE(pageCount(dir.filePath("out.djvu")), 2);
    QVERIFY(!hasTextChunk(dir.filePath("out.djvu")));
}

void TstToolsTextLayer::combinedDocumentKeepsEachPagesText()
{
    QTemporaryDir dir;
    // Each page gets three distinct words, so a word landing on the wrong page shows as a
    // mismatch.
    const QStringList pages{"Alpha apple anchor", "Bravo bridge banner", "Charlie castle candle", "Delta desert dragon"};
    QByteArray list;
    for (int i = 0; i < pages.size(); ++i) {
        const QString name = QStringLiteral("p%1.pgm").arg(i + 1);
        QVERIFY(textPage({pages.at(i)}).save(dir.filePath(name)));
        list += name.toUtf8() + '\n';
    }
    QVERIFY(writeText(dir.filePath("list.txt"), list));
    QProcessEnvironment env = envWithConfig(dir.filePath("config"));
    // Set to 2 for this run, with four pages in the list.
    env.insert("MORVEX_WORKERS", "2");
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=my_300", "--filelist=list.txt", dir.filePath("out.djvu")},
                              dir.path(), env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // One Text layer line per page.
    QCOMPARE(r.out.count(QLatin1String("Text layer:")), pages.size());
    QCOMPARE(pageCount(dir.filePath("out.djvu")), int(pages.size()));
    // Exact list comparison: each page's text must hold its own words, in order, and no others.
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(wordsOf(djvutxt(dir.filePath("out.djvu"), i + 1)), wordsOf(pages.at(i)));
}

void TstToolsTextLayer::pictureTexture_data()
{
    QTest::addColumn<QRect>("word");
    QTest::addColumn<QString>("text");
    QTest::addColumn<float>("confidence");
    QTest::addColumn<bool>("texture");
    // The picture: (100,100) to (299,299), and a second one beside it.
    const QRect inside(150, 150, 60, 20);
    // The picture region spans columns 100–329 as two rectangles; "inside" lies wholly in the
    // first. Below kTextConfidence a word inside counts as texture, at it the word stays.
    QTest::newRow("doubtful, inside") << inside << "Ka" << 45.0f << true;
    QTest::newRow("confident, inside") << inside << "Ka" << 92.0f << false;
    QTest::newRow("just short of text's confidence") << inside << "Ka" << kTextConfidence - 1 << true;
    QTest::newRow("at text's confidence") << inside << "Ka" << kTextConfidence << false;
    // Confident digits stay, while a word of punctuation alone is texture even at 91.
    QTest::newRow("confident digits, inside") << inside << "1984" << 95.0f << false;
    QTest::newRow("confident punctuation, inside") << inside << "\u2018" << 91.0f << true;
    // A word outside every picture is never texture, however doubtful.
    QTest::newRow("doubtful, outside") << QRect(20, 20, 60, 20) << "Ka" << 10.0f << false;
    QTest::newRow("punctuation, outside") << QRect(20, 20, 60, 20) << "~" << 60.0f << false;
    // Columns 60–119 put 20 of 60 columns in the picture, a third, and the word stays; columns
    // 80–139 give 40 of 60, two thirds, and it goes.
    QTest::newRow("doubtful, a third inside") << QRect(60, 150, 60, 20) << "Ka" << 20.0f << false;
    QTest::newRow("doubtful, two thirds inside") << QRect(80, 150, 60, 20) << "Ka" << 20.0f << true;
    // Columns 280–339: 20 columns in the first picture and 30 in the second, 50 of 60 in all, so
    // the two pictures count together.
    QTest::newRow("doubtful, across both pictures") << QRect(280, 150, 60, 20) << "Ka" << 20.0f << true;
}

void TstToolsTextLayer::pictureTexture()
{
    QFETCH(QRect, word);
    QFETCH(QString, text);
    QFETCH(float, confidence);
    QFETCH(bool, texture);
    // The union covers columns 100–329 and rows 100–299.
    const QRegion pictures = QRegion(100, 100, 200, 200) + QRegion(300, 100, 30, 200);
    QCOMPARE(isPictureTexture(word, text, confidence, pictures), texture);
    // With no pictures nothing is ever texture, whatever the row.
    QVERIFY(!isPictureTexture(word, text, confidence, QRegion()));
}

// Words on either side of a photograph that Tesseract reads as one line: no
// word's box may reach over the photograph, which lies in the wide space.
void TstToolsTextLayer::wideSpacePartsLine()
{
    const QList<TextLine> lines{{QRect(10, 20, 1000, 40),
                                 {{QRect(10, 20, 90, 40), QStringLiteral("left")},
                                  {QRect(120, 22, 90, 38), QStringLiteral("side")},
                                  {QRect(900, 20, 100, 40), QStringLiteral("right")}}}};
    // The wide gap splits the line in two; the 20-column gap between "left" and "side" does not,
    // and the two meet at grid point 112. "right" begins at 896, the grid point below 900.
    const QByteArray expected = "(page 0 0 1200 100\n"
                                " (line 8 36 216 84\n"
                                "  (word 8 36 112 84 \"left\")\n"
                                "  (word 112 36 216 84 \"side\"))\n"
                                " (line 896 36 1000 84\n"
                                "  (word 896 36 1000 84 \"right\")))\n";
    QCOMPARE(hiddenText(lines, QSize(1200, 100), 300), expected);
}

// A page with a photograph beside its text: the text comes back and nothing of
// the hidden text lies over the photograph.
void TstToolsTextLayer::photographReadAsNoWords()
{
    QTemporaryDir dir;
    const QStringList lines = besidePhotograph();
    QRect photo;
    const QImage page = photographPage(lines, &photo);
    QVERIFY(page.save(dir.filePath("page.tif")));
    // No user file is written, so the shipped settings apply.
    const ToolRun r = runTool("documenttodjvu", {"--profile=my_300", "page.tif", dir.filePath("out.djvu")}, dir.path(),
                              envWithConfig(dir.filePath("config")));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const auto words = hiddenWords(dir.filePath("out.djvu"), page.height());
    QStringList got;
    for (const auto &[box, text] : words) {
        // The photograph is shrunk by 8 pixels on each side because boxes widen outward to the
        // 8-pixel grid and may touch its edge.
        QVERIFY2(!box.intersects(photo.adjusted(8, 8, -8, -8)),
                 qPrintable(QStringLiteral("\"%1\" at %2,%3 %4x%5 lies over the photograph")
                                .arg(text).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
        got << text;
    }
    // Exact list: all printed words, in reading order, and nothing from the texture.
    QCOMPARE(wordsOf(got.join(' ')), wordsOf(lines.join(' ')));
}

// In a picture area only words read as confidently as real text stay: crisp
// words do, the texture's do not.
void TstToolsTextLayer::pictureWordsByConfidence()
{
    // Short lines, apart from the photograph: Tesseract takes it for a block of its own.
    const QStringList lines{"Searching finds words", "only where a reader", "sees them printed on",
                            "the page and never in", "the photograph beside"};
    QRect photo;
    const QImage page = photographPage(lines, &photo);
    TextReader &reader = TextReader::shared(QStringLiteral("eng"));
    // An empty problem() means the eng reader loaded; otherwise its text is the failure message.
    QVERIFY2(reader.problem().isEmpty(), qPrintable(reader.problem()));

    // Inside, lines names the reader's result, not the printed lines; value() takes the read lines
    // out of it.
    const auto read = [&](const QRegion &pictures) {
        QList<std::pair<QRect, QString>> words;
        const auto lines = reader.read(page, 300, pictures);
        for (const TextLine &l : lines.value())
            for (const TextWord &w : l.words)
                words.append({w.box, w.text});
        return words;
    };
    // Unguarded, Tesseract finds words in the texture.
    const auto all = read(QRegion());
    const auto inTexture = [&](const QList<std::pair<QRect, QString>> &words) {
        return std::count_if(words.cbegin(), words.cend(), [&](const auto &w) { return photo.contains(w.first.center()); });
    };
    // Without words in the texture the filter has nothing to remove and the later check would pass
    // trivially.
    QVERIFY2(inTexture(all) > 0, "the texture gives no words to filter; the fixture shows nothing");
    // The whole page taken for a picture: the printed words stay, the texture's go.
    const auto kept = read(QRegion(page.rect()));
    QCOMPARE(inTexture(kept), 0);
    QStringList got;
    for (const auto &w : kept)
        got << w.second;
    // Exact comparison, so the filter may drop no printed word.
    QCOMPARE(wordsOf(got.join(' ')), wordsOf(lines.join(' ')));
}

// QTEST_MAIN builds a GUI application object here, which the font and text drawing of textPage
// need.
QTEST_MAIN(TstToolsTextLayer)
#include "tst_tools_textlayer.moc"
