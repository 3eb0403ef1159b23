/*
 * Runs indexed work on a pool of threads and reports results on the calling thread strictly in
 * index order. Each worker takes the next index from a shared atomic counter, then stores the
 * result and a finished flag under one mutex and wakes the caller. The caller waits on each index
 * in turn and hands its result to done.
 */
#include "inorder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <vector>

namespace morvex {

int availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // The hardware count may be 0, hence the floor of one.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void runInOrder(int count, int workers,
                const std::function<std::optional<Failure>(int index, int worker)> &work,
                const std::function<void(int index, const std::optional<Failure> &result)> &done,
                const std::function<QString(int index)> &parameterOf)
{
    // An exception must not leave a thread: the process would end with no word.
    auto guarded = [&](int i, int w) -> std::optional<Failure> {
        const auto parameter = [&] { return parameterOf ? parameterOf(i) : QString::number(i + 1); };
        try {
            return work(i, w);
        } catch (const std::bad_alloc &) {
            return Failure::error(QStringLiteral("Out of memory"), parameter());
        } catch (const std::exception &e) {
            return Failure::error(QStringLiteral("Unexpected error"), parameter(), QString::fromLocal8Bit(e.what()));
        }
    };
    // A negative count gives empty vectors, and no thread starts.
    std::vector<std::optional<Failure>> results(size_t(std::max(0, count)));
    std::vector<char> finished(results.size(), 0);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<int> next{0};

    std::vector<std::thread> threads;
    // With count 3 and workers 8, three threads start; with count 0 the clamp gives 1, but the
    // loop starts none.
    workers = std::clamp(workers, 1, std::max(1, count));
    for (int w = 0; w < workers && count > 0; ++w)
        threads.emplace_back([&, w] {
            // Each fetch yields a distinct index, so every index runs once.
            for (int i = next++; i < count; i = next++) {
                std::optional<Failure> r = guarded(i, w);
                std::lock_guard lock(mutex);
                results[size_t(i)] = std::move(r);
                finished[size_t(i)] = 1;
                // Only the calling thread waits on this condition, so one wakeup suffices.
                ready.notify_one();
            }
        });
    for (int i = 0; i < count; ++i) {
        std::optional<Failure> r;
        {
            std::unique_lock lock(mutex);
            // The predicate also catches results that finished before the wait began.
            ready.wait(lock, [&] { return finished[size_t(i)] != 0; });
            r = std::move(results[size_t(i)]);
        }
        // Outside the lock, so workers keep storing results while done runs.
        done(i, r);
    }
    for (std::thread &t : threads)
        t.join();
}

} // namespace morvex
