// The window as its description builds it: every component with its kind,
// container, place, caption, font and state right after start.
#include "fakes/FakeDesktop.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QTabBar>
#include <QTest>

// Qt Test suite that builds one TdiZevu window over a FakeDesktop and checks its design: the
// window's title, font and size, every control's kind, parent, geometry, caption, font and
// starting state, the page control's sheet area, the Tab order on each sheet, and which group
// boxes, labels and radio buttons raise OnClick. One window, created and shown in initTestCase and
// deleted in cleanupTestCase, is shared by every test. components_data fills `listed` with each
// row's name, and everyComponentIsListed reads it, so it relies on Qt Test running the slots in
// their declared order. Tests that switch sheets return the page control to sheet 0 for the tests
// that follow.
class TestDesign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void window();
    void components_data();
    void components();
    void everyComponentIsListed();
    void sheetsHaveTheirDesignedClientArea();
    void tabOrder();
    void groupBoxesAndLabelsClickOnTheirOwnArea();

private:
    FakeDesktop desk;
    // The shared window under test. It is null until initTestCase runs, and it is enlarged to
    // 900x700 there.
    TdiZevu *diZevu = nullptr;
    // Object names gathered by the row lambda in components_data. It stays empty if
    // components_data has not run before everyComponentIsListed.
    QStringList listed;
};

void TestDesign::initTestCase()
{
    diZevu = new TdiZevu(desk);
    diZevu->show();
    // If the window never becomes active, initTestCase fails and Qt Test skips every other test.
    QVERIFY(QTest::qWaitForWindowActive(diZevu));
    // Nothing is laid out: a larger window moves and resizes no control.
    diZevu->resize(900, 700);
    // Lets the resize be handled before any geometry is compared.
    QCoreApplication::processEvents();
}

void TestDesign::cleanupTestCase()
{
    delete diZevu;
}

void TestDesign::window()
{
    QCOMPARE(diZevu->objectName(), QStringLiteral("diZevu"));
    QCOMPARE(diZevu->windowTitle(), QStringLiteral("Djvu "));
    QCOMPARE(diZevu->font().family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(diZevu->font().pointSize(), 8);
    QCOMPARE(QFontInfo(diZevu->font()).family(), QStringLiteral("Liberation Sans")); // installed, not substituted
    // Building the window must leave no unscripted call, error or message on the fake desktop.
    QCOMPARE(desk.unscripted + desk.errors.size() + desk.messages.size(), 0);

    // A second window that is never shown or resized reports the designed size, which the enlarged
    // shared window can no longer show.
    TdiZevu fresh(desk);
    QCOMPARE(fresh.size(), QSize(592, 453));
}

// How a control stands, in words, by its kind.
static QString state(QWidget *w)
{
    // Checkable buttons are tried first. A push button is not checkable, so it falls through every
    // branch and gives an empty string.
    if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable())
        return b->isChecked() ? "checked" : "not checked";
    if (auto *c = qobject_cast<CtlComboBox *>(w)) {
        QStringList entries;
        for (int i = 0; i < c->count(); ++i)
            entries << c->ItemText(i);
        // An index of -1 means no entry is selected, as the extWFile row expects while its text
        // still reads tif.
        return QString("entry %1 of %2").arg(c->ItemIndex()).arg(entries.join(u'|'));
    }
    if (auto *s = qobject_cast<CtlSpinEdit *>(w))
        return QString("%1..%2 step %3").arg(s->MinValue()).arg(s->MaxValue()).arg(s->Increment());
    if (auto *t = qobject_cast<CtlTrackBar *>(w))
        return QString("%1..%2 at %3, steps %4 and %5, ticks %6 above %7")
            .arg(t->minimum()).arg(t->maximum()).arg(t->Position()).arg(t->singleStep()).arg(t->pageStep())
            .arg(t->tickInterval()).arg(t->tickPosition() == QSlider::TicksAbove ? "yes" : "no");
    if (auto *g = qobject_cast<CtlGauge *>(w))
        return QString("%1..%2 at %3, %4%").arg(g->MinValue()).arg(g->MaxValue()).arg(g->Progress()).arg(g->PercentDone());
    if (auto *g = qobject_cast<CtlGroupBox *>(w))
        return g->AutoDrag() ? "drags" : "";
    if (auto *p = qobject_cast<CtlPageControl *>(w)) {
        QStringList sheets;
        for (int i = 0; i < p->count(); ++i)
            sheets << p->widget(i)->objectName() + " " + p->tabText(i);
        return QString("shows %1 of %2").arg(p->ActivePageIndex()).arg(sheets.join(u'|'));
    }
    // Any kind not handled above, such as a label, edit or memo, has no state and gives an empty
    // string.
    return {};
}

