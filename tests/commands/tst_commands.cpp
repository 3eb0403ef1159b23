/*
 * Checks the pure command builders in Commands without any window: the keyword tables,
 * encoderArguments for profile, resolution, quality and JB2, the foreground helpers,
 * encoderCommand and decoderCommand with their operands, and decoderArguments. Each builder yields
 * a CommandLine whose arguments() are what the tool gets and whose text() is the logged form, a
 * space before every argument and double quotes around any argument holding a blank. Encoder
 * results also carry a refusal, empty when the profile accepts the resolution. Most slots are
 * data-driven, each _data slot giving one row per case and each row compared in both forms.
 */
#include "commands/Commands.h"

#include <QTest>

using namespace Commands;

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void keywordTables();
    void profileAndResolution_data();
    void profileAndResolution();
    void qualityAndJb2_data();
    void qualityAndJb2();
    void typedResolutionSelectsNothing();
    void fgSlider();
    void encoderOperands_data();
    void encoderOperands();
    void namesWithBlanksStayWhole();
    void dashedOperands_data();
    void dashedOperands();
    void decoderPieces_data();
    void decoderPieces();
    void decoderCommandKeepsOperandsOutOfArgs();
};

void TestCommands::keywordTables()
{
    // The index into this table is the profile number used below: 0 to 7 and 15 take any
    // resolution suffix, 8 to 12 only 300, and 13 and 14 only 200 or 300.
    QCOMPARE(ProfileKeywords.size(), 16);
    QCOMPARE(ProfileKeywords,
             (QStringList{"scan", "draw", "manuscript", "aggressive", "map", "clean", "bitonal",
                          "photo", "very-aggressive300", "fast300", "fine-text300", "invert300",
                          "fine-invert300", "escan-jp-", "-fine", "my_"}));
    QCOMPARE(QualityKeywords.size(), 6);
    // mid(1) skips entry 0, the default quality, which adds no argument; entries 1 to 5 become
    // "--" plus the keyword, as the qualityAndJb2 rows show.
    QCOMPARE(QualityKeywords.mid(1),
             (QStringList{"lossless", "quasilossless", "conservative", "lossy", "aggressive"}));
}

void TestCommands::profileAndResolution_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("dpi");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");

    // The keyword and the resolution text are joined with nothing between them, so profile 0 at
    // "600" gives " --profile=scan600".
    const QStringList any = {"600", "500", "400", "300", "200", "150", "100"};
    for (int p : {0, 1, 2, 3, 4, 5, 6, 7, 15})
        for (const QString &dpi : any)
            QTest::addRow("%d at %s", p, qPrintable(dpi))
                << p << dpi << " --profile=" + ProfileKeywords[p] + dpi << QString();

    // Keywords 8 to 12 already end in "300" and are used as they stand at 300; any other
    // resolution, none at all, or "300 " with a trailing blank gives no profile argument and
    // Only300Message, so the match is exact.
    for (int p = 8; p <= 12; ++p) {
        for (const QString &dpi : any) {
            const bool ok = dpi == "300";
            QTest::addRow("%d at %s", p, qPrintable(dpi))
                << p << dpi << (ok ? " --profile=" + ProfileKeywords[p] : QString())
                << (ok ? QString() : Only300Message);
        }
        QTest::addRow("%d with no resolution", p) << p << QString() << QString() << Only300Message;
        QTest::addRow("%d at '300 '", p) << p << "300 " << QString() << Only300Message;
    }

    // For 13 and 14 the resolution is appended only when it is 200 or 300, so 13 at 200 gives
    // "escan-jp-200"; anything else is refused with Only200Or300Message.
    for (int p : {13, 14}) {
        for (const QString &dpi : any) {
            const bool ok = dpi == "300" || dpi == "200";
            QTest::addRow("%d at %s", p, qPrintable(dpi))
                << p << dpi << (ok ? " --profile=" + ProfileKeywords[p] + dpi : QString())
                << (ok ? QString() : Only200Or300Message);
        }
        QTest::addRow("%d with no resolution", p)
            << p << QString() << QString() << Only200Or300Message;
    }

    QTest::newRow("named: scan300") << 0 << "300" << " --profile=scan300" << QString();
    QTest::newRow("named: very-aggressive") << 8 << "300" << " --profile=very-aggressive300"
                                            << QString();
    QTest::newRow("named: escan 200") << 13 << "200" << " --profile=escan-jp-200" << QString();
    QTest::newRow("named: fine 300") << 14 << "300" << " --profile=-fine300" << QString();
    QTest::newRow("named: my_100") << 15 << "100" << " --profile=my_100" << QString();
    // With no resolution, profile 0 yields its bare keyword instead of a refusal.
    QTest::newRow("no resolution: keyword alone") << 0 << QString() << " --profile=scan"
                                                  << QString();
    // Profile -1 is no pick: no argument and no refusal.
    QTest::newRow("no profile selected") << -1 << "300" << QString() << QString();
}

