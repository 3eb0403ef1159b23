/*
 * Drives the real TdiZevu window over a FakeDesktop the way a user does, through clicks, list
 * picks and typed keys, and checks which handler each event reaches, what lines the Memo1 log
 * gains, and what the job fields hold after PictFile and DjvuFile. init builds a fresh desktop and
 * window per test and records handler names through the boundary trace. cleanup requires
 * desk->unscripted to be zero and desk->errors to be empty, then deletes the window before the
 * desktop it was built on. Helpers find controls by object name in the current window.
 */
#include "commands/Commands.h"
#include "fakes/FakeDesktop.h"
#include "fakes/WindowControls.h"
#include "run/ToolContract.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QRegularExpression>
#include <QTest>

using namespace Commands;

class TestCommandsWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bindings_data();
    void bindings();
    void typedJb2FormatRunsNothingUntilUsed();
    void encoderCommand_data();
    void encoderCommand();
    void picksRunTheirHandler_data();
    void picksRunTheirHandler();
    void refusedResolutionShownForClickAndChange();
    void foregroundQualityAndSlider();
    void decoderCommand();
    void decoderReadsItsControls();
    void keptProportions();
    void typedSizeIsTheSizeUsed_data();
    void typedSizeIsTheSizeUsed();
    void thresholdClampedWhenFocusLeaves();

private:
    // Looks in w, so it is usable only between init and cleanup.
    template<class T>
    T *ctl(const char *name) const { return control<T>(*w, QLatin1String(name)); }
    CtlComboBox *combo(const char *name) const { return ctl<CtlComboBox>(name); }
    // newLines(before) gives the lines added since a size taken earlier.
    QStringList log() const { return ctl<CtlMemo>("Memo1")->Lines(); }
    QStringList newLines(int before) const { return log().mid(before); }
    void pick(CtlComboBox *box, int index);
    void click(const char *name) { QTest::mouseClick(ctl<QWidget>(name), Qt::LeftButton); }
    void type(CtlSpinEdit *spin, const QString &text);

    FakeDesktop *desk = nullptr;
    TdiZevu *w = nullptr;
    QStringList ran;
};

void TestCommandsWindow::init()
{
    desk = new FakeDesktop;
    w = new TdiZevu(*desk);
    ran.clear();
    w->boundary.setTrace([this](const char *name) { ran << name; });
    w->show();
    // The window is made active so focus moves and key clicks reach its controls.
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
}

void TestCommandsWindow::cleanup()
{
    QCOMPARE(desk->unscripted, 0);
    QVERIFY(desk->errors.isEmpty());
    // The window goes first because it was constructed on a reference to the desktop.
    delete w;
    delete desk;
}

// A pick from the open list, as the user makes it.
void TestCommandsWindow::pick(CtlComboBox *box, int index)
{
    // The pick is clicked in the open popup, so the box gets a real selection with its events, not
    // a programmatic index change.
    box->showPopup();
    QAbstractItemView *view = box->view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex entry = view->model()->index(index, 0);
    // scrollTo before visualRect gives entries past the visible part, such as index 13, an
    // on-screen rectangle.
    view->scrollTo(entry);
    const QRect r = view->visualRect(entry);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(box->ItemIndex(), index);
}

void TestCommandsWindow::type(CtlSpinEdit *spin, const QString &text)
{
    // Focus and select all first, so the keys replace the whole value instead of inserting into
    // it.
    spin->editor()->setFocus();
    spin->editor()->selectAll();
    QTest::keyClicks(spin->editor(), text);
}

void TestCommandsWindow::bindings_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("change"); // else click
    QTest::addColumn<QString>("handler");

    // These controls are bound by click only; those in the next loop by both click and change.
    for (const char *c : {"GroupBox2", "GroupBox3", "RButt1", "RButt2", "CJb2form", "ComboJb2"})
        QTest::addRow("%s click", c) << c << false << "pictprof";
    for (const char *c : {"cDPI", "CProf", "Ckach"}) {
        QTest::addRow("%s click", c) << c << false << "pictprof";
        QTest::addRow("%s change", c) << c << true << "pictprof";
    }
    QTest::newRow("TrackJb2 change") << "TrackJb2" << true << "pictprof";
    // An empty handler expects nothing to run, as for the ComboJb2 change, nomstr click and SpinH
    // click rows.
    QTest::newRow("ComboJb2 change") << "ComboJb2" << true << "";

    for (const char *c : {"Label6", "Label7", "Label8", "Label12", "Label13", "CheckResize",
                          "CheckWH", "RadioBitonal", "RadioGray", "RadioDefault"})
        QTest::addRow("%s click", c) << c << false << "djvuprof";
    for (const char *c : {"extWFile", "CRotate", "SpinPorog"}) {
        QTest::addRow("%s click", c) << c << false << "djvuprof";
        QTest::addRow("%s change", c) << c << true << "djvuprof";
    }
    QTest::newRow("nomstr change") << "nomstr" << true << "djvuprof";
    QTest::newRow("nomstr click") << "nomstr" << false << "";
    // The spin boxes' change events go to their own handlers, not to djvuprof.
    QTest::newRow("SpinH change") << "SpinH" << true << "SpinHChange";
    QTest::newRow("SpinW change") << "SpinW" << true << "SpinWChange";
    QTest::newRow("SpinH click") << "SpinH" << false << "";
}

