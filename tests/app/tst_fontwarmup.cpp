// The start's font warm-up: whichever way the start goes, the thread ends
// and leaves Qt's font database usable.
#include "app/FontWarmUp.h"

#include <QFontDatabase>
#include <QTest>

#include <memory>

class TestFontWarmUp : public QObject
{
    Q_OBJECT

private slots:
    void endsWhateverTheStart_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("waited");
        QTest::newRow("application started, then waited for") << true << true;
        // A start that fails before the window, e.g. on the display.
        QTest::newRow("no application, waited for") << false << true;
        QTest::newRow("no application, only destroyed") << false << false;
        QTest::newRow("application started, only destroyed") << true << false;
    }
    void endsWhateverTheStart()
    {
        QFETCH(bool, started);
        QFETCH(bool, waited);
        auto warmUp = std::make_unique<FontWarmUp>();
        if (started)
            warmUp->applicationStarted();
        if (waited) {
            warmUp->wait();
            // Told late, it must not start again.
            warmUp->applicationStarted();
        }
        warmUp.reset();
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Liberation Sans")));
    }
};

QTEST_MAIN(TestFontWarmUp)
#include "tst_fontwarmup.moc"