void TestCommands::profileAndResolution()
{
    QFETCH(int, profile);
    QFETCH(QString, dpi);
    QFETCH(QString, text);
    QFETCH(QString, refusal);

    EncoderOptions o;
    o.profile = profile;
    o.dpiText = dpi;
    o.quality = 0;
    // Quality 0 adds no argument, so the text is the profile argument or nothing and arguments()
    // has one entry or none.
    const EncoderArguments plain = encoderArguments(o);
    QCOMPARE(plain.args.text(), text);
    QCOMPARE(plain.refusal, refusal);
    QCOMPARE(plain.args.arguments().size(), text.isEmpty() ? 0 : 1);

    // A refusal costs only the profile argument.
    o.quality = 1;
    o.jb2 = true;
    o.jb2Format = "none";
    // The extra options follow whatever the profile gave, so profile 8 at 200 yields just "
    // --lossless --jb2-format=none" together with its refusal.
    const EncoderArguments full = encoderArguments(o);
    QCOMPARE(full.args.text(), text + " --lossless --jb2-format=none");
    QCOMPARE(full.refusal, refusal);
}

void TestCommands::qualityAndJb2_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("jb2");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("args");

    // With the JB2 box unticked the format text is ignored, and quality 0 or -1 adds nothing.
    QTest::newRow("default quality") << 0 << false << "color" << QStringList{"--profile=scan300"};
    QTest::newRow("no quality selected") << -1 << false << "" << QStringList{"--profile=scan300"};
    QTest::newRow("lossless") << 1 << false << "" << QStringList{"--profile=scan300", "--lossless"};
    QTest::newRow("quasilossless")
        << 2 << false << "" << QStringList{"--profile=scan300", "--quasilossless"};
    QTest::newRow("conservative")
        << 3 << false << "" << QStringList{"--profile=scan300", "--conservative"};
    QTest::newRow("lossy") << 4 << false << "" << QStringList{"--profile=scan300", "--lossy"};
    QTest::newRow("aggressive")
        << 5 << false << "" << QStringList{"--profile=scan300", "--aggressive"};
    QTest::newRow("jb2 off ignores the format")
        << 0 << false << "none" << QStringList{"--profile=scan300"};
    QTest::newRow("jb2 none")
        << 0 << true << "none" << QStringList{"--profile=scan300", "--jb2-format=none"};
    QTest::newRow("jb2 typed")
        << 0 << true << "gray" << QStringList{"--profile=scan300", "--jb2-format=gray"};
    // A ticked box with an empty format still yields "--jb2-format=" with no value.
    QTest::newRow("jb2 empty") << 0 << true << "" << QStringList{"--profile=scan300", "--jb2-format="};
    QTest::newRow("jb2 typed with blank")
        << 4 << true << "my gray" << QStringList{"--profile=scan300", "--lossy", "--jb2-format=my gray"};
}

void TestCommands::qualityAndJb2()
{
    QFETCH(int, quality);
    QFETCH(bool, jb2);
    QFETCH(QString, format);
    QFETCH(QStringList, args);

    // The braced list fills EncoderOptions as resolution text, profile, quality, JB2 flag and JB2
    // format.
    const EncoderArguments r = encoderArguments({"300", 0, quality, jb2, format});
    QCOMPARE(r.args.arguments(), args);
    QString text;
    // The expected text is rebuilt from the list: a space before each argument, quotes only where
    // it holds a blank, so "--jb2-format=my gray" appears quoted whole.
    for (const QString &a : args)
        text += " " + (a.contains(' ') ? '"' + a + '"' : a);
    QCOMPARE(r.args.text(), text);
    QVERIFY(r.refusal.isEmpty());
}

