// Every event of the window raised through real input, and which handlers ran.
#include "fakes/WindowFixture.h"

#include <QTest>
#include <QToolButton>

#include <memory>

class TestBindings : public QObject, WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void events_data();
    void events();
    void closeBoxRunsNothing();

private:
    void act(QWidget *c, const QString &action);
};

void TestBindings::init()
{
    openWindow();
}

void TestBindings::cleanup()
{
    closeWindow();
}

// Actions: "click" on the control's middle, "corner" a click at the lower
// right of its own area (away from children), "key:<Qt key>", "type:<text>",
// "up" its up button, "focus-click" a click into its text.
void TestBindings::act(QWidget *c, const QString &action)
{
    if (auto *tabs = w->findChild<CtlPageControl *>("PageControl1")) {
        // Show the sheet that holds the control.
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(c))
                tabs->setCurrentIndex(i);
    }
    ran.clear();
    if (action == "click") {
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(4, c->height() / 2));
    } else if (action == "corner") {
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(c->width() - 6, c->height() - 5));
    } else if (action.startsWith("key:")) {
        c->setFocus();
        QTest::keyClick(c, Qt::Key(action.mid(4).toInt()));
    } else if (action.startsWith("type:")) {
        QWidget *target = c;
        if (auto *spin = qobject_cast<CtlSpinEdit *>(c))
            target = spin->editor();
        target->setFocus();
        QTest::keyClicks(target, action.mid(5));
    } else if (action == "up") {
        QTest::mouseClick(qobject_cast<CtlSpinEdit *>(c)->upButton(), Qt::LeftButton);
    } else if (action == "focus-click") {
        QTest::mouseClick(qobject_cast<CtlSpinEdit *>(c)->editor(), Qt::LeftButton);
    } else {
        qFatal("unknown action %s", qPrintable(action));
    }
}

void TestBindings::events_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("handlers");

    const QString down = "key:" + QString::number(Qt::Key_Down);
    const QString right = "key:" + QString::number(Qt::Key_Right);
    const QStringList none;
    const QStringList pict{"pictprof"}, pictTwice{"pictprof", "pictprof"};
    const QStringList djvu{"djvuprof"}, djvuTwice{"djvuprof", "djvuprof"};

    // The file choice group. A cancelled browse writes the prompt into the
    // input box, whose change writes the output box.
    QTest::newRow("NameOpen typed") << "NameOpen" << "type:x"
                                    << QStringList{"NameOpenChange", "NameSaveChange"};
    QTest::newRow("NameSave typed") << "NameSave" << "type:x" << QStringList{"NameSaveChange"};
    QTest::newRow("Button1") << "Button1" << "click"
                             << QStringList{"Button1Click", "NameOpenChange", "NameSaveChange"};
    QTest::newRow("Button4") << "Button4" << "click" << QStringList{"ObzorWrClick"};
    QTest::newRow("Label1") << "Label1" << "click" << none;
    QTest::newRow("Label2") << "Label2" << "click" << none;
    QTest::newRow("GroupBox1 area") << "GroupBox1" << "corner" << none;

    // Input types: a press on the group's own area starts a drag, no click.
    QTest::newRow("exttyp area") << "exttyp" << "corner" << none;
    QTest::newRow("ext1 already selected") << "ext1" << "click" << none;
    for (int i = 2; i <= 8; ++i)
        QTest::addRow("ext%d", i) << QString("ext%1").arg(i) << "click" << QStringList{"exttypClick"};

    QTest::newRow("Button2 without input") << "Button2" << "click" << QStringList{"Button2Click"};
    QTest::newRow("CheckBox1") << "CheckBox1" << "click" << none;
    QTest::newRow("Memo1 typed") << "Memo1" << "type:x" << none;
    QTest::newRow("Label14") << "Label14" << "click" << none;
    QTest::newRow("Label16") << "Label16" << "click" << none;

    // Encoding sheet.
    QTest::newRow("GroupBox2 area") << "GroupBox2" << "corner" << pict;
    QTest::newRow("Label3") << "Label3" << "click" << none;
    QTest::newRow("Label4") << "Label4" << "click" << none;
    QTest::newRow("Label5") << "Label5" << "click" << none;
    QTest::newRow("cDPI pick") << "cDPI" << down << pictTwice;
    QTest::newRow("CProf pick") << "CProf" << down << pictTwice;
    QTest::newRow("Ckach pick") << "Ckach" << down << pictTwice;
    QTest::newRow("GroupBox3 area") << "GroupBox3" << "corner" << pict;
    QTest::newRow("RButt1 already selected") << "RButt1" << "click" << none;
    QTest::newRow("RButt2") << "RButt2" << "click" << pict;
    QTest::newRow("GroupBox5 area") << "GroupBox5" << "corner" << none;
    QTest::newRow("CJb2form") << "CJb2form" << "click" << pict;
    QTest::newRow("ComboJb2 pick") << "ComboJb2" << down << pict;
    QTest::newRow("Label9") << "Label9" << "click" << none;
    QTest::newRow("Label15") << "Label15" << "click" << none;
    QTest::newRow("Label10") << "Label10" << "click" << none;
    QTest::newRow("Label11") << "Label11" << "click" << none;
    // The key step runs pictprof, which disables the slider (no JB2
    // parameters), so the end of the movement is not notified.
    QTest::newRow("TrackJb2 key") << "TrackJb2" << right << pict;

    // Decoding sheet.
    for (const char *label : {"Label6", "Label7", "Label8", "Label12", "Label13"})
        QTest::addRow("%s", label) << label << "click" << djvu;
    QTest::newRow("nomstr typed") << "nomstr" << "type:3" << djvu;
    QTest::newRow("extWFile pick") << "extWFile" << down << djvuTwice;
    QTest::newRow("CRotate pick") << "CRotate" << down << djvuTwice;
    QTest::newRow("CheckResize") << "CheckResize" << "click" << djvu;
    QTest::newRow("CheckWH") << "CheckWH" << "click" << djvu;
    QTest::newRow("RadioBitonal") << "RadioBitonal" << "click" << djvu;
    QTest::newRow("RadioGray") << "RadioGray" << "click" << djvu;
    QTest::newRow("RadioDefault already selected") << "RadioDefault" << "click" << none;
    QTest::newRow("SpinPorog typed") << "SpinPorog" << "type:1" << djvu;
    QTest::newRow("SpinPorog clicked into") << "SpinPorog" << "focus-click" << djvu;
    // Each box copies into the other while the proportions are kept.
    QTest::newRow("SpinH up") << "SpinH" << "up" << QStringList{"SpinHChange", "SpinWChange"};
    QTest::newRow("SpinW up") << "SpinW" << "up" << QStringList{"SpinWChange", "SpinHChange"};

    QTest::newRow("Button3") << "Button3" << "click" << QStringList{"Button3Click"};
}

void TestBindings::events()
{
    QFETCH(QString, name);
    QFETCH(QString, action);
    act(control(*w, name), action);
    QTEST(ran, "handlers");
    QCOMPARE(desk->errors, QStringList());
}

void TestBindings::closeBoxRunsNothing()
{
    QVERIFY(w->close());
    QVERIFY(ran.isEmpty());
}

QTEST_MAIN(TestBindings)
#include "tst_bindings.moc"
