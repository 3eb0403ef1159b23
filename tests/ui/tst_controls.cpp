// The event rules of the controls, driven with real mouse and key input.
#include "job/AppError.h"
#include "ui/Controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QToolButton>

// Records, in order, which event of which control was raised.
struct Recorder
{
    QStringList log;
    // Binds a handler that appends what to the log on every raise of event; the sender is ignored.
    void watch(Event &event, const QString &what)
    {
        event.bind([this, what](QObject *) { log << what; });
    }
    // Hands back the log and leaves it empty, so each check sees only the events raised since the
    // previous take.
    QStringList take() { return std::exchange(log, {}); }
};

// Types a text key by key; QTest::keyClicks takes Latin-1 only.
static void type(QWidget *widget, const QString &text)
{
    // The key code is the uppercase code point and the text the character itself, so 'a' goes as
    // Qt::Key_A with text "a", and Cyrillic letters are sent the same way.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void editRaisesChangeBeforeSetTextReturns();
    void editErrorOfHandlerReachesTheWriter();
    void editTypingAndClicking();

    void spinTypedAboveMaximumIsWrittenBackWhenFocusLeaves();
    void spinStepsThroughTheClampedWrite();
    void spinTypedTextIsNotRewrittenByItsHandlers();
    void spinSetValueClamps_data();
    void spinSetValueClamps();
    void spinValueReadsTheText_data();
    void spinValueReadsTheText();
    void spinTypingTakesOnlyNumberCharactersPastingAnything();

    void comboPickRaisesClickThenChange();
    void comboArrowKeysStepThroughEntries();
    void comboCompletion_data();
    void comboCompletion();
    void comboCompletionToTheSelectedEntryRaisesNothing();
    void comboBackspaceDoesNotCompleteAgain();
    void comboNoEntryIsKeptOnEnterAndFocusLoss();

    void buttonClicksByMouseAndKeyboard();
    void checkBoxClicksOnlyForTheUser();
    void radioClicksOnlyWhenSelected();
    void labelClicksOnLeftButton();
    void groupBoxClicksOnItsOwnArea();
    void trackBarChangesAfterEveryMovement();

    void memoAppends_data();
    void memoAppends();
    void memoBatchEqualsSingleAppends();

    void gaugePercentage_data();
    void gaugePercentage();
    void gaugeRefusesMaximumBelowMinimum();
    void gaugeRepaintsOnlyWhenPercentageChanges();
    void gaugePaintsBarFrameAndText();

private:
    // A fresh top-level widget for each test, made in init and deleted in cleanup; the controls
    // are its children and are deleted with it.
    QWidget *window = nullptr;
    Recorder rec;
    // Makes a child control of window at the given geometry and shows it; window owns it.
    template<class T> T *add(QRect geometry)
    {
        auto *w = new T(window);
        w->setGeometry(geometry);
        w->show();
        return w;
    }
    // Waits until the window is active, so the focus changes and key clicks below reach the
    // controls.
    void showWindow()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }
};

void TestControls::init()
{
    // Every test begins under the C locale with an empty recorder log.
    QLocale::setDefault(QLocale::c());
    window = new QWidget;
    window->resize(400, 300);
    rec.log.clear();
}

void TestControls::cleanup()
{
    delete window;
    window = nullptr;
}

// --- edit ---

void TestControls::editRaisesChangeBeforeSetTextReturns()
{
    auto *edit = add<CtlEdit>({10, 10, 100, 21});
    QStringList seen;
    edit->OnChange.bind([&](QObject *sender) {
        QCOMPARE(sender, edit);
        seen << edit->Text();
    });
    edit->SetText("abc");
    QCOMPARE(seen, QStringList{"abc"}); // raised, with the new text, before SetText returned
    // Writing the same text again raises nothing; writing an empty text is a change like any
    // other.
    edit->SetText("abc");
    QCOMPARE(seen, QStringList{"abc"});
    edit->SetText("");
    QCOMPARE(seen, (QStringList{"abc", ""}));
}

void TestControls::editErrorOfHandlerReachesTheWriter()
{
    auto *edit = add<CtlEdit>({10, 10, 100, 21});
    // The handler's exception leaves SetText and reaches its caller, yet the new text is already
    // in place.
    edit->OnChange.bind([](QObject *) { throw AppError("refused"); });
    try {
        edit->SetText("x");
        QFAIL("SetText returned although its handler threw");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("refused"));
    }
    QCOMPARE(edit->Text(), QStringLiteral("x"));
}

void TestControls::editTypingAndClicking()
{
    auto *edit = add<CtlEdit>({10, 10, 100, 21});
    showWindow();
    rec.watch(edit->OnChange, "change");
    rec.watch(edit->OnClick, "click");
    // A left click raises click and each typed key and Backspace one change; the right click and
    // Escape raise nothing, leaving "a".
    QTest::mouseClick(edit, Qt::LeftButton, {}, {20, 10});
    QCOMPARE(rec.take(), QStringList{"click"});
    type(edit, "ab");
    QCOMPARE(rec.take(), (QStringList{"change", "change"}));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(rec.take(), QStringList{"change"});
    QTest::mouseClick(edit, Qt::RightButton, {}, {20, 10});
    QTest::keyClick(edit, Qt::Key_Escape); // the context menu, if one opened
    QCOMPARE(rec.take(), QStringList{});
    QCOMPARE(edit->Text(), QStringLiteral("a"));
}

