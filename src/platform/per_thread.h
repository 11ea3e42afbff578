#pragma once
// One object of a type per thread, made on the thread's first use and
// deleted when the thread ends: scratch rows and caches of the kernels.

#include <memory>

namespace zelvani::platform {

// Deletes objects at the end of the thread that attached them. The object
// reaches the deleter as an argument, not through thread-local storage: with
// MinGW's emulated thread-local storage, that storage is already freed when
// the destructors of C++ thread_local objects run, so an object that owns
// memory cannot live in it.
class ThreadExitDeleter {
 public:
  // Throws std::system_error when the system has no thread key left.
  explicit ThreadExitDeleter(void (*destroy)(void*));
  ThreadExitDeleter(const ThreadExitDeleter&) = delete;
  ThreadExitDeleter& operator=(const ThreadExitDeleter&) = delete;

  // Deletes `object` when the calling thread ends; one object per thread.
  void attach(void* object) const;

 private:
  unsigned long long key_;
};

// This thread's T, default-initialised (`new T`) on its first use.
template <class T>
T& perThread() {
  // A plain pointer: nothing in thread-local storage needs destroying.
  thread_local T* object = nullptr;
  if (object == nullptr) [[unlikely]] {
    static const ThreadExitDeleter deleter([](void* p) { delete static_cast<T*>(p); });
    std::unique_ptr<T> made(new T);
    deleter.attach(made.get());
    object = made.release();
  }
  return *object;
}

}  // namespace zelvani::platform