void TestCommands::typedResolutionSelectsNothing()
{
    // A picked index keeps the text; index -1, a typed value, gives no resolution even for "250".
    QCOMPARE(dpiText(3, "300"), QStringLiteral("300"));
    QCOMPARE(dpiText(-1, ""), QString());
    QCOMPARE(dpiText(-1, "250"), QString());
}

void TestCommands::fgSlider()
{
    // The result is false when the first flag is off, true when it is on at index 0, and empty for
    // any other index including -1, which leaves the slider as it was.
    QCOMPARE(fgSliderEnabled(false, 0), std::optional<bool>(false));
    QCOMPARE(fgSliderEnabled(true, 0), std::optional<bool>(true));
    QCOMPARE(fgSliderEnabled(true, 1), std::optional<bool>());
    QCOMPARE(fgSliderEnabled(true, -1), std::optional<bool>());
    // The caption is the option text with the number appended.
    QCOMPARE(fgQualityCaption(50), QStringLiteral(" --fg-quality=50"));
}

void TestCommands::encoderOperands_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<QString>("outDir");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("inName");

    // In text() "--verbose" is followed by two spaces, yet arguments() holds no empty entry; the
    // four arguments are checked below.
    const QString head = " --verbose  --profile=scan300";
    // Folder and name are joined with one separator whatever the folder ends in, so "/in/" gives
    // "/in//a.djvu".
    QTest::newRow("one file") << 1 << false << "/out" << head + " a.tif /out/a.djvu" << "a.tif";
    QTest::newRow("one file, folder with separator")
        << 1 << false << "/in/" << head + " a.tif /in//a.djvu" << "a.tif";
    // Several files converted together become a "--filelist=Flist.txt" option, the output keeps
    // the current name, and inName turns to Flist.txt for the log.
    QTest::newRow("three together")
        << 3 << false << "/out" << head + " --filelist=Flist.txt /out/a.djvu" << "Flist.txt";
    // Separate conversion, and an empty list in either mode, fall back to the current input as
    // with one file.
    QTest::newRow("three separately") << 3 << true << "/out" << head + " a.tif /out/a.djvu"
                                      << "a.tif";
    QTest::newRow("one file separately") << 1 << true << "/out" << head + " a.tif /out/a.djvu"
                                         << "a.tif";
    // Nothing chosen (a cancelled dialog, a used-up selection): the current input.
    QTest::newRow("empty list together") << 0 << false << "/out" << head + " a.tif /out/a.djvu"
                                         << "a.tif";
    QTest::newRow("empty list separately") << 0 << true << "/out" << head + " a.tif /out/a.djvu"
                                           << "a.tif";
}

void TestCommands::encoderOperands()
{
    QFETCH(int, count);
    QFETCH(bool, separate);
    QFETCH(QString, outDir);
    QFETCH(QString, text);
    QFETCH(QString, inName);

    const CommandLine options = encoderArguments({"300", 0, 0, false, "color"}).args;
    const EncoderCommand c =
        encoderCommand(options, {count, separate, "a.tif", outDir, "a.djvu"}, PathStyle::Posix);
    QCOMPARE(c.command.text(), text);
    QCOMPARE(c.inName, inName);
    // In every row there are exactly four arguments: the verbose flag, the profile, the input or
    // list option, and the output.
    QCOMPARE(c.command.arguments().constFirst(), QStringLiteral("--verbose"));
    QCOMPARE(c.command.arguments().size(), 4);

    const EncoderCommand w = encoderCommand(options, {count, separate, "a.tif", "C:\\out", "a.djvu"},
                                            PathStyle::Windows);
    // Windows style joins with a backslash, giving "C:\out\a.djvu".
    QVERIFY(w.command.text().endsWith(" C:\\out\\a.djvu"));
}