// Each event reaches its handler through the error boundary.
void TestCommandsWindow::bindings()
{
    QFETCH(QString, control);
    QFETCH(bool, change);
    QFETCH(QString, handler);

    QObject *c = w->findChild<QObject *>(control);
    QVERIFY(c);
    const QByteArray event = change ? "OnChange" : "OnClick";
    Event *e = nullptr;
    // The cast chain picks the event member by control type; track bars take OnChange and group
    // boxes, labels, check and radio buttons take OnClick, whatever the change flag says.
    if (auto *x = qobject_cast<CtlComboBox *>(c))
        e = change ? &x->OnChange : &x->OnClick;
    else if (auto *x = qobject_cast<CtlEdit *>(c))
        e = change ? &x->OnChange : &x->OnClick;
    else if (auto *x = qobject_cast<CtlSpinEdit *>(c))
        e = change ? &x->OnChange : &x->OnClick;
    else if (auto *x = qobject_cast<CtlTrackBar *>(c))
        e = &x->OnChange;
    else if (auto *x = qobject_cast<CtlGroupBox *>(c))
        e = &x->OnClick;
    else if (auto *x = qobject_cast<CtlLabel *>(c))
        e = &x->OnClick;
    else if (auto *x = qobject_cast<CtlCheckBox *>(c))
        e = &x->OnClick;
    else if (auto *x = qobject_cast<CtlRadioButton *>(c))
        e = &x->OnClick;
    // The event name is the failure message when no type matched.
    QVERIFY2(e, event.constData());

    // raise calls the bound handler directly with the control as sender, so ran holds exactly that
    // handler or nothing.
    e->raise(c);
    QCOMPARE(ran, handler.isEmpty() ? QStringList{} : QStringList{handler});
}

void TestCommandsWindow::typedJb2FormatRunsNothingUntilUsed()
{
    // Typing into the editable box gives ItemIndex -1 and runs no handler; the typed text is read
    // only when the CJb2form click runs pictprof.
    auto *jb2 = combo("ComboJb2");
    jb2->setFocus();
    jb2->lineEdit()->selectAll();
    QTest::keyClicks(jb2->lineEdit(), "gray");
    QCOMPARE(jb2->Text(), QStringLiteral("gray"));
    QCOMPARE(jb2->ItemIndex(), -1);
    QVERIFY(ran.isEmpty());

    click("CJb2form");
    QCOMPARE(log().constLast(), QStringLiteral(" --profile=scan300 --jb2-format=gray"));
}

void TestCommandsWindow::encoderCommand_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<QString>("outDir");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("inName");

    QTest::newRow("one file") << 1 << false << "/out"
                              << " --verbose  --profile=scan300 a.tif /out/a.djvu" << "a.tif";
    QTest::newRow("folder with separator") << 1 << false << "/in/"
                                           << " --verbose  --profile=scan300 a.tif /in//a.djvu"
                                           << "a.tif";
    QTest::newRow("three together")
        << 3 << false << "/out" << " --verbose  --profile=scan300 --filelist=Flist.txt /out/a.djvu"
        << "Flist.txt";
    QTest::newRow("three separately") << 3 << true << "/out"
                                      << " --verbose  --profile=scan300 a.tif /out/a.djvu"
                                      << "a.tif";
    QTest::newRow("nothing chosen, together")
        << 0 << false << "/out" << " --verbose  --profile=scan300 a.tif /out/a.djvu" << "a.tif";
}