// --- spin edit ---

static CtlSpinEdit *makeSpin(QWidget *parent, int min, int max, int inc, int value)
{
    auto *spin = new CtlSpinEdit(parent);
    spin->SetMinValue(min);
    spin->SetMaxValue(max);
    spin->SetIncrement(inc);
    // The value is written last, after the range and increment, so it is clamped against that
    // range.
    spin->SetValue(value);
    spin->setGeometry(10, 10, 49, 22);
    spin->show();
    return spin;
}

void TestControls::spinTypedAboveMaximumIsWrittenBackWhenFocusLeaves()
{
    auto *porog = makeSpin(window, 1, 255, 1, 115);
    auto *other = add<CtlEdit>({10, 50, 100, 21});
    showWindow();
    QStringList texts;
    porog->OnChange.bind([&](QObject *) { texts << porog->Text(); });

    porog->editor()->setFocus();
    porog->editor()->selectAll();
    // Typing is not clamped: each key raises change with the raw text, and Value reads 300, above
    // the maximum of 255.
    type(porog->editor(), "300");
    QCOMPARE(texts, (QStringList{"3", "30", "300"}));
    QCOMPARE(porog->Text(), QStringLiteral("300"));
    QCOMPARE(porog->Value(), 300);

    texts.clear();
    // Leaving the box writes back the clamped value, 300 becoming 255, with one change.
    other->setFocus();
    QVERIFY(other->hasFocus());
    QCOMPARE(texts, QStringList{"255"});
    QCOMPARE(porog->Value(), 255);

    // A text that is no integer stays as typed.
    porog->editor()->setFocus();
    porog->editor()->selectAll();
    // "-." is no integer: focus loss writes nothing and Value falls back to the minimum, 1.
    type(porog->editor(), "-.");
    texts.clear();
    other->setFocus();
    QCOMPARE(texts, QStringList{});
    QCOMPARE(porog->Text(), QStringLiteral("-."));
    QCOMPARE(porog->Value(), 1);
}

void TestControls::spinStepsThroughTheClampedWrite()
{
    auto *spin = makeSpin(window, 25, 300, 25, 300);
    showWindow();
    rec.watch(spin->OnChange, "change");
    rec.watch(spin->OnClick, "click");

    // At 300 the spin is at its maximum, so the up button changes nothing and raises nothing.
    QTest::mouseClick(spin->upButton(), Qt::LeftButton);
    QCOMPARE(rec.take(), QStringList{});
    QCOMPARE(spin->Text(), QStringLiteral("300"));

    // The down button steps 25, from 300 to 275, raises one change and leaves the focus in the
    // editor.
    QTest::mouseClick(spin->downButton(), Qt::LeftButton);
    QCOMPARE(rec.take(), QStringList{"change"});
    QCOMPARE(spin->Text(), QStringLiteral("275"));
    QVERIFY(spin->editor()->hasFocus());

    // Up goes from 275 to 300, then Down twice to 250: every step raises change.
    QTest::keyClick(spin->editor(), Qt::Key_Up);
    QCOMPARE(spin->Text(), QStringLiteral("300"));
    QTest::keyClick(spin->editor(), Qt::Key_Down);
    QTest::keyClick(spin->editor(), Qt::Key_Down);
    QCOMPARE(spin->Text(), QStringLiteral("250"));
    QCOMPARE(rec.take(), (QStringList{"change", "change", "change"}));

    // A step from a text that is no integer starts at the minimum.
    spin->editor()->setText("x");
    rec.take();
    // The take before clears what setText raised; from the minimum 25, one increment up gives 50.
    QTest::keyClick(spin->editor(), Qt::Key_Up);
    QCOMPARE(spin->Text(), QStringLiteral("50"));

    // The step's change comes first, then the left click on the editor raises click.
    QTest::mouseClick(spin->editor(), Qt::LeftButton, {}, {5, 5});
    QCOMPARE(rec.take(), (QStringList{"change", "click"}));
}

