// Signals that ask the program to end reach its event loop instead of ending it.
#include "app/TerminationSignals.h"

#include <QTest>

#include <csignal>

namespace {
int sentinelCalls = 0;
void sentinel(int)
{
    ++sentinelCalls;
}

void setDisposition(int signal, void (*handler)(int))
{
    struct sigaction a = {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    QVERIFY(::sigaction(signal, &a, nullptr) == 0);
}

void (*disposition(int signal))(int)
{
    struct sigaction a = {};
    ::sigaction(signal, nullptr, &a);
    return a.sa_handler;
}
} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void takenOnTheLoop_data();
    void takenOnTheLoop();
    void ignoredStaysIgnored();
};

void TestTerminationSignals::takenOnTheLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// Each signal comes to the loop once per sending, and what was there before
// is back afterwards.
void TestTerminationSignals::takenOnTheLoop()
{
    QFETCH(int, signal);
    setDisposition(signal, sentinel);
    QList<int> got;
    {
        TerminationSignals taken([&](int s) { got << s; });
        QVERIFY(taken.active());
        QVERIFY(disposition(signal) != sentinel);
        QVERIFY(::raise(signal) == 0);
        QVERIFY(::raise(signal) == 0);
        QTRY_COMPARE(got, (QList<int>{signal, signal}));
    }
    QVERIFY(disposition(signal) == sentinel);
    sentinelCalls = 0;
    QVERIFY(::raise(signal) == 0);
    QCOMPARE(sentinelCalls, 1);
    QCOMPARE(got.size(), 2);
    setDisposition(signal, SIG_DFL);
}

// As nohup leaves SIGHUP: the program does not take it up either.
void TestTerminationSignals::ignoredStaysIgnored()
{
    setDisposition(SIGHUP, SIG_IGN);
    QList<int> got;
    {
        TerminationSignals taken([&](int s) { got << s; });
        QVERIFY(taken.active());
        QVERIFY(disposition(SIGHUP) == SIG_IGN);
        QVERIFY(disposition(SIGTERM) != SIG_DFL);
        QVERIFY(::raise(SIGHUP) == 0);
        QVERIFY(::raise(SIGTERM) == 0);
        QTRY_COMPARE(got, QList<int>{SIGTERM});
    }
    QVERIFY(disposition(SIGHUP) == SIG_IGN);
    setDisposition(SIGHUP, SIG_DFL);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
