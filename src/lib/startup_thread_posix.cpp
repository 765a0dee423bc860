#include <pthread.h>

#include <cstring>

#include "lib/startup_thread.hpp"

namespace vantrope {

namespace {

void* call_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::optional<std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                    const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0)
    return std::strerror(error);
  pthread_t thread;
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  if (error == 0) {
    error =
        pthread_create(&thread, &attributes, call_work, const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return std::strerror(error);
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace vantrope
