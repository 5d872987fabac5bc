/*
 * Runs one callable on a new pthread with a chosen stack size and a name the system shows, and
 * blocks the caller until it returns.
 */
#include "platform/sized_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace hx::platform {
namespace {

constexpr std::size_t kThreadNameMax = 15;

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  // Linux keeps at most 15 name bytes plus the NUL and rejects a longer name, so the name is cut
  // first.
  pthread_setname_np(pthread_self(), start->name.substr(0, kThreadNameMax).c_str());
  start->work();
  return nullptr;
}

}  // namespace

hx::Result<void> run_on_sized_thread(std::size_t stack_bytes, const std::string& name,
                                     std::function<void()> work) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return hx::fail(std::strerror(rc));
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> guard(&attr, &pthread_attr_destroy);
  if (const int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0)
    return hx::fail(std::strerror(rc));
  // Lives in this frame; the join below keeps it alive for as long as the thread uses it.
  ThreadStart start{name, std::move(work)};
  pthread_t thread;
  if (const int rc = pthread_create(&thread, &attr, &thread_main, &start); rc != 0) {
    return hx::fail(std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace hx::platform
