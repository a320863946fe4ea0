#pragma once
// The asynchronous run time of the command tasks: a small pool of worker threads that grows when
// every worker is busy (a task may block on a file dialog), up to a bound, and queues beyond it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = 16);
  ~TaskPool();  // runs what is queued, then joins the workers
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; it runs on a worker thread, never on the caller's. The task is not waited for.
  // Gives false (and drops the task) once the pool is shutting down.
  bool spawn(std::function<void()> task);

  // Waits until every queued and running task has finished.
  void wait_idle();

  std::size_t threads() const;

 private:
  void worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t max_threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

// The process-wide pool of the command tasks, created on first use.
TaskPool& command_pool();

}  // namespace vorn
