// Pages finished out of order by several workers are reported in order.

#include "inorder.h"

#include <QTest>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace morvex;

class TstToolsInOrder : public QObject {
    Q_OBJECT
private slots:
    void laterIndexFinishesFirst();
    void workersLimitedByCount_data();
    void workersLimitedByCount();
};

void TstToolsInOrder::laterIndexFinishesFirst()
{
    // Index 0 is held until index 5 is done, so the others overtake it; index 7 fails.
    std::mutex mutex;
    std::condition_variable cv;
    bool fifthDone = false;
    std::multiset<int> worked;
    std::set<int> workers;
    QList<int> order;
    QList<bool> fifthDoneBeforeReport;
    runInOrder(12, 3,
        [&](int index, int worker) -> std::optional<Failure> {
            std::unique_lock lock(mutex);
            worked.insert(index);
            workers.insert(worker);
            if (index == 0)
                cv.wait(lock, [&] { return fifthDone; });
            if (index == 5) {
                fifthDone = true;
                cv.notify_all();
            }
            if (index == 7)
                return Failure::error("Page failed", QString::number(index));
            return std::nullopt;
        },
        [&](int index, const std::optional<Failure> &result) {
            order << index;
            QCOMPARE(result.has_value(), index == 7);
            if (result)
                QCOMPARE(result->parameter, QStringLiteral("7"));
            std::lock_guard lock(mutex);
            fifthDoneBeforeReport << fifthDone;
        });
    QCOMPARE(order, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    QVERIFY(fifthDoneBeforeReport.first());
    QCOMPARE(int(worked.size()), 12);
    QCOMPARE(int(std::set<int>(worked.begin(), worked.end()).size()), 12);
    QVERIFY(*workers.rbegin() < 3);
}

void TstToolsInOrder::workersLimitedByCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("workers");
    QTest::newRow("more workers than pages") << 2 << 8;
    QTest::newRow("one worker") << 5 << 1;
    QTest::newRow("no worker asked") << 3 << 0;
    QTest::newRow("nothing to do") << 0 << 2;
}

void TstToolsInOrder::workersLimitedByCount()
{
    QFETCH(int, count);
    QFETCH(int, workers);
    std::mutex mutex;
    std::set<int> used;
    int reported = 0;
    runInOrder(count, workers,
        [&](int, int worker) -> std::optional<Failure> {
            std::lock_guard lock(mutex);
            used.insert(worker);
            return std::nullopt;
        },
        [&](int index, const std::optional<Failure> &) { QCOMPARE(index, reported++); });
    QCOMPARE(reported, count);
    QVERIFY(used.empty() || *used.rbegin() < std::max(1, std::min(workers, count)));
}

QTEST_GUILESS_MAIN(TstToolsInOrder)
#include "tst_tools_inorder.moc"
