// Worker threads of one native call and the R thread's wait for them. The
// workers never touch R: the R thread waits, moves the progress bar by the
// work they report done and polls for a user interrupt, which stops them at
// their next unit of work. However the R thread leaves (a result, an
// interrupt, an error), the workers are stopped and joined first.
#ifndef TAVROLIN_WORKER_THREADS_H
#define TAVROLIN_WORKER_THREADS_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavrolin {

// How often the R thread polls for an interrupt and moves the bar: often
// enough that an interrupt is seen at once, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kPollInterval(50);

// What the workers and the R thread share besides the work itself.
struct WorkerSync {
  // The flag the work itself polls (and may set), shared with it rather than
  // copied: a failure, an interrupt or the R thread's leaving sets it.
  explicit WorkerSync(std::atomic<bool>& stop_flag) : stop(stop_flag) {}
  WorkerSync(const WorkerSync&) = delete;
  WorkerSync& operator=(const WorkerSync&) = delete;

  std::atomic<bool>& stop;
  std::atomic<std::uint64_t> done{0};  // units of work finished, for the bar
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;             // guarded by mutex
  std::exception_ptr failure;  // guarded by mutex; the first worker failure

  // Counts `units` more as done and wakes the R thread to show them.
  void report(std::uint64_t units) {
    done.fetch_add(units);
    changed.notify_one();
  }
};

// A worker's body, run so that nothing escapes the thread: a failure is kept
// for the R thread and stops the other workers.
template <class Body>
void run_worker(WorkerSync& sync, Body& body) noexcept {
  try {
    body();
  } catch (...) {
    std::lock_guard<std::mutex> lock(sync.mutex);
    if (!sync.failure) sync.failure = std::current_exception();
    sync.stop.store(true);
  }
  {
    std::lock_guard<std::mutex> lock(sync.mutex);
    --sync.running;
  }
  sync.changed.notify_one();
}

// The threads of one call, stopped and joined when it goes out of scope.
class WorkerThreads {
 public:
  explicit WorkerThreads(WorkerSync& sync) : sync_(sync) {}
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() {
    sync_.stop.store(true);
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  // Starts a thread running `body` (a callable object, copied into the
  // thread), counted as running before it starts so that the wait cannot
  // end before it.
  template <class Body>
  void start(Body body) {
    {
      std::lock_guard<std::mutex> lock(sync_.mutex);
      ++sync_.running;
    }
    try {
      WorkerSync& sync = sync_;
      threads_.emplace_back([&sync, body]() mutable { run_worker(sync, body); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(sync_.mutex);
      --sync_.running;
      throw;
    }
  }

 private:
  WorkerSync& sync_;
  std::vector<std::thread> threads_;
};

// Waits on the R thread until every worker has finished, adding to the bar
// (any object with add(units) and aborted()) what the workers report done,
// and stopping them at a user interrupt. Returns false after an interrupt.
template <class Bar>
bool wait_polled(WorkerSync& sync, Bar& bar,
                 std::chrono::milliseconds poll_interval = kPollInterval) {
  std::uint64_t reported = 0;
  bool interrupted = false;
  std::unique_lock<std::mutex> lock(sync.mutex);
  while (sync.running > 0) {
    sync.changed.wait_for(lock, poll_interval);
    lock.unlock();
    const std::uint64_t done = sync.done.load();
    if (!interrupted && done > reported) {
      bar.add(static_cast<unsigned long>(done - reported));
      reported = done;
    }
    if (!interrupted && bar.aborted()) {
      interrupted = true;
      sync.stop.store(true);
    }
    lock.lock();
  }
  return !interrupted;
}

// Runs body(k) for k = 0, ..., nthreads - 1, each on a worker thread, and
// waits for them on the R thread as wait_polled() does. Returns false after
// a user interrupt; otherwise rethrows the first failure of a worker.
template <class Body, class Bar>
bool run_workers(WorkerSync& sync, int nthreads, Body body, Bar& bar,
                 std::chrono::milliseconds poll_interval = kPollInterval) {
  bool complete;
  {
    WorkerThreads workers(sync);
    for (int k = 0; k < nthreads; ++k) workers.start([body, k]() mutable { body(k); });
    complete = wait_polled(sync, bar, poll_interval);
  }
  if (complete && sync.failure) std::rethrow_exception(sync.failure);
  return complete;
}

// Runs task(i) for i = 0, ..., tasks - 1 on up to `nthreads` threads, the
// calling thread among them, and rethrows the first failure once all have
// finished. For set-up work of milliseconds only: nothing polls for an
// interrupt or moves a bar. Threads that cannot be started leave their
// tasks to the others.
template <class Task>
void run_short_tasks(int nthreads, std::size_t tasks, Task task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::exception_ptr failure;
  auto body = [&]() noexcept {
    try {
      for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < tasks;) task(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      failed.store(true);
    }
  };
  std::vector<std::thread> threads;
  // Threads besides this one, no more than there are tasks for.
  const std::size_t extra =
      tasks ? std::min<std::size_t>(nthreads > 1 ? nthreads - 1 : 0, tasks - 1) : 0;
  try {
    threads.reserve(extra);
    for (std::size_t k = 0; k < extra; ++k) threads.emplace_back(body);
  } catch (...) {
  }
  body();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavrolin

#endif