void TestControls::spinTypedTextIsNotRewrittenByItsHandlers()
{
    // As the height and width boxes copy each other: the copy back into the
    // box being typed in waits until the focus leaves it.
    auto *h = makeSpin(window, 25, 300, 25, 100);
    auto *w = makeSpin(window, 25, 300, 25, 100);
    auto *other = add<CtlEdit>({10, 50, 100, 21});
    QStringList seen;
    h->OnChange.bind([&](QObject *) {
        seen << "H " + h->Text();
        w->SetValue(h->Value());
    });
    w->OnChange.bind([&](QObject *) {
        seen << "W " + w->Text();
        h->SetValue(w->Value());
    });
    showWindow();
    h->editor()->setFocus();
    h->editor()->selectAll();
    // Typing "5" raises H 5; its handler copies 5 into w, clamped there to 25 (W 25), and w's
    // handler writes 25 back to h, which is being typed in and so keeps "5" with no change.
    type(h->editor(), "5");
    QCOMPARE(seen, (QStringList{"H 5", "W 25"}));
    QCOMPARE(h->Text(), QStringLiteral("5"));
    // "50" is inside the range: w becomes 50, and its copy back to h is the same text, so nothing
    // more is raised.
    type(h->editor(), "0");
    QCOMPARE(h->Text(), QStringLiteral("50"));
    QCOMPARE(w->Text(), QStringLiteral("50"));

    // The arrows are no typing: their value is written and copied as ever.
    seen.clear();
    // Up from 50 gives 75, copied to w; w's write back to h is the same text and raises nothing.
    QTest::keyClick(h->editor(), Qt::Key_Up);
    QCOMPARE(seen, (QStringList{"H 75", "W 75"}));

    // Left below the range: the limit applies, and the copy follows it.
    h->editor()->selectAll();
    // "1" makes w 25 (W 25) with its write back to h waiting; leaving h clamps it to 25, raising
    // only H 25, since w already holds 25.
    type(h->editor(), "1");
    QCOMPARE(h->Text(), QStringLiteral("1"));
    QCOMPARE(w->Text(), QStringLiteral("25"));
    seen.clear();
    other->setFocus();
    QCOMPARE(seen, QStringList{"H 25"});
    QCOMPARE(h->Text(), QStringLiteral("25"));
    QCOMPARE(w->Text(), QStringLiteral("25"));
}

void TestControls::spinSetValueClamps_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("write");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("changes");

    // changes counts the OnChange raises of the single SetValue on a spin that already holds 100
    // or its clamp: a write that leaves the text as it was raises none.
    QTest::newRow("inside") << 25 << 300 << 150 << "150" << 1;
    QTest::newRow("above") << 25 << 300 << 1000 << "300" << 1;
    QTest::newRow("below") << 25 << 300 << 1 << "25" << 1;
    // The start value 100 is clamped to 10 in -10..10, so writing -50 gives -10, a change.
    QTest::newRow("negative") << -10 << 10 << -50 << "-10" << 1;
    QTest::newRow("same text") << 25 << 300 << 100 << "100" << 0;
    // In 25..100 the start value 100 stands, and 400 clamps to the same 100: no change.
    QTest::newRow("clamped to same text") << 25 << 100 << 400 << "100" << 0;
    // With the minimum equal to the maximum no clamping is done, so 12345 is kept.
    QTest::newRow("equal bounds do not clamp") << 0 << 0 << 12345 << "12345" << 1;
}

void TestControls::spinSetValueClamps()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, write);
    QFETCH(QString, text);
    QFETCH(int, changes);

    auto *spin = makeSpin(window, min, max, 1, 100);
    // The watch starts after makeSpin, so the write of the start value is not counted.
    rec.watch(spin->OnChange, "change");
    spin->SetValue(write);
    QCOMPARE(spin->Text(), text);
    QCOMPARE(rec.log.size(), changes);
}

void TestControls::spinValueReadsTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    // Value reads the whole text as a signed 32-bit integer, unclamped; any text that is not one,
    // the empty text and a number too large included, gives the minimum, 25.
    QTest::newRow("inside") << "150" << 150;
    QTest::newRow("above the range, unclamped") << "999" << 999;
    QTest::newRow("below the range, unclamped") << "-3" << -3;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("empty") << "" << 25;
    QTest::newRow("letters") << "abc" << 25;
    QTest::newRow("decimal") << "1.5" << 25;
    QTest::newRow("sign only") << "-" << 25;
    QTest::newRow("digits then letters") << "12x" << 25;
    QTest::newRow("blank inside") << "1 2" << 25;
    QTest::newRow("beyond 32 bits") << "99999999999" << 25;
}

void TestControls::spinValueReadsTheText()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    auto *spin = makeSpin(window, 25, 300, 25, 100);
    // Written into the editor directly, the text bypasses SetValue and is not clamped.
    spin->editor()->setText(text);
    QCOMPARE(spin->Text(), text);
    QCOMPARE(spin->Value(), value);
}

void TestControls::spinTypingTakesOnlyNumberCharactersPastingAnything()
{
    auto *spin = makeSpin(window, 25, 300, 25, 100);
    showWindow();
    spin->editor()->setFocus();
    spin->editor()->selectAll();
    rec.watch(spin->OnChange, "change");
    // Typing takes only digits, '-', '+' and '.': the five taken keys raise one change each, and
    // the letters, blank and comma raise none.
    type(spin->editor(), "a1 b-+.2,");
    QCOMPARE(spin->Text(), QStringLiteral("1-+.2"));
    QCOMPARE(rec.take().size(), 5);

    QGuiApplication::clipboard()->setText("x y");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("x y")); // pasting needs a clipboard
    // Pasting is not filtered: "x y" goes in at the end with one change.
    QTest::keyClick(spin->editor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(spin->Text(), QStringLiteral("1-+.2x y"));
    QCOMPARE(rec.take(), QStringList{"change"});
}