static QString text(QWidget *w)
{
    // Labels and group boxes report their Caption. Page controls, gauges and track bars fall
    // through to an empty string, which matches rows that pass {} as their text.
    if (auto *l = qobject_cast<CtlLabel *>(w))
        return l->Caption();
    if (auto *g = qobject_cast<CtlGroupBox *>(w))
        return g->Caption();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<CtlEdit *>(w))
        return e->Text();
    if (auto *c = qobject_cast<CtlComboBox *>(w))
        return c->Text();
    if (auto *s = qobject_cast<CtlSpinEdit *>(w))
        return s->Text();
    if (auto *m = qobject_cast<CtlMemo *>(w))
        return m->Text();
    return {};
}

void TestDesign::components_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("geometry");   // width -1: sized to the caption
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("font");     // empty: the window's
    QTest::addColumn<QString>("state");

    const QString unticked = "not checked", ticked = "checked";
    // Each row is tagged with the control's object name, and components looks the widget up by
    // that tag. Recording the name in `listed` lets everyComponentIsListed check for controls that
    // have no row.
    auto row = [this](const char *name, const char *kind, const char *container, QRect geometry, const QString &text,
                      const QString &font = {}, const QString &state = {}) {
        listed << name;
        QTest::newRow(name) << QString(kind) << QString(container) << geometry << text << font << state;
    };
    // A negative width tells components to measure the caption instead of comparing a fixed width.
    const int autoW = -1;

    // Controls that lie on the window itself
    row("GroupBox1", "CtlGroupBox", "diZevu", {8, 8, 345, 81}, "Выбор файла");
    row("Memo1", "CtlMemo", "diZevu", {304, 120, 273, 273}, "\n");
    row("Button2", "CtlButton", "diZevu", {314, 403, 113, 33}, "Пуск", "10 bold");
    row("CheckBox1", "CtlCheckBox", "diZevu", {337, 95, 217, 17}, "Открыть выходной файл", "10 bold italic", unticked);
    row("Button3", "CtlButton", "diZevu", {464, 403, 105, 33}, "Выход", "10 bold");
    row("exttyp", "CtlGroupBox", "diZevu", {368, 8, 209, 81}, "Входной файл ", {}, "drags");
    // The page control has no caption, so its sheets and their tab texts are given in its state
    // instead.
    row("PageControl1", "CtlPageControl", "diZevu", {8, 131, 292, 291}, {}, {},
        "shows 0 of TabSheet1 Кодирование|TabSheet2 Декодирование");
    // An empty label is expected at {8, 104, 3, 13}, because components uses 3 pixels as the width
    // of an empty caption.
    row("Label14", "CtlLabel", "diZevu", {8, 104, autoW, 13}, "");
    row("Gauge1", "CtlGauge", "diZevu", {32, 104, 241, 17}, {}, {}, "0..100 at 0, 0%");
    row("Label16", "CtlLabel", "diZevu", {278, 103, autoW, 13}, "");
    // The file choice: name boxes and browse buttons
    row("Label1", "CtlLabel", "GroupBox1", {5, 18, autoW, 13}, "Входной ");
    row("NameOpen", "CtlEdit", "GroupBox1", {61, 16, 212, 21}, "");
    row("Label2", "CtlLabel", "GroupBox1", {5, 53, autoW, 13}, "Выходной ");
    row("NameSave", "CtlEdit", "GroupBox1", {61, 51, 212, 21}, "");
    row("Button1", "CtlButton", "GroupBox1", {282, 16, 47, 25}, "Обзор");
    row("Button4", "CtlButton", "GroupBox1", {280, 48, 49, 25}, "Обзор");
    // The input type buttons
    row("ext1", "CtlRadioButton", "exttyp", {8, 16, 57, 12}, ".tiff, .tif", {}, ticked);
    row("ext2", "CtlRadioButton", "exttyp", {8, 40, 73, 12}, ".jpeg, .jpg", {}, unticked);
    row("ext3", "CtlRadioButton", "exttyp", {82, 16, 44, 12}, ".bmp", {}, unticked);
    row("ext4", "CtlRadioButton", "exttyp", {82, 40, 41, 12}, ".gif", {}, unticked);
    row("ext5", "CtlRadioButton", "exttyp", {9, 63, 111, 12}, ".pnm, .ppm, .pgm", {}, unticked);
    row("ext6", "CtlRadioButton", "exttyp", {129, 16, 41, 12}, ".pbm", {}, unticked);
    row("ext7", "CtlRadioButton", "exttyp", {128, 40, 71, 12}, ".djvu, .djv", {}, unticked);
    row("ext8", "CtlRadioButton", "exttyp", {128, 64, 41, 12}, ".*", {}, unticked);
    // The encoding sheet
    row("GroupBox2", "CtlGroupBox", "TabSheet1", {6, 0, 273, 105}, "Качество кодирования");
    row("Label3", "CtlLabel", "GroupBox2", {13, 20, autoW, 13}, "Разрешение DPI");
    row("cDPI", "CtlComboBox", "GroupBox2", {184, 14, 73, 21}, "300", {}, "entry 3 of 600|500|400|300|200|150|100");
    row("Label4", "CtlLabel", "GroupBox2", {13, 44, autoW, 13}, "Профиль");
    row("CProf", "CtlComboBox", "GroupBox2", {104, 44, 153, 21}, "Нормальный", {},
        "entry 0 of Нормальный|Рисунок|Рукопись|Агрессивный|Карта|Очищеный|Черно-белый|Фотография|"
        "Очень агрессивный (300)|Быстрый (300)|fine-text (300)|инверсный (300)|fine-invert (300)|"
        "Электронный (200,300)|Электронный fine(200,300)|My_");
    row("Label5", "CtlLabel", "GroupBox2", {11, 77, autoW, 13}, "Качество текста ");
    row("Ckach", "CtlComboBox", "GroupBox2", {104, 73, 153, 21}, "По умолчанию", {},
        "entry 0 of По умолчанию|Без потерь|Почти без потерь|Консервативный|С потерями|Агрессивный");
    row("GroupBox3", "CtlGroupBox", "TabSheet1", {4, 104, 276, 41}, "Пишем");
    row("RButt1", "CtlRadioButton", "GroupBox3", {14, 16, 75, 17}, "Вместе", {}, ticked);
    row("RButt2", "CtlRadioButton", "GroupBox3", {170, 16, 79, 17}, "Раздельно", {}, unticked);
    row("GroupBox5", "CtlGroupBox", "TabSheet1", {4, 147, 276, 105}, "");
    row("CJb2form", "CtlCheckBox", "GroupBox5", {8, 0, 193, 17}, "* Параметры добавить к профилю", {}, unticked);
    row("Label9", "CtlLabel", "GroupBox5", {18, 25, autoW, 13}, "*Jb2 формат");
    row("ComboJb2", "CtlComboBox", "GroupBox5", {88, 23, 81, 21}, "color", {}, "entry 1 of bitonal|color|none");
    row("Label15", "CtlLabel", "GroupBox5", {24, 48, autoW, 13}, " --fg-quality=");
    row("TrackJb2", "CtlTrackBar", "GroupBox5", {48, 64, 153, 28}, {}, {},
        "0..100 at 50, steps 10 and 2, ticks 10 above yes");
    row("Label10", "CtlLabel", "GroupBox5", {28, 81, autoW, 13}, "0");
    row("Label11", "CtlLabel", "GroupBox5", {209, 81, autoW, 13}, "100");
    // The decoding sheet
    row("Label6", "CtlLabel", "TabSheet2", {35, 12, autoW, 13}, "Страница номер");
    row("nomstr", "CtlEdit", "TabSheet2", {131, 8, 65, 21}, "");
    row("Label7", "CtlLabel", "TabSheet2", {36, 36, autoW, 13}, "Выходной файл");
    row("extWFile", "CtlComboBox", "TabSheet2", {146, 34, 50, 21}, "tif", {}, "entry -1 of tif|jpg|bmp|pnm|ppm|pgm|pbm|ps");
    row("Label8", "CtlLabel", "TabSheet2", {35, 60, autoW, 13}, "Повернуть на угол");
    row("CRotate", "CtlComboBox", "TabSheet2", {147, 58, 47, 21}, "0", {}, "entry 0 of 0|90|180|270");
    row("CheckResize", "CtlCheckBox", "TabSheet2", {4, 90, 74, 17}, "Размер %", {}, unticked);
    row("Label12", "CtlLabel", "TabSheet2", {145, 91, autoW, 13}, "Высота");
    row("SpinH", "CtlSpinEdit", "TabSheet2", {194, 89, 49, 22}, "100", {}, "25..300 step 25");
    row("Label13", "CtlLabel", "TabSheet2", {144, 117, autoW, 13}, "Ширина");
    row("SpinW", "CtlSpinEdit", "TabSheet2", {195, 113, 49, 22}, "100", {}, "25..300 step 25");
    row("CheckWH", "CtlCheckBox", "TabSheet2", {3, 103, 133, 25}, "Сохранить пропорции", {}, ticked);
    row("RadioBitonal", "CtlRadioButton", "TabSheet2", {34, 158, 121, 17}, "Черно-белое: порог", {}, unticked);
    row("SpinPorog", "CtlSpinEdit", "TabSheet2", {158, 155, 45, 22}, "115", {}, "1..255 step 1");
    row("RadioGray", "CtlRadioButton", "TabSheet2", {34, 180, 113, 17}, "В оттенках серого", {}, unticked);
    row("RadioDefault", "CtlRadioButton", "TabSheet2", {34, 203, 129, 17}, "По умолчанию", {}, ticked);
}

