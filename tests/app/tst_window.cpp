#include "app/AppError.h"
#include "fakes/FakeDesktop.h"
#include "ui/diZevu.h"

#include <QTest>
#include <QTimer>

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
    diZevu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&diZevu));

    // An error raised from an event-loop callback ends there, not in Qt.
    QTimer::singleShot(0, &diZevu, [&] {
        diZevu.boundary.run("failing", [] { throw AppError("Value must be between 1 and 2147483647"); });
    });
    QTRY_COMPARE(desk.errors, QStringList{"Value must be between 1 and 2147483647"});

    bool answered = false;
    QTimer::singleShot(0, &diZevu, [&] { diZevu.boundary.run("next", [&] { answered = true; }); });
    QTRY_VERIFY(answered);
    QVERIFY(diZevu.isVisible());
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
