#pragma once
// Work spread over threads, results reported in their order.

#include "suite.h"

#include <functional>
#include <optional>

namespace morvex {

// The threads the process may run on: its CPU affinity, so `taskset` limits it.
int availableCores();

// Runs work(index, worker) once for every index in 0..count-1 on `workers` threads
// (worker in 0..workers-1, each thread its own), and calls done(index, result) on the
// calling thread in index order, each as soon as it and every index before it are
// finished. A failed index does not stop the others. An exception out of work fails
// its index ("Out of memory" for a failed allocation), named by parameterOf(index).
void runInOrder(int count, int workers,
                const std::function<std::optional<Failure>(int index, int worker)> &work,
                const std::function<void(int index, const std::optional<Failure> &result)> &done,
                const std::function<QString(int index)> &parameterOf = {});

} // namespace morvex