// --- combo box ---

static CtlComboBox *makeDpi(QWidget *parent)
{
    auto *box = new CtlComboBox(parent);
    // Seven entries, with the fourth, "300" at index 3, selected.
    box->addItems({"600", "500", "400", "300", "200", "150", "100"});
    box->setCurrentIndex(3);
    box->setGeometry(10, 10, 73, 21);
    box->show();
    return box;
}

void TestControls::comboPickRaisesClickThenChange()
{
    auto *dpi = makeDpi(window);
    showWindow();
    // One handler bound to both runs twice, click first, the entry already the text.
    QStringList runs;
    dpi->OnClick.bind([&](QObject *) { runs << "click " + dpi->Text() + " " + QString::number(dpi->ItemIndex()); });
    dpi->OnChange.bind([&](QObject *) { runs << "change " + dpi->Text() + " " + QString::number(dpi->ItemIndex()); });

    dpi->showPopup();
    QAbstractItemView *list = dpi->view();
    QTRY_VERIFY(list->isVisible());
    // Row 4 is "200"; both handlers see its text and index, click before change.
    const QRect item = list->visualRect(dpi->model()->index(4, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(runs, (QStringList{"click 200 4", "change 200 4"}));
}

void TestControls::comboArrowKeysStepThroughEntries()
{
    auto *dpi = makeDpi(window);
    showWindow();
    dpi->setFocus();
    QStringList runs;
    dpi->OnClick.bind([&](QObject *) { runs << "click " + dpi->Text(); });
    dpi->OnChange.bind([&](QObject *) { runs << "change " + dpi->Text(); });

    // From index 3, Down goes to 4 ("200"), Up back to 3 and again to 2 ("400"), each step raising
    // click and then change.
    QTest::keyClick(dpi->lineEdit(), Qt::Key_Down);
    QTest::keyClick(dpi->lineEdit(), Qt::Key_Up);
    QTest::keyClick(dpi->lineEdit(), Qt::Key_Up);
    QCOMPARE(runs, (QStringList{"click 200", "change 200", "click 300", "change 300", "click 400", "change 400"}));
    QCOMPARE(dpi->ItemIndex(), 2);

    // At the first entry Up has nowhere to go.
    dpi->SetItemIndex(0);
    runs.clear();
    QTest::keyClick(dpi->lineEdit(), Qt::Key_Up);
    QCOMPARE(runs, QStringList{});
    QCOMPARE(dpi->Text(), QStringLiteral("600"));
}

void TestControls::comboCompletion_data()
{
    // Completion fills in the first entry that begins with the text so far, ignoring case,
    // highlights the added rest and selects that entry; events lists everything raised while
    // typing.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("typed");   // replaces the whole text
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("highlighted");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("events");

    const QStringList dpi{"600", "500", "400", "300", "200", "150", "100"};
    const QStringList prof{"Нормальный", "Рисунок", "fine-text (300)", "fine-invert (300)", "My_"};

    // "1": "150" is the first entry that begins so, ahead of "100"; its rest "50" is highlighted,
    // at index 5.
    QTest::newRow("completes to the first match") << dpi << 3 << "1" << "150" << "50" << 5
                                                  << QStringList{"click", "change"};
    // "7" begins no entry: the text stays as typed, with only a change and no entry selected.
    QTest::newRow("no entry begins so") << dpi << 3 << "7" << "7" << "" << -1 << QStringList{"change"};
    // "1" completes to "150" (click, change); "7" then replaces the highlighted "50", and "17"
    // begins no entry: one change, index -1.
    QTest::newRow("completes, then no longer") << dpi << 3 << "17" << "17" << "" << -1
                                               << QStringList{"click", "change", "change"};
    // "F" completes to "fine-text (300)" at index 2 (click, change); "FI" up to "FINE-" keep that
    // entry and raise nothing; "FINE-I" moves to index 3 (click, change), the typed capitals
    // giving way to the entry's own text.
    QTest::newRow("case ignored") << prof << 0 << "FINE-I" << "fine-invert (300)" << "nvert (300)" << 3
                                  << QStringList{"click", "change", "click", "change"};
    // The lowercase "р" matches "Рисунок", so case is ignored beyond Latin-1 too.
    QTest::newRow("Cyrillic") << prof << 0 << "р" << "Рисунок" << "исунок" << 1
                              << QStringList{"click", "change"};
    // "2" completes to "200"; the two zeros typed over its highlighted rest keep the same entry,
    // raise nothing and leave no highlight.
    QTest::newRow("completed in full") << dpi << 3 << "200" << "200" << "" << 4
                                       << QStringList{"click", "change"};
}

void TestControls::comboCompletion()
{
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, highlighted);
    QFETCH(int, index);
    QFETCH(QStringList, events);

    auto *box = new CtlComboBox(window);
    box->addItems(entries);
    box->SetItemIndex(selected);
    box->setGeometry(10, 10, 153, 21);
    showWindow();
    box->setFocus();
    box->lineEdit()->selectAll();
    rec.watch(box->OnClick, "click");
    rec.watch(box->OnChange, "change");

    type(box->lineEdit(), typed);
    QCOMPARE(box->Text(), text);
    QCOMPARE(box->lineEdit()->selectedText(), highlighted);
    QCOMPARE(box->ItemIndex(), index);
    // For index -1, ItemText gives an empty string.
    QCOMPARE(box->ItemText(box->ItemIndex()), index < 0 ? QString() : entries.at(index));
    QCOMPARE(rec.take(), events);
    // Completion never adds an entry.
    QCOMPARE(box->count(), entries.size());
}

void TestControls::comboCompletionToTheSelectedEntryRaisesNothing()
{
    auto *dpi = makeDpi(window);
    showWindow();
    dpi->setFocus();
    dpi->lineEdit()->selectAll();
    rec.watch(dpi->OnClick, "click");
    rec.watch(dpi->OnChange, "change");

    type(dpi->lineEdit(), "2");
    QCOMPARE(rec.take(), (QStringList{"click", "change"}));
    // The following keystrokes keep completing to the same entry: no events at all.
    type(dpi->lineEdit(), "00");
    QCOMPARE(rec.take(), QStringList{});
    QCOMPARE(dpi->Text(), QStringLiteral("200"));
    QCOMPARE(dpi->ItemIndex(), 4);
    // Typing over the selected entry's text from its start selects it again silently.
    dpi->lineEdit()->selectAll();
    type(dpi->lineEdit(), "2");
    QCOMPARE(rec.take(), QStringList{});
    QCOMPARE(dpi->lineEdit()->selectedText(), QStringLiteral("00"));
}

void TestControls::comboBackspaceDoesNotCompleteAgain()
{
    auto *dpi = makeDpi(window);
    showWindow();
    dpi->setFocus();
    dpi->lineEdit()->selectAll();
    type(dpi->lineEdit(), "1");
    QCOMPARE(dpi->Text(), QStringLiteral("150"));
    rec.watch(dpi->OnClick, "click");
    rec.watch(dpi->OnChange, "change");

    QTest::keyClick(dpi->lineEdit(), Qt::Key_Backspace); // removes the highlighted part
    // The removal raises change but does not complete again, so "1" stays with no entry selected;
    // a second Backspace empties the text with another change and no click.
    QCOMPARE(dpi->Text(), QStringLiteral("1"));
    QCOMPARE(dpi->ItemIndex(), -1);
    QTest::keyClick(dpi->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(dpi->Text(), QString());
    QCOMPARE(dpi->ItemIndex(), -1);
    QCOMPARE(rec.take(), (QStringList{"change", "change"}));
}

void TestControls::comboNoEntryIsKeptOnEnterAndFocusLoss()
{
    // As the output format list starts: no entry selected, the text that of the first.
    auto *box = new CtlComboBox(window);
    box->addItems({"tif", "jpg", "bmp"});
    box->SetItemIndex(-1);
    box->setGeometry(10, 10, 50, 21);
    auto *other = add<CtlEdit>({10, 50, 100, 21});
    showWindow();
    QCOMPARE(box->Text(), QStringLiteral("tif"));
    QCOMPARE(box->ItemIndex(), -1);
    // ItemText gives an empty string for -1 and for 3, one past the last entry.
    QCOMPARE(box->ItemText(-1), QString());
    QCOMPARE(box->ItemText(3), QString());
    rec.watch(box->OnClick, "click");
    rec.watch(box->OnChange, "change");

    // The focus coming and going, with the text equal to the first entry, selects nothing and
    // raises nothing.
    box->setFocus();
    other->setFocus();
    QVERIFY(other->hasFocus());
    QCOMPARE(box->ItemIndex(), -1);

    box->setFocus();
    box->lineEdit()->selectAll();
    // "7" begins no entry: one change, and neither Return nor focus loss adds it as an entry or
    // selects anything.
    type(box->lineEdit(), "7");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    other->setFocus();
    QCOMPARE(rec.take(), QStringList{"change"});
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->Text(), QStringLiteral("7"));
    QCOMPARE(box->ItemIndex(), -1);

    // A pasted entry text is no pick, and leaving the box does not make it one.
    QGuiApplication::clipboard()->setText("jpg");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("jpg")); // pasting needs a clipboard
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClick(box->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    other->setFocus();
    QCOMPARE(rec.take(), QStringList{"change"});
    QCOMPARE(box->Text(), QStringLiteral("jpg"));
    QCOMPARE(box->ItemIndex(), -1);
}

// --- check box, radio button, label, group box ---

void TestControls::buttonClicksByMouseAndKeyboard()
{
    auto *button = add<CtlButton>({10, 10, 100, 33});
    showWindow();
    rec.watch(button->OnClick, "click");
    // The left click, Space and Return each raise click; the right click raises none.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::RightButton);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(rec.take(), (QStringList{"click", "click", "click"}));
}

void TestControls::checkBoxClicksOnlyForTheUser()
{
    auto *box = add<CtlCheckBox>({10, 10, 100, 17});
    box->setText("x");
    showWindow();
    rec.watch(box->OnClick, "click");
    // Checking from code raises nothing; the box starts checked, so the two clicks uncheck and
    // then check it, each raising click, and Space raises one more.
    box->SetChecked(true);
    QCOMPARE(rec.take(), QStringList{});
    QTest::mouseClick(box, Qt::LeftButton, {}, {5, 8});
    QVERIFY(!box->Checked());
    QTest::mouseClick(box, Qt::LeftButton, {}, {5, 8});
    QVERIFY(box->Checked());
    QCOMPARE(rec.take(), (QStringList{"click", "click"}));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(rec.take(), QStringList{"click"});
}

void TestControls::radioClicksOnlyWhenSelected()
{
    // A plain widget holds the three radios as siblings, which makes them exclusive.
    auto *group = add<QWidget>({0, 0, 300, 100});
    CtlRadioButton *radios[3];
    for (int i = 0; i < 3; ++i) {
        radios[i] = new CtlRadioButton(group);
        radios[i]->setText(QString("r%1").arg(i));
        radios[i]->setGeometry(10, 10 + 25 * i, 100, 17);
        rec.watch(radios[i]->OnClick, QString("click r%1").arg(i));
    }
    // Checking r2 from code before the window is shown raises nothing.
    radios[2]->SetChecked(true);
    showWindow();
    QCOMPARE(rec.take(), QStringList{});

    // A click on the radio already checked raises nothing.
    QTest::mouseClick(radios[2], Qt::LeftButton, {}, {5, 8});
    QCOMPARE(rec.take(), QStringList{});
    QVERIFY(radios[2]->Checked());

    QTest::mouseClick(radios[1], Qt::LeftButton, {}, {5, 8});
    QCOMPARE(rec.take(), QStringList{"click r1"});
    QVERIFY(radios[1]->Checked());
    QVERIFY(!radios[2]->Checked());

    // The arrow keys select the neighbour, as a click would.
    radios[1]->setFocus();
    QTest::keyClick(radios[1], Qt::Key_Up);
    QCOMPARE(rec.take(), QStringList{"click r0"});
    QVERIFY(radios[0]->Checked());
}

void TestControls::labelClicksOnLeftButton()
{
    auto *group = add<CtlGroupBox>({0, 0, 300, 100});
    auto *label = new CtlLabel(group);
    label->setGeometry(20, 30, 10, 13);
    label->SetCaption("Высота");
    // SetCaption sizes the label to its caption's advance width; an empty caption leaves a width
    // of 3.
    QCOMPARE(label->width(), label->fontMetrics().horizontalAdvance("Высота"));
    label->SetCaption("");
    QCOMPARE(label->width(), 3);
    label->SetCaption("Высота");
    showWindow();
    rec.watch(label->OnClick, "label");
    rec.watch(group->OnClick, "group");

    // Only the left click raises the label's click, and neither raises the group box's.
    QTest::mouseClick(label, Qt::LeftButton, {}, {3, 5});
    QTest::mouseClick(label, Qt::RightButton, {}, {3, 5});
    QCOMPARE(rec.take(), QStringList{"label"});
}

void TestControls::groupBoxClicksOnItsOwnArea()
{
    auto *group = add<CtlGroupBox>({0, 0, 300, 100});
    group->setTitle("Пишем");
    auto *edit = new CtlEdit(group);
    edit->setGeometry(20, 30, 100, 21);
    auto *dragged = add<CtlGroupBox>({0, 110, 300, 100});
    dragged->setTitle("Входной файл ");
    dragged->SetAutoDrag(true);
    auto *radio = new CtlRadioButton(dragged);
    radio->setGeometry(8, 16, 60, 12);
    showWindow();
    rec.watch(group->OnClick, "group");
    rec.watch(edit->OnClick, "edit");
    rec.watch(dragged->OnClick, "dragged");
    rec.watch(radio->OnClick, "radio");

    // Left clicks in the box's own area and on its caption raise group and the right click none; a
    // click on the enabled edit raises only edit.
    QTest::mouseClick(group, Qt::LeftButton, {}, {200, 70});
    QTest::mouseClick(group, Qt::LeftButton, {}, {30, 5}); // on the caption
    QTest::mouseClick(group, Qt::RightButton, {}, {200, 70});
    QTest::mouseClick(edit, Qt::LeftButton, {}, {10, 10});
    QCOMPARE(rec.take(), (QStringList{"group", "group", "edit"}));
    // A disabled child passes the press on to the box, but it is not the box's own area.
    edit->setEnabled(false);
    QTest::mouseClick(edit, Qt::LeftButton, {}, {10, 10});
    QCOMPARE(rec.take(), QStringList{});

    // With SetAutoDrag the press shows the forbidden cursor until the release; this press and
    // release raise no click of the box, and a click on its radio raises only radio.
    QTest::mousePress(dragged, Qt::LeftButton, {}, {200, 70});
    QCOMPARE(dragged->cursor().shape(), Qt::ForbiddenCursor);
    QTest::mouseRelease(dragged, Qt::LeftButton, {}, {200, 70});
    QCOMPARE(dragged->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(radio, Qt::LeftButton, {}, {5, 6});
    QCOMPARE(rec.take(), QStringList{"radio"});
}

// --- track bar ---

void TestControls::trackBarChangesAfterEveryMovement()
{
    auto *track = add<CtlTrackBar>({10, 10, 153, 28});
    track->SetPosition(50);
    showWindow();
    track->setFocus();
    QList<int> positions;
    track->OnChange.bind([&](QObject *) { positions << track->Position(); });

    QTest::keyClick(track, Qt::Key_Right); // the step, then the end of the movement
    QCOMPARE(positions, (QList<int>{60, 60}));
    positions.clear();
    // PageDown moves by 2 here, from 60 to 58, again with two changes.
    QTest::keyClick(track, Qt::Key_PageDown);
    QCOMPARE(positions, (QList<int>{58, 58}));

    positions.clear();
    // SetPosition raises one change; at the maximum, Right moves nothing yet still raises its two.
    track->SetPosition(100);
    QTest::keyClick(track, Qt::Key_Right); // nothing to move, still notified
    QCOMPARE(positions, (QList<int>{100, 100, 100}));

    // The defaults: a range of 0 to 100 and a tick every 10, drawn above the groove.
    QCOMPARE(track->minimum(), 0);
    QCOMPARE(track->maximum(), 100);
    QCOMPARE(track->tickInterval(), 10);
    QCOMPARE(track->tickPosition(), QSlider::TicksAbove);
}

// --- memo ---

void TestControls::memoAppends_data()
{
    QTest::addColumn<QString>("typed");   // what the user types at the end first
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("text");

    // A fresh memo holds one empty line; Append writes a line and its newline after a text that
    // ends in a newline, but after an open line writes a newline first and none after, so that
    // line stays open.
    QTest::newRow("after the first empty line") << "" << QStringList{"a"} << "\na\n";
    QTest::newRow("one after another") << "" << QStringList{"a", "b"} << "\na\nb\n";
    QTest::newRow("empty line") << "" << QStringList{""} << "\n\n";
    QTest::newRow("after a typed line ended by Enter") << "xy\n" << QStringList{"a"} << "\nxy\na\n";
    QTest::newRow("after a typed open line") << "xy" << QStringList{"a"} << "\nxy\na";
    QTest::newRow("open line stays open") << "xy" << QStringList{"a", "b"} << "\nxy\na\nb";
}

void TestControls::memoAppends()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, lines);
    QFETCH(QString, text);

    auto *memo = add<CtlMemo>({10, 10, 273, 273});
    showWindow();
    QCOMPARE(memo->Text(), QStringLiteral("\n"));
    QCOMPARE(memo->Lines(), QStringList{""});
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    // "xy\n" splits into "xy" and "", so Return is pressed after xy and nothing is typed after it.
    const QStringList typedLines = typed.split(u'\n');
    for (int i = 0; i < typedLines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(memo, Qt::Key_Return);
        type(memo, typedLines[i]);
    }
    for (const QString &line : lines)
        memo->Append(line);
    QCOMPARE(memo->Text(), text);
}

