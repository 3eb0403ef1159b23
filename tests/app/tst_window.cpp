/*
 * Checks the whole window on a FakeDesktop: it opens with the designed object name, title and
 * position and closes without running any handler, and a click handler that fails reports one
 * error to the desktop while the window stays usable. Handler names are collected through the
 * boundary's trace callback, and the desktop answers dialogs from queues filled before each click.
 */
#include "fakes/FakeDesktop.h"
#include "fakes/WindowControls.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QTest>
#include <QTemporaryFile>

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void opensAsDesignedAndCloses();
    void errorInHandlerIsShownAndWindowGoesOn();
};

void TestWindow::opensAsDesignedAndCloses()
{
    FakeDesktop desk;
    QStringList ran;
    {
        TdiZevu diZevu(desk);
        diZevu.boundary.setTrace([&](const char *name) { ran << name; });
        QCOMPARE(diZevu.objectName(), QStringLiteral("diZevu"));
        QCOMPARE(diZevu.windowTitle(), QStringLiteral("Djvu "));
        diZevu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&diZevu));
        QCOMPARE(diZevu.pos(), QPoint(191, 114));
        QVERIFY(diZevu.close());
        QVERIFY(!diZevu.isVisible());
    }
    QVERIFY(ran.isEmpty()); // creating, showing and closing run no handler
    QCOMPARE(desk.unscripted, 0);
}

void TestWindow::errorInHandlerIsShownAndWindowGoesOn()
{
    FakeDesktop desk;
    TdiZevu diZevu(desk);
    QStringList ran;
    diZevu.boundary.setTrace([&](const char *name) { ran << name; });
    diZevu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&diZevu));
    auto *outputBrowse = control<CtlButton>(diZevu, "Button4");

    // The output "Обзор" fails on a folder that cannot be made under a file.
    QTemporaryFile plain;
    QVERIFY(plain.open());
    // Each dialog takes the next queued answer: here a folder path under a plain file, then yes.
    desk.folderAnswers.enqueue(plain.fileName() + "/out");
    desk.yesNoAnswers.enqueue(true);
    QTest::mouseClick(outputBrowse, Qt::LeftButton);
    QCOMPARE(desk.errors, QStringList{"Не удалось создать папку «" + plain.fileName() + "/out»"});
    // Depth back at zero shows the boundary unwound after the failure.
    QCOMPARE(diZevu.boundary.depth(), 0);

    // The window goes on: the next click runs its handler again.
    desk.folderAnswers.enqueue(std::nullopt);
    QTest::mouseClick(outputBrowse, Qt::LeftButton);
    // One name per click, the failed one included; the cancelled second pick adds no error.
    QCOMPARE(ran, (QStringList{"ObzorWrClick", "ObzorWrClick"}));
    QCOMPARE(desk.errors.size(), 1);
    QVERIFY(diZevu.isVisible());
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
