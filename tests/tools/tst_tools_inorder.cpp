// Pages finished out of order by several workers are reported in order.

#include "inorder.h"

#include <QTest>

#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>

using namespace morvex;

class TstToolsInOrder : public QObject {
    Q_OBJECT
private slots:
    void laterIndexFinishesFirst();
    void workersLimitedByCount_data();
    void workersLimitedByCount();
    void thrownWorkFailsItsIndex_data();
    void thrownWorkFailsItsIndex();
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
    // Twelve indexes on three workers: the work runs concurrently, and the report callback is
    // expected to see the indexes strictly in order.
    runInOrder(12, 3,
        [&](int index, int worker) -> std::optional<Failure> {
            // The one mutex guards all the shared containers and the flag; cv.wait releases it
            // while index 0 sleeps, so the other workers can still take the lock.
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
            // Only index 7 returns a Failure, and its parameter is the index as text.
            QCOMPARE(result.has_value(), index == 7);
            if (result)
                QCOMPARE(result->parameter, QStringLiteral("7"));
            // fifthDone is written on worker threads, so it is read under the same mutex.
            std::lock_guard lock(mutex);
            fifthDoneBeforeReport << fifthDone;
        });
    QCOMPARE(order, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Index 0 cannot finish before index 5 sets the flag, so a true first entry shows index 0 was
    // reported only after its work ended.
    QVERIFY(fifthDoneBeforeReport.first());
    QCOMPARE(int(worked.size()), 12);
    // Twelve entries that are also twelve distinct values: each index was worked exactly once,
    // none repeated or skipped.
    QCOMPARE(int(std::set<int>(worked.begin(), worked.end()).size()), 12);
    // The largest worker number seen is below the three workers asked for.
    QVERIFY(*workers.rbegin() < 3);
}

void TstToolsInOrder::thrownWorkFailsItsIndex_data()
{
    QTest::addColumn<bool>("allocation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("detail");
    // bad_alloc is expected to give "Out of memory" with no detail; any other exception gives
    // "Unexpected error" with its what() text as the detail.
    QTest::newRow("allocation fails") << true << "Out of memory" << "";
    QTest::newRow("other exception") << false << "Unexpected error" << "what went wrong";
}

// An exception out of one index's work fails that index, named, and the others
// go on: it never reaches the thread's end, where it would end the process.
void TstToolsInOrder::thrownWorkFailsItsIndex()
{
    QFETCH(bool, allocation);
    QFETCH(QString, name);
    QFETCH(QString, detail);
    QList<int> order;
    QList<Failure> failures;
    runInOrder(6, 2,
        [&](int index, int) -> std::optional<Failure> {
            if (index == 3) {
                if (allocation)
                    throw std::bad_alloc();
                throw std::runtime_error("what went wrong");
            }
            return std::nullopt;
        },
        [&](int index, const std::optional<Failure> &result) {
            order << index;
            if (result)
                failures << *result;
        },
        [](int index) { return QStringLiteral("book.djvu (page %1)").arg(index + 1); });
    // The throw at index 3 leaves the other indexes running and all six reported in order.
    QCOMPARE(order, QList<int>({0, 1, 2, 3, 4, 5}));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].name, name);
    QCOMPARE(failures[0].parameter, QStringLiteral("book.djvu (page 4)"));
    QCOMPARE(failures[0].detail, detail);
}

void TstToolsInOrder::workersLimitedByCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("workers");
    QTest::newRow("more workers than pages") << 2 << 8;
    QTest::newRow("one worker") << 5 << 1;
    // Zero workers asked: the check below still allows one, since max(1, min(0, 3)) is 1.
    QTest::newRow("no worker asked") << 3 << 0;
    // No indexes: work is never called, nothing is reported, and the set of workers used stays
    // empty.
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
    // Worker numbers stay below max(1, min(workers, count)); with 2 pages and 8 workers that bound
    // is 2.
    QVERIFY(used.empty() || *used.rbegin() < std::max(1, std::min(workers, count)));
}

QTEST_GUILESS_MAIN(TstToolsInOrder)
#include "tst_tools_inorder.moc"