void TestControls::memoBatchEqualsSingleAppends()
{
    auto *one = add<CtlMemo>({10, 10, 100, 100});
    auto *batch = add<CtlMemo>({120, 10, 100, 100});
    const QStringList lines{"first", "", "третья строка"};
    for (const QString &l : lines)
        one->Append(l);
    // Appending the list at once gives the same text as appending one by one; Lines includes the
    // memo's first empty line.
    batch->Append(lines);
    QCOMPARE(batch->Text(), one->Text());
    QCOMPARE(batch->Lines(), (QStringList{"", "first", "", "третья строка"}));

    // Clear leaves a truly empty text, not the starting newline, so the appended lines begin at
    // the top.
    batch->Clear();
    QCOMPARE(batch->Text(), QString());
    batch->Append(lines);
    QCOMPARE(batch->Text(), QStringLiteral("first\n\nтретья строка\n"));
    // The cursor ends at the document's end; characterCount counts the closing paragraph
    // separator, hence the minus one.
    QCOMPARE(batch->textCursor().position(), batch->document()->characterCount() - 1);
}

// --- gauge ---

void TestControls::gaugePercentage_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("heldProgress");
    QTest::addColumn<int>("percent");

    // heldProgress is the progress held within 0 and the maximum, and percent the truncated share:
    // 1 of 3 gives 33, 2 of 3 gives 66.
    QTest::newRow("start") << 100 << 0 << 0 << 0;
    QTest::newRow("half") << 100 << 50 << 50 << 50;
    QTest::newRow("one third truncated") << 3 << 1 << 1 << 33;
    QTest::newRow("two thirds truncated") << 3 << 2 << 2 << 66;
    QTest::newRow("full") << 7 << 7 << 7 << 100;
    // A maximum of 0 equals the minimum: progress 5 is held at 0 and the share is 0.
    QTest::newRow("maximum equals minimum") << 0 << 5 << 0 << 0;
    QTest::newRow("above the maximum") << 200 << 300 << 200 << 100;
    QTest::newRow("below the minimum") << 100 << -5 << 0 << 0;
    // 1073741823 times 100 lies beyond the int range, yet the share comes out as 49, since
    // 1073741823 is just under half of 2147483647.
    QTest::newRow("largest maximum") << 2147483647 << 1073741823 << 1073741823 << 49;
    QTest::newRow("largest maximum, full") << 2147483647 << 2147483647 << 2147483647 << 100;
}