void TestCommandsWindow::encoderCommand()
{
    QFETCH(int, count);
    QFETCH(bool, separate);
    QFETCH(QString, outDir);
    QFETCH(QString, command);
    QFETCH(QString, inName);

    // RButt2 selects separate conversion.
    if (separate)
        click("RButt2");
    // One dialog file per count, "/in/a.tif", "/in/b.tif" and so on; count 0 leaves the list
    // empty.
    for (int i = 0; i < count; ++i)
        w->OpenDialog.Files << QStringLiteral("/in/%1.tif").arg(QChar('a' + i));
    w->job.InName = "a.tif";
    w->job.OutDir = outDir;
    w->job.OutName = "a.djvu";
    // Progress is set to 40 so the check below shows PictFile resets it to 0.
    ctl<CtlGauge>("Gauge1")->SetProgress(40);
    const int before = log().size();

    w->PictFile();

    QCOMPARE(w->job.CmdBuf.text(), command);
    // For the encoder ToolArgs is the whole command, operands included, unlike the decoder's.
    QCOMPARE(w->job.ToolArgs, w->job.CmdBuf);
    QCOMPARE(w->job.InName, inName);
    QCOMPARE(w->job.ToolExe, Tool::EncoderExe);
    QCOMPARE(w->job.DpiText, QStringLiteral("300"));
    // The log gains the heading, the profile text, the output name and the tool line.
    QCOMPARE(newLines(before), (QStringList{"Профиль для кодирования: ", " --profile=scan300",
                                            "Выходной файл: a.djvu", "documenttodjvu "}));
    QCOMPARE(ctl<CtlGauge>("Gauge1")->Progress(), 0);
}

void TestCommandsWindow::picksRunTheirHandler_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("handlers");
    QTest::addColumn<QStringList>("lines");

    const QString h = "Профиль для кодирования: ";
    // A pick fires both click and change, so each bound handler runs twice and its lines are
    // logged twice.
    const QStringList enc2 = {"pictprof", "pictprof"};
    const QStringList dec2 = {"djvuprof", "djvuprof"};
    QTest::newRow("cDPI") << "cDPI" << 4 << enc2
                          << QStringList{h, " --profile=scan200", h, " --profile=scan200"};
    QTest::newRow("CProf") << "CProf" << 1 << enc2
                           << QStringList{h, " --profile=draw300", h, " --profile=draw300"};
    QTest::newRow("Ckach") << "Ckach" << 2 << enc2
                           << QStringList{h, " --profile=scan300 --quasilossless", h,
                                          " --profile=scan300 --quasilossless"};
    const QString jpg = " --output-format=jpg --dpi=300";
    QTest::newRow("extWFile") << "extWFile" << 1 << dec2 << QStringList{jpg, jpg};
    const QString r90 = " --output-format=tif --dpi=300 --rotate=90";
    QTest::newRow("CRotate") << "CRotate" << 1 << dec2 << QStringList{r90, r90};
    // Bound to the click alone; without the JB2 box ticked the format adds nothing.
    QTest::newRow("ComboJb2") << "ComboJb2" << 2 << QStringList{"pictprof"}
                              << QStringList{h, " --profile=scan300"};
}

void TestCommandsWindow::picksRunTheirHandler()
{
    QFETCH(QString, box);
    QFETCH(int, index);
    QFETCH(QStringList, handlers);
    QFETCH(QStringList, lines);

    const int before = log().size();
    pick(combo(qPrintable(box)), index);
    // Only names ending in "prof" are compared, so other traced handlers do not count.
    QCOMPARE(ran.filter(QRegularExpression("prof$")), handlers);
    QCOMPARE(newLines(before), lines);
    QVERIFY(desk->messages.isEmpty());
}

void TestCommandsWindow::refusedResolutionShownForClickAndChange()
{
    pick(combo("CProf"), 8); // "Очень агрессивный (300)" at 300: accepted
    QVERIFY(desk->messages.isEmpty());
    QCOMPARE(log().constLast(), QStringLiteral(" --profile=very-aggressive300"));

    // Ticking JB2 adds " --jb2-format=color" to the lines logged from then on.
    click("CJb2form");
    const int before = log().size();
    pick(combo("cDPI"), 4); // "200"

    // 200 with profile 8 is refused once per event, each log showing only the JB2 part since the
    // profile argument is dropped; DpiText still becomes "200".
    QCOMPARE(desk->messages, (QStringList{Only300Message, Only300Message}));
    const QString h = "Профиль для кодирования: ";
    QCOMPARE(newLines(before), (QStringList{h, " --jb2-format=color", h, " --jb2-format=color"}));
    QCOMPARE(w->job.DpiText, QStringLiteral("200"));

    // Profile 13 accepts the current 200, so no message is added.
    pick(combo("CProf"), 13); // "Электронный (200,300)" takes 200
    QCOMPARE(desk->messages.size(), 2);
    QCOMPARE(log().constLast(), QStringLiteral(" --profile=escan-jp-200 --jb2-format=color"));
    pick(combo("cDPI"), 5); // "150"
    QCOMPARE(desk->messages.mid(2), (QStringList{Only200Or300Message, Only200Or300Message}));
}