void TestCommands::namesWithBlanksStayWhole()
{
    const CommandLine options = encoderArguments({"300", 0, 0, false, ""}).args;
    const EncoderCommand c = encoderCommand(
        options, {1, false, "стр 1.tif", "/мои сканы", "стр 1.djvu"}, PathStyle::Posix);
    // The list keeps each blank-holding name as one argument; only text() adds quotes.
    QCOMPARE(c.command.arguments(),
             (QStringList{"--verbose", "--profile=scan300", "стр 1.tif", "/мои сканы/стр 1.djvu"}));
    QCOMPARE(c.command.text(),
             QStringLiteral(" --verbose  --profile=scan300 \"стр 1.tif\" \"/мои сканы/стр 1.djvu\""));

    DecoderOptions pages;
    pages.format = "tif";
    pages.dpiText = "300";
    pages.pageRange = "1 3";
    // Only the blank triggers quoting: "$" is left as is, and "--page-range=1 3" is quoted whole,
    // option name included.
    const CommandLine d = decoderCommand(withVerbose(decoderArguments(pages)), "a $b.djvu", "/out dir/");
    QCOMPARE(d.arguments(), (QStringList{"--verbose", "--output-format=tif", "--dpi=300",
                                         "--page-range=1 3", "a $b.djvu", "/out dir/"}));
    QCOMPARE(d.text(), QStringLiteral(" --verbose  --output-format=tif --dpi=300 "
                                      "\"--page-range=1 3\" \"a $b.djvu\" \"/out dir/\""));
}

void TestCommands::dashedOperands_data()
{
    QTest::addColumn<bool>("decode");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("inName");
    QTest::addColumn<QString>("outDir");
    QTest::addColumn<QStringList>("operands"); // as the tool gets them
    QTest::addColumn<QString>("inLogged");     // the input name the pass logs

    // An operand that starts with "-" gets "./" before it, while absolute paths starting with "/"
    // are left alone, so "--draft.tif" becomes "./--draft.tif" and "/out/--draft.djvu" stays.
    QTest::newRow("encode: page named like an option")
        << false << 1 << "--draft.tif" << "/out" << QStringList{"./--draft.tif", "/out/--draft.djvu"} << "--draft.tif";
    QTest::newRow("encode: one dash") << false << 1 << "-p.tif" << "/out" << QStringList{"./-p.tif", "/out/-p.djvu"}
                                      << "-p.tif";
    // A relative output folder "-out" is prefixed too, giving "./-out/a.djvu".
    QTest::newRow("encode: relative output folder with a dash")
        << false << 1 << "a.tif" << "-out" << QStringList{"a.tif", "./-out/a.djvu"} << "a.tif";
    // Here the input is the list option, which is meant to be read as an option and is not
    // prefixed.
    QTest::newRow("encode together: the list is named by the program")
        << false << 3 << "--draft.tif" << "/out" << QStringList{"--filelist=Flist.txt", "/out/--draft.djvu"}
        << "Flist.txt";
    QTest::newRow("decode: document named like an option")
        << true << 1 << "--book.djvu" << "/out" << QStringList{"./--book.djvu", "/out"} << "--book.djvu";
    QTest::newRow("decode: output folder with a dash")
        << true << 1 << "book.djvu" << "-pages" << QStringList{"book.djvu", "./-pages"} << "book.djvu";
}

// An operand that begins with "-" would be taken for an option; the log shows
// it as the tool gets it.
void TestCommands::dashedOperands()
{
    QFETCH(bool, decode);
    QFETCH(int, count);
    QFETCH(QString, inName);
    QFETCH(QString, outDir);
    QFETCH(QStringList, operands);
    QFETCH(QString, inLogged);

    CommandLine line;
    QString logged = inName;
    if (decode) {
        DecoderOptions o;
        o.format = "tif";
        line = decoderCommand(withVerbose(decoderArguments(o)), inName, outDir, PathStyle::Posix);
    } else {
        // chopped(4) drops ".tif", so "--draft.tif" gives "--draft.djvu".
        const QString outName = inName.chopped(4) + ".djvu";
        const EncoderCommand c = encoderCommand(encoderArguments({"300", 0, 0, false, ""}).args,
                                                {count, false, inName, outDir, outName}, PathStyle::Posix);
        line = c.command;
        // Only the encoder reports a logged input name; for the decoder the chosen name is what is
        // logged.
        logged = c.inName;
    }
    // The operands are the last two arguments, and the text must end with them unquoted, since
    // none holds a blank.
    QCOMPARE(line.arguments().mid(line.arguments().size() - 2), operands);
    QVERIFY2(line.text().endsWith(QLatin1Char(' ') + operands.join(QLatin1Char(' '))), qPrintable(line.text()));
    QCOMPARE(logged, inLogged);
}