void TestControls::gaugePercentage()
{
    QFETCH(int, maximum);
    QFETCH(int, progress);
    QFETCH(int, heldProgress);
    QFETCH(int, percent);

    CtlGauge gauge;
    // A new gauge runs from 0 to 100 at progress 0.
    QCOMPARE(gauge.MinValue(), 0);
    QCOMPARE(gauge.MaxValue(), 100);
    QCOMPARE(gauge.Progress(), 0);
    gauge.SetMaxValue(maximum);
    gauge.SetProgress(progress);
    QCOMPARE(gauge.Progress(), heldProgress);
    QCOMPARE(gauge.PercentDone(), percent);

    // A lower maximum lowers a higher progress with it.
    gauge.SetMaxValue(heldProgress / 2);
    QCOMPARE(gauge.Progress(), heldProgress / 2);
}

void TestControls::gaugeRefusesMaximumBelowMinimum()
{
    CtlGauge gauge;
    gauge.SetProgress(40);
    try {
        // -1 is refused with an AppError, and the maximum and progress stay as they were; a
        // maximum of 0 is taken and shows 0 percent.
        gauge.SetMaxValue(-1);
        QFAIL("a negative maximum was taken");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("Value must be between 1 and 2147483647"));
    }
    QCOMPARE(gauge.MaxValue(), 100);
    QCOMPARE(gauge.Progress(), 40);
    gauge.SetMaxValue(0);
    QCOMPARE(gauge.MaxValue(), 0);
    QCOMPARE(gauge.PercentDone(), 0);
}

