// The walks of the exact upper tails (tail_meet.cpp, tail_prune.cpp) as
// tasks of fixed extent taken by worker threads. A walk is cut into units
// and the units into a number of tasks that depends only on the work, each
// task summed on its own and the sums added in task order, so that a
// result does not depend on how many threads computed it nor on which
// thread took which task.
#ifndef TAVROLIN_TAIL_TASKS_H
#define TAVROLIN_TAIL_TASKS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "tail_tables.h"
#include "worker_threads.h"

namespace tavrolin {
namespace tails {

// The partial sums kept (tasks times thresholds) are bounded by this.
constexpr std::size_t partial_sums_budget = std::size_t{1} << 22;
constexpr std::size_t min_tasks = 16;

// The number of tasks: enough for the threads to share the work evenly,
// few enough that a call with very many thresholds does not hold a sum
// for every unit of each.
inline std::size_t tasks_for(std::size_t units, int k) {
  const std::size_t max_tasks =
      std::max(min_tasks, partial_sums_budget / static_cast<std::size_t>(std::max(k, 1)));
  return std::min(units, max_tasks);
}

// The most tasks a walk of at most `units` units can have, for a bar sized
// before the tables are pooled.
inline std::size_t tasks_bound_for(double units, int k) {
  return tasks_for(static_cast<std::size_t>(std::min(units, max_half_entries)), k);
}

// The tasks of one walk and what its threads share: the next task to take,
// the tasks' sums and the flag that stops them.
struct task_run {
  task_run(std::size_t walk_units, int thresholds)
      : units(walk_units),
        tasks(tasks_for(walk_units, thresholds)),
        k(thresholds),
        partial(tasks * static_cast<std::size_t>(thresholds), 0.0L) {}
  task_run(const task_run&) = delete;
  task_run& operator=(const task_run&) = delete;

  const std::size_t units;
  const std::size_t tasks;
  const int k;
  std::vector<long double> partial;  // tasks x k, task-major
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};  // the bar counts tasks
};

// A worker's loop over tasks (run by run_worker(), which keeps its failures
// for the R thread). work(u0, u1, acc) adds the sums of units [u0, u1) to
// acc[0 .. k).
template <typename Work>
void take_tasks(task_run& run, const Work& work) {
  std::vector<compensated_sum> acc(static_cast<std::size_t>(run.k));
  for (;;) {
    if (run.stop.load()) break;
    const std::size_t task = run.next.fetch_add(1);
    if (task >= run.tasks) break;
    std::fill(acc.begin(), acc.end(), compensated_sum());
    // The units of a task are consecutive and of fixed extent.
    work(task * run.units / run.tasks, (task + 1) * run.units / run.tasks, acc.data());
    long double* out = run.partial.data() + task * static_cast<std::size_t>(run.k);
    for (int m = 0; m < run.k; ++m) out[m] = acc[static_cast<std::size_t>(m)].value();
    run.sync.report(1);
  }
}

// The tasks on at most `threads` workers while the R thread moves the bar
// and answers interrupts; false after an interrupt.
template <typename Work>
bool run_tasks(task_run& run, int threads, const Work& work, ProgressGuard& guard) {
  const int workers = static_cast<int>(
      std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(threads), run.tasks)));
  return tavrolin::run_workers(
      run.sync, workers, [&run, &work](int) { take_tasks(run, work); }, guard, poll_interval);
}

// The sums of the tasks into out[0 .. k), added in task order.
inline void add_tasks(const task_run& run, double* out) {
  for (int m = 0; m < run.k; ++m) {
    compensated_sum s;
    for (std::size_t task = 0; task < run.tasks; ++task)
      s.add(run.partial[task * static_cast<std::size_t>(run.k) + m]);
    out[m] = static_cast<double>(s.value());
  }
}

}  // namespace tails
}  // namespace tavrolin

#endif
