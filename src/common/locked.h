#pragma once
// A value behind a mutex with a "poisoned" flag beside it: a task that fails (throws) while it
// holds the lock leaves the flag raised, and later holders see it. Nothing here throws.
#include <exception>
#include <memory>
#include <mutex>

namespace vorn {

template <class T>
struct PoisonCell {
  std::mutex mu;
  bool poisoned = false;
  T value{};
};

// The held lock of a cell (any type with members `mu`, `poisoned` and `value`, such as
// PoisonCell). Moving it moves the lock; destroying it releases the lock and, when an exception
// is on its way out of the holder, marks the cell poisoned.
template <class Cell>
class Locked {
 public:
  using T = decltype(Cell::value);
  explicit Locked(Cell& cell) : cell_(&cell), lock_(cell.mu), exceptions_(std::uncaught_exceptions()) {}
  // The lock of a shared cell that its other holders may let go meanwhile: the guard keeps the
  // cell until it has released the lock.
  explicit Locked(std::shared_ptr<Cell> cell) : Locked(*cell) { keep_ = std::move(cell); }
  Locked(Locked&&) noexcept = default;
  Locked& operator=(Locked&&) = delete;
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() { release(); }

  // True when a task failed while holding this lock at some earlier time.
  bool poisoned() const { return cell_->poisoned; }
  // Marks the lock poisoned: the holder failed inside.
  void mark_poisoned() { cell_->poisoned = true; }

  T& operator*() { return cell_->value; }
  T* operator->() { return &cell_->value; }
  const T& operator*() const { return cell_->value; }
  const T* operator->() const { return &cell_->value; }

  // Releases the lock early; the guard must not be used afterwards.
  void unlock() { release(); }

 private:
  void release() {
    if (!lock_.owns_lock()) return;
    if (std::uncaught_exceptions() > exceptions_) cell_->poisoned = true;
    lock_.unlock();
  }

  Cell* cell_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
  std::shared_ptr<Cell> keep_;  // a shared cell, let go after the lock (the destructor's body)
};

template <class T>
using LockedCell = Locked<PoisonCell<T>>;

}  // namespace vorn
