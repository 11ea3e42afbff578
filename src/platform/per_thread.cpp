#include "platform/per_thread.h"

#include <pthread.h>

#include <cstring>
#include <system_error>

namespace zelvani::platform {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long long));

namespace {

pthread_key_t keyOf(unsigned long long stored) {
  pthread_key_t key;
  std::memcpy(&key, &stored, sizeof key);
  return key;
}

}  // namespace

ThreadExitDeleter::ThreadExitDeleter(void (*destroy)(void*)) : key_(0) {
  pthread_key_t key;
  if (const int error = pthread_key_create(&key, destroy); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot create a thread key");
  }
  std::memcpy(&key_, &key, sizeof key);
}

void ThreadExitDeleter::attach(void* object) const {
  if (const int error = pthread_setspecific(keyOf(key_), object); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot attach a per-thread object");
  }
}

}  // namespace zelvani::platform