void TestDesign::components()
{
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, font);
    QFETCH(QString, state);

    // The data tag is the control's object name, set by row.
    const QString name = QTest::currentDataTag();
    auto *w = diZevu->findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->metaObject()->className(), kind);
    // A control on a sheet has the TabSheet widget as its parent, so the container column names
    // the sheet rather than the page control.
    QCOMPARE(w->parentWidget()->objectName(), container);

    if (geometry.width() < 0) {
        // A label is as wide as its caption in its font; an empty one is 3 pixels wide.
        geometry.setWidth(text.isEmpty() ? 3 : w->fontMetrics().horizontalAdvance(text));
    }
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(::text(w), text);
    QCOMPARE(::state(w), state);
    QVERIFY(w->isEnabled());
    QVERIFY(!w->isHidden());

    // Any non-empty font column means 10 points and bold, and italic only when the text says so.
    // For example, "10 bold italic" on CheckBox1 gives 10 pt bold italic, while "10 bold" on
    // Button2 stays upright.
    QFont expected = diZevu->font();
    if (!font.isEmpty()) {
        expected.setPointSize(10);
        expected.setBold(true);
        expected.setItalic(font.contains("italic"));
    }
    QCOMPARE(w->font(), expected);

    // The caption fits: a label by its width, a check or radio box past its 17-pixel mark.
    if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable())
        QVERIFY2(17 + b->fontMetrics().horizontalAdvance(text) <= w->width(), qPrintable(text));
}

