#include "startup/task_pool.h"

#include <exception>

namespace vorn {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

bool TaskPool::spawn(std::function<void()> task) {
  std::unique_lock<std::mutex> lk(mu_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && workers_.size() < max_threads_) {
    try {
      workers_.emplace_back([this] { worker(); });
    } catch (const std::exception&) {
      // No new thread: the queued task waits for a busy worker. With no worker at all it would
      // never run, so it runs here instead.
      if (workers_.empty()) {
        auto t = std::move(queue_.back());
        queue_.pop_back();
        lk.unlock();
        t();
        return true;
      }
    }
  }
  lk.unlock();
  cv_.notify_one();
  return true;
}

void TaskPool::worker() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lk.unlock();
    try {
      task();
    } catch (...) {
      // A task answers its own failures; nothing may end the worker.
    }
    task = nullptr;
    lk.lock();
    --running_;
    if (running_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

void TaskPool::wait_idle() {
  std::unique_lock<std::mutex> lk(mu_);
  idle_cv_.wait(lk, [this] { return running_ == 0 && queue_.empty(); });
}

std::size_t TaskPool::threads() const {
  std::lock_guard<std::mutex> lk(mu_);
  return workers_.size();
}

TaskPool& command_pool() {
  // Never destroyed: tasks may still run while static destructors do at process end.
  static TaskPool* pool = new TaskPool(16);
  return *pool;
}

}  // namespace vorn