void TestCommandsWindow::foregroundQualityAndSlider()
{
    auto *slider = ctl<CtlTrackBar>("TrackJb2");
    auto *caption = ctl<CtlLabel>("Label15");
    // Before any tick the caption has no number.
    QCOMPARE(caption->Caption(), QStringLiteral(" --fg-quality="));
    QVERIFY(slider->isEnabled());

    click("CJb2form"); // ticked, "color": the slider stays as it is
    QCOMPARE(caption->Caption(), QStringLiteral(" --fg-quality=50"));
    QVERIFY(slider->isEnabled());
    QCOMPARE(log().constLast(), QStringLiteral(" --profile=scan300 --jb2-format=color"));

    click("CJb2form"); // unticked: off
    QVERIFY(!slider->isEnabled());
    QCOMPARE(log().constLast(), QStringLiteral(" --profile=scan300"));

    click("CJb2form"); // ticked again, still "color": stays off
    QVERIFY(!slider->isEnabled());

    pick(combo("ComboJb2"), 0); // "bitonal": on
    QVERIFY(slider->isEnabled());
    QCOMPARE(log().constLast(), QStringLiteral(" --profile=scan300 --jb2-format=bitonal"));

    // The key moves the slider, which fires pictprof, and the caption follows the new position.
    slider->setFocus();
    ran.clear();
    QTest::keyClick(slider, Qt::Key_Right);
    QVERIFY(ran.contains("pictprof"));
    QCOMPARE(caption->Caption(), " --fg-quality=" + QString::number(slider->Position()));
    QVERIFY(slider->Position() != 50);
    // The slider's value reaches no argument.
    QCOMPARE(log().constLast(), QStringLiteral(" --profile=scan300 --jb2-format=bitonal"));
}

void TestCommandsWindow::decoderCommand()
{
    w->job.InName = "book.djvu";
    w->job.OutDir = "/scans/";
    const int before = log().size();

    // The decoder's log has no heading line; NameSave and OutName take the output folder as
    // chosen.
    w->DjvuFile();

    QCOMPARE(w->job.CmdBuf.text(),
             QStringLiteral(" --verbose  --output-format=tif --dpi=300 book.djvu /scans/"));
    QCOMPARE(w->job.ToolArgs.text(), QStringLiteral(" --verbose  --output-format=tif --dpi=300"));
    QCOMPARE(w->job.ToolExe, Tool::DecoderExe);
    QCOMPARE(ctl<CtlEdit>("NameSave")->Text(), QStringLiteral("/scans/"));
    QCOMPARE(w->job.OutName, QStringLiteral("/scans/"));
    QCOMPARE(newLines(before), (QStringList{" --output-format=tif --dpi=300",
                                            "Выходной файл: /scans/", "djvudecode"}));

    // A folder without a trailing separator is passed unchanged.
    w->job.OutDir = "/pages";
    w->DjvuFile();
    QVERIFY(w->job.CmdBuf.text().endsWith(" book.djvu /pages"));
    QCOMPARE(w->job.OutName, QStringLiteral("/pages"));
}

void TestCommandsWindow::decoderReadsItsControls()
{
    // SetText fires the change event, so djvuprof runs once without any user input.
    ctl<CtlEdit>("nomstr")->SetText("3-5");
    QCOMPARE(ran, QStringList{"djvuprof"});
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=300 --page-range=3-5"));

    // Rotate index 2 gives 180 and cDPI index 6 gives 100; the Label6 click runs djvuprof so the
    // last line shows all of it.
    pick(combo("CRotate"), 2);
    click("RadioGray");
    click("CheckResize");
    pick(combo("cDPI"), 6);
    click("Label6");
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=100 --page-range=3-5"
                                               " --rotate=180 --togray --resize=100%x100%"));

    // Undoing gray, resize and rotation drops their options, while the page range and resolution
    // stay.
    click("RadioDefault");
    click("CheckResize");
    pick(combo("CRotate"), 0);
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=100 --page-range=3-5"));
}

