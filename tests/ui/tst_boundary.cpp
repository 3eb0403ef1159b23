/*
 * Checks HandlerBoundary, which runs a named handler and stops an AppError or a std::runtime_error
 * thrown from it, handing the message to the desktop's error list so the code after the run goes
 * on. An error thrown in a nested run ends the enclosing handler as well and is shown only once.
 * The trace callback receives each handler's name as it starts, outermost first. After an error
 * the depth is back to zero and later runs work as before.
 */
#include "app/AppError.h"
#include "fakes/FakeDesktop.h"
#include "ui/HandlerBoundary.h"

#include <QTest>

#include <stdexcept>

class TestBoundary : public QObject
{
    Q_OBJECT

private slots:
    void errorEndsHandlerAndIsShown();
    void nestedErrorEndsTheOutermostHandler();
    void goesOnAfterAnError();
};

void TestBoundary::errorEndsHandlerAndIsShown()
{
    FakeDesktop desk;
    HandlerBoundary boundary(desk);
    QStringList steps;
    boundary.run("h", [&] {
        steps << "handler";
        throw AppError(QStringLiteral("Не удалось"));
    });
    steps << "after the run"; // the error stopped at the boundary
    QCOMPARE(steps, (QStringList{"handler", "after the run"}));
    QCOMPARE(desk.errors, QStringList{"Не удалось"});

    // A standard exception is shown by its what() text.
    boundary.run("h", [] { throw std::runtime_error("plain"); });
    QCOMPARE(desk.errors.last(), QStringLiteral("plain"));
    QCOMPARE(boundary.depth(), 0);
}

void TestBoundary::nestedErrorEndsTheOutermostHandler()
{
    FakeDesktop desk;
    HandlerBoundary boundary(desk);
    QStringList steps;
    QStringList trace;
    boundary.setTrace([&](const char *name) { trace << name; });
    boundary.run("outer", [&] {
        steps << "outer start";
        boundary.run("inner", [&] {
            steps << "inner";
            throw AppError("inner failed");
        });
        steps << "outer end"; // a nested error ends the caller too
    });
    QCOMPARE(steps, (QStringList{"outer start", "inner"}));
    QCOMPARE(desk.errors, QStringList{"inner failed"});
    QCOMPARE(trace, (QStringList{"outer", "inner"}));
}

void TestBoundary::goesOnAfterAnError()
{
    FakeDesktop desk;
    HandlerBoundary boundary(desk);
    boundary.run("a", [] { throw AppError("x"); });
    int ran = 0;
    boundary.run("b", [&] { ++ran; });
    QCOMPARE(ran, 1);
    QCOMPARE(desk.errors.size(), 1);
}

QTEST_GUILESS_MAIN(TestBoundary)
#include "tst_boundary.moc"