void TestDesign::everyComponentIsListed()
{
    // The two sheets are in the page control's row; every other control has a row.
    QStringList present;
    // findChildren searches recursively. Only classes whose names begin with Ctl are counted, so
    // Qt's inner widgets, such as tab bars and line editors, stay out of the list.
    for (QWidget *w : diZevu->findChildren<QWidget *>()) {
        const QString cls = w->metaObject()->className();
        if (cls.startsWith("Ctl"))
            present << w->objectName();
    }
    // Both lists are sorted, so row order does not matter, but a duplicated or missing name makes
    // the comparison fail.
    present.sort();
    QStringList expected = listed;
    expected.sort();
    QCOMPARE(present, expected);
    // 58 rows in all, one for each control listed in components_data.
    QCOMPARE(expected.size(), 58);

    auto *pages = diZevu->findChild<CtlPageControl *>("PageControl1");
    QCOMPARE(pages->widget(0)->objectName(), QStringLiteral("TabSheet1"));
    QCOMPARE(pages->widget(1)->objectName(), QStringLiteral("TabSheet2"));
}

// The sheets' controls stand on a sheet 4 pixels in from the page
// control's sides and bottom; a sheet of another size shifts them all.
void TestDesign::sheetsHaveTheirDesignedClientArea()
{
    auto *pages = diZevu->findChild<CtlPageControl *>("PageControl1");
    for (int sheet = 0; sheet < 2; ++sheet) {
        // Switching sheets and processing events makes the page lay out its geometry before it is
        // measured.
        pages->SetActivePageIndex(sheet);
        QCoreApplication::processEvents();
        QWidget *page = pages->widget(sheet);
        const QPoint at = page->mapTo(pages, QPoint(0, 0));
        QCOMPARE(page->size(), QSize(284, 263));
        // For example, the width is 292 - 2*4 = 284 and the height is 291 - 24 - 4 = 263. The top
        // 24 pixels are left for the tabs.
        QCOMPARE(QRect(at, page->size()), QRect(4, 24, 284, 263));
    }
    pages->SetActivePageIndex(0);
}

