#include "gantrel/src/thread_worker/worker.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace gantrel {

struct InterpreterWorker::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool stopping = false;
};

// Held by the handles only; the thread holds Shared, so it outlives the handles.
struct InterpreterWorker::Owner {
  std::shared_ptr<Shared> shared;
  ~Owner() {
    {
      std::lock_guard lock(shared->mutex);
      shared->stopping = true;
    }
    shared->changed.notify_all();
  }
};

namespace {

void* worker_main(void* arg) {
  std::unique_ptr<std::shared_ptr<InterpreterWorker::Shared>> held(static_cast<std::shared_ptr<InterpreterWorker::Shared>*>(arg));
  auto& s = **held;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait(lock, [&] { return !s.jobs.empty() || s.stopping; });
      if (s.jobs.empty()) break;
      job = std::move(s.jobs.front());
      s.jobs.pop_front();
    }
    job();
  }
  return nullptr;
}

}  // namespace

EngineResult<InterpreterWorker> InterpreterWorker::start(std::string name, std::size_t stack_size) {
  auto owner = std::make_shared<Owner>();
  owner->shared = std::make_shared<Shared>();
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return std::unexpected(io_error(e));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size) {
    if (int e = pthread_attr_setstacksize(&attr, stack_size)) {
      pthread_attr_destroy(&attr);
      return std::unexpected(io_error(e));
    }
  }
  auto* arg = new std::shared_ptr<Shared>(owner->shared);
  pthread_t thread;
  int e = pthread_create(&thread, &attr, worker_main, arg);
  pthread_attr_destroy(&attr);
  if (e) {
    delete arg;
    return std::unexpected(io_error(e));
  }
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(thread, name.c_str());
  return InterpreterWorker(std::move(owner));
}

bool InterpreterWorker::submit(Job job) const {
  auto& s = *owner_->shared;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return false;
    s.jobs.push_back(std::move(job));
  }
  s.changed.notify_one();
  return true;
}

void InterpreterWorker::shutdown() const {
  auto& s = *owner_->shared;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
}

}  // namespace gantrel