namespace {
struct PaintCounter : QObject
{
    // Counts paint events and returns false, so the gauge still paints.
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

void TestControls::gaugeRepaintsOnlyWhenPercentageChanges()
{
    auto *gauge = add<CtlGauge>({10, 10, 241, 17});
    showWindow();
    gauge->SetMaxValue(1000);
    // Processing events here lets the paints already pending land before the counter is installed.
    QCoreApplication::processEvents();
    PaintCounter counter;
    gauge->installEventFilter(&counter);

    gauge->SetProgress(5); // still 0 %
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);
    gauge->SetProgress(10); // 1 %
    // 10 of 1000 is 1 percent, so one repaint comes; QTRY_COMPARE waits for it.
    QTRY_COMPARE(counter.paints, 1);
    // Writing the maximum the gauge already has keeps 1 percent and paints nothing.
    gauge->SetMaxValue(1000);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 1);
}

void TestControls::gaugePaintsBarFrameAndText()
{
    auto *gauge = add<CtlGauge>({10, 10, 241, 17});
    gauge->SetProgress(50);
    // grab renders the gauge even though its window was never shown.
    const QImage image = gauge->grab().toImage();
    const QColor olive(128, 128, 0);
    // A black frame at the left and top edges, the olive bar inside, and white background at the
    // far right; half the width is filled, so the bar ends near x 120.
    QCOMPARE(image.pixelColor(0, 8), QColor(Qt::black));
    QCOMPARE(image.pixelColor(120, 0), QColor(Qt::black));
    QCOMPARE(image.pixelColor(3, 3), olive);
    QCOMPARE(image.pixelColor(237, 3), QColor(Qt::white));

    // "50%" stands across the border of bar and background: white ink on the
    // bar, black ink on the white.
    bool whiteOnBar = false, blackOnWhite = false;
    // The scan covers columns 90 to 149 around the bar's end: a pixel high in red and blue left of
    // 120 is white ink, and one low in red right of 121 is dark ink on white.
    for (int x = 90; x < 150; ++x)
        for (int y = 2; y < 15; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (x < 120 && c.red() > 200 && c.blue() > 200)
                whiteOnBar = true;
            if (x > 121 && c.red() < 60)
                blackOnWhite = true;
        }
    QVERIFY(whiteOnBar);
    QVERIFY(blackOnWhite);
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