void TestCommandsWindow::keptProportions()
{
    auto *h = ctl<CtlSpinEdit>("SpinH");
    auto *wd = ctl<CtlSpinEdit>("SpinW");
    QVERIFY(wd->isEnabled());

    // A typed "1" is limited when the box is left, in both boxes.
    type(h, "1");
    QCOMPARE(h->Text(), QStringLiteral("1"));
    // With kept proportions the width box is disabled and follows the height: it already shows 25
    // while the height keeps the typed 1 until focus leaves.
    QCOMPARE(wd->Text(), QStringLiteral("25"));
    QVERIFY(!wd->isEnabled());
    QCOMPARE(ran, (QStringList{"SpinHChange", "SpinWChange"}));
    // Leaving clamps the height to 25 and fires SpinHChange again; the width, already 25, fires
    // nothing more.
    ctl<CtlEdit>("nomstr")->setFocus();
    QCOMPARE(h->Text(), QStringLiteral("25"));
    QCOMPARE(wd->Text(), QStringLiteral("25"));
    QCOMPARE(ran, (QStringList{"SpinHChange", "SpinWChange", "SpinHChange"}));

    // Without kept proportions the boxes go their own ways, width first.
    click("CheckWH");
    QVERIFY(wd->isEnabled());
    // CheckResize ticked here so the resize option appears in the log.
    click("CheckResize");
    type(h, "50");
    type(wd, "200");
    QCOMPARE(h->Text(), QStringLiteral("50"));
    // The Label12 click runs djvuprof so the log shows the current line, width first.
    click("Label12");
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=300 --resize=200%x50%"));

    click("CheckWH"); // ticked again: the height leads
    QCOMPARE(wd->Text(), QStringLiteral("50"));
    QVERIFY(!wd->isEnabled());
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=300 --resize=50%x50%"));
}

void TestCommandsWindow::typedSizeIsTheSizeUsed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // in both boxes once the height box is left
    QTest::newRow("50") << "50" << "50";
    QTest::newRow("150") << "150" << "150";
    QTest::newRow("300") << "300" << "300";
    // The boxes hold 25 to 300, so 400 becomes 300 and 5 becomes 25.
    QTest::newRow("above the range") << "400" << "300";
    QTest::newRow("below the range") << "5" << "25";
}

// Kept proportions, the height typed key by key: what is typed is what the
// boxes hold and what the decoder gets.
void TestCommandsWindow::typedSizeIsTheSizeUsed()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    auto *h = ctl<CtlSpinEdit>("SpinH");
    auto *wd = ctl<CtlSpinEdit>("SpinW");
    click("CheckResize");
    h->editor()->setFocus();
    h->editor()->selectAll();
    for (const QChar c : typed) {
        QTest::keyClick(h->editor(), c.toLatin1());
        // After each key the box shows a prefix of the typed text, so nothing is clamped
        // mid-typing: "400" shows "4", "40", "400".
        QVERIFY2(typed.startsWith(h->Text()), qPrintable(h->Text()));
    }
    QCOMPARE(h->Text(), typed);
    // Leaving the height box clamps it and the width follows.
    ctl<CtlEdit>("nomstr")->setFocus();
    QCOMPARE(h->Text(), shown);
    QCOMPARE(wd->Text(), shown);
    w->DjvuFile();
    // The trailing space in the match is there because the operands follow the option.
    QVERIFY2(w->job.CmdBuf.text().contains(" --resize=" + shown + "%x" + shown + "% "),
             qPrintable(w->job.CmdBuf.text()));

    // The arrows step from there, in both boxes.
    h->editor()->setFocus();
    QTest::keyClick(h->editor(), Qt::Key_Down);
    // A down step is 25 with a floor of 25: 300 gives 275, 50 gives 25, and 25 stays 25.
    const QString stepped = QString::number(shown.toInt() - 25 < 25 ? 25 : shown.toInt() - 25);
    QCOMPARE(h->Text(), stepped);
    QCOMPARE(wd->Text(), stepped);
}

void TestCommandsWindow::thresholdClampedWhenFocusLeaves()
{
    // Bitonal starts with the default threshold 115.
    click("RadioBitonal");
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=300 --tobitonal=115"));

    type(ctl<CtlSpinEdit>("SpinPorog"), "300");
    // The typed 300 is used as is while the box keeps focus.
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=300 --tobitonal=300"));

    ctl<CtlEdit>("nomstr")->setFocus();
    // QTRY_COMPARE waits for the clamped 255, which is then logged.
    QTRY_COMPARE(ctl<CtlSpinEdit>("SpinPorog")->Text(), QStringLiteral("255"));
    QCOMPARE(log().constLast(), QStringLiteral(" --output-format=tif --dpi=300 --tobitonal=255"));
}

QTEST_MAIN(TestCommandsWindow)
#include "tst_commandswindow.moc"