void TestCommands::decoderPieces_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("dpi");
    QTest::addColumn<QString>("pages");
    QTest::addColumn<int>("rotateIndex");
    QTest::addColumn<QString>("rotate");
    QTest::addColumn<int>("colour"); // 0 default, 1 bitonal, 2 gray
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<bool>("resize");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("text");

    // Format and resolution options always appear; an empty resolution still yields " --dpi=".
    const QString base = " --output-format=tif --dpi=300";
    QTest::newRow("initial") << "tif" << "300" << "" << 0 << "0" << 0 << "115" << false << "100"
                             << "100" << base;
    QTest::newRow("page range") << "tif" << "300" << "3-5" << 0 << "0" << 0 << "115" << false
                                << "100" << "100" << base + " --page-range=3-5";
    QTest::newRow("rotate 90") << "tif" << "300" << "" << 1 << "90" << 0 << "115" << false << "100"
                               << "100" << base + " --rotate=90";
    // Rotate index 0 adds nothing; -1 means typed, so the typed "45" is used.
    QTest::newRow("rotate typed") << "tif" << "300" << "" << -1 << "45" << 0 << "115" << false
                                  << "100" << "100" << base + " --rotate=45";
    // The threshold goes out as typed with no range check here, so "300" passes; the window clamps
    // it when focus leaves.
    QTest::newRow("bitonal") << "tif" << "300" << "" << 0 << "0" << 1 << "115" << false << "100"
                             << "100" << base + " --tobitonal=115";
    QTest::newRow("bitonal as typed") << "tif" << "300" << "" << 0 << "0" << 1 << "300" << false
                                      << "100" << "100" << base + " --tobitonal=300";
    QTest::newRow("gray") << "tif" << "300" << "" << 0 << "0" << 2 << "115" << false << "100"
                          << "100" << base + " --togray";
    // Width comes first, then height, each followed by "%".
    QTest::newRow("resize width first") << "tif" << "300" << "" << 0 << "0" << 0 << "115" << true
                                        << "200" << "50" << base + " --resize=200%x50%";
    QTest::newRow("typed format, no resolution")
        << "png" << "" << "" << 0 << "0" << 0 << "115" << false << "100" << "100"
        << " --output-format=png --dpi=";
    QTest::newRow("everything") << "jpg" << "150" << "1" << 3 << "270" << 1 << "7" << true << "150"
                                << "150"
                                << " --output-format=jpg --dpi=150 --page-range=1 --rotate=270"
                                   " --tobitonal=7 --resize=150%x150%";
}

void TestCommands::decoderPieces()
{
    QFETCH(QString, format);
    QFETCH(QString, dpi);
    QFETCH(QString, pages);
    QFETCH(int, rotateIndex);
    QFETCH(QString, rotate);
    QFETCH(int, colour);
    QFETCH(QString, threshold);
    QFETCH(bool, resize);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, text);

    // colour 1 and 2 set the bitonal and gray flags, so a row sets at most one; the order is
    // format, dpi, pages, rotate index and text, bitonal, threshold, gray, resize, width, height.
    DecoderOptions o{format, dpi,           pages,  rotateIndex, rotate, colour == 1,
                     threshold, colour == 2, resize, width,       height};
    QCOMPARE(decoderArguments(o).text(), text);
}

void TestCommands::decoderCommandKeepsOperandsOutOfArgs()
{
    DecoderOptions o;
    o.format = "tif";
    o.dpiText = "300";
    // Options hold no operands; decoderCommand adds them, so the same args can be reused for other
    // inputs.
    const CommandLine args = withVerbose(decoderArguments(o));
    QCOMPARE(args.text(), QStringLiteral(" --verbose  --output-format=tif --dpi=300"));
    QCOMPARE(decoderCommand(args, "book.djvu", "/scans/").text(),
             QStringLiteral(" --verbose  --output-format=tif --dpi=300 book.djvu /scans/"));
    // mid(3) skips verbose, format and dpi; "/pages" is passed without a separator being added.
    QCOMPARE(decoderCommand(args, "book.djvu", "/pages").arguments().mid(3),
             (QStringList{"book.djvu", "/pages"}));
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