// The control behind the focused widget: the spin edit for its editor, the
// combo box for its line, the page control for its tab bar.
static QString focusedControl()
{
    QWidget *w = QApplication::focusWidget();
    // Climbs from the focused widget to its nearest ancestor whose class name begins with Ctl.
    while (w && !QString(w->metaObject()->className()).startsWith("Ctl"))
        w = w->parentWidget();
    // A line editor whose Ctl ancestor sits inside a spin edit is reported as that spin edit.
    if (w && qobject_cast<QLineEdit *>(QApplication::focusWidget()) && w->parentWidget()
        && qobject_cast<CtlSpinEdit *>(w->parentWidget()))
        w = w->parentWidget();
    // Gives an empty string when nothing has focus or no Ctl ancestor exists.
    return w ? w->objectName() : QString();
}

void TestDesign::tabOrder()
{
    auto *pages = diZevu->findChild<CtlPageControl *>("PageControl1");
    QStringList visited;
    for (int sheet = 0; sheet < 2; ++sheet) {
        pages->SetActivePageIndex(sheet);
        // Each sheet's round starts from NameOpen, so both sequences share the same opening.
        diZevu->findChild<QWidget *>("NameOpen")->setFocus();
        QStringList order{focusedControl()};
        // The loop stops when focus returns to NameOpen after at least one press, or after 40
        // presses. A broken cycle then fails the comparison instead of looping forever.
        for (int i = 0; i < 40 && (order.size() == 1 || order.last() != "NameOpen"); ++i) {
            // The key goes to whatever widget has focus, just as a user's Tab press would.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << focusedControl();
        }
        visited << order.join(u' ');
    }
    // Puts sheet 0 back for the tests that follow.
    pages->SetActivePageIndex(0);

    // Labels, group boxes and the gauge never take focus. Of each radio group, only the checked
    // button is expected: ext1, RButt1 and RadioDefault.
    const QString common = "NameOpen NameSave Button1 Button4 Memo1 Button2 CheckBox1 Button3 ext1 PageControl1 ";
    QCOMPARE(visited.at(0), common + "cDPI CProf Ckach RButt1 CJb2form ComboJb2 TrackJb2 NameOpen");
    QCOMPARE(visited.at(1), common + "nomstr extWFile CRotate CheckResize SpinH SpinW CheckWH SpinPorog RadioDefault NameOpen");
}

void TestDesign::groupBoxesAndLabelsClickOnTheirOwnArea()
{
    QStringList clicks;
    // Binds a handler that records the control's name on each OnClick, then returns the widget so
    // it can be clicked.
    auto watch = [&](const char *name) {
        auto *w = diZevu->findChild<QWidget *>(name);
        Event *e = nullptr;
        if (auto *g = qobject_cast<CtlGroupBox *>(w))
            e = &g->OnClick;
        else if (auto *l = qobject_cast<CtlLabel *>(w))
            e = &l->OnClick;
        else if (auto *r = qobject_cast<CtlRadioButton *>(w))
            e = &r->OnClick;
        e->bind([&clicks, name](QObject *) { clicks << name; });
        return w;
    };
    auto click = [](QWidget *w, QPoint at) {
        // The point is in the clicked widget's own coordinates.
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
    };

    auto *pages = diZevu->findChild<CtlPageControl *>("PageControl1");
    pages->SetActivePageIndex(0);
    // (40, 95) lies inside GroupBox2's 273x105 area, below the controls it holds.
    click(watch("GroupBox2"), {40, 95});
    click(watch("GroupBox3"), {120, 30});
    click(watch("GroupBox5"), {240, 40});
    // (180, 70) lies inside exttyp but to the right of ext8, which spans x 128 to 168. The
    // expected list has no entry for exttyp, so this click must raise no OnClick.
    click(watch("exttyp"), {180, 70});
    click(watch("ext3"), {5, 6});
    click(watch("Label3"), {5, 5});
    // Label12 is on the second sheet, which has to be showing before it can be clicked.
    pages->SetActivePageIndex(1);
    click(watch("Label12"), {5, 5});
    pages->SetActivePageIndex(0);
    // Clicks are recorded in the order they were made, so the comparison checks both which
    // controls fired and the order.
    QCOMPARE(clicks, (QStringList{"GroupBox2", "GroupBox3", "GroupBox5", "ext3", "Label3", "Label12"}));
}

// Creates the application object and runs the slots of TestDesign.
QTEST_MAIN(TestDesign)
#include "tst_design.moc"
