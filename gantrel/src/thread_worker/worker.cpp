/*
 * Runs one detached thread that builds a state, serves queued requests in order and releases the
 * state on that same thread. Core's handles share an Owner, whose destruction sets handles_gone,
 * while the thread keeps Shared alive through Start. The thread reports its startup outcome before
 * it takes requests. It ends on a shutdown request, a throwing job, a failed init, or an empty
 * queue once the handles are gone.
 */
#include "gantrel/src/thread_worker/worker.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

namespace gantrel::worker_detail {

struct Request {
  StateJob job;               // empty for a shutdown
  UniqueFunction<void()> ack; // a shutdown's acknowledgement
};

struct Core::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Request> requests;
  bool handles_gone = false;
  bool ended = false;
};

// Held by the handles only; the thread holds Shared, so it outlives them.
struct Core::Owner {
  std::shared_ptr<Shared> shared;
  ~Owner() {
    {
      std::lock_guard lock(shared->mutex);
      shared->handles_gone = true;
    }
    shared->changed.notify_all();
  }
};

namespace {

struct Start {
  std::string name;
  std::shared_ptr<Core::Shared> shared;
  Init init;
  Release release;
  UniqueFunction<void(EngineResult<void>)> report;
};

// Later requests are refused, and those still queued go unrun: their callers learn it as they
// are released.
void end_thread(Core::Shared& s) {
  // Declared outside the lock so that the discarded requests, whose captures may run arbitrary
  // destructors, are destroyed after the mutex is released.
  std::deque<Request> discarded;
  {
    std::lock_guard lock(s.mutex);
    s.ended = true;
    discarded.swap(s.requests);
  }
}

void fault(const char* where) {
  std::fprintf(stderr, "internal fault: the interpreter worker ended in %s\n", where);
}

void* worker_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  Core::Shared& s = *start->shared;
  // Named from inside: a detached thread may be gone before its starter could name it.
  pthread_setname_np(pthread_self(), start->name.c_str());
  std::optional<EngineResult<void*>> made;
  try {
    made.emplace(start->init());
  } catch (...) {
    fault("its init step");
  }
  // Frees what init captured on this thread, before the starter hears any outcome.
  start->init = {};
  if (!made) {
    // Dropping the report tells the starter that the thread ended before it was ready.
    start->report = {};
    end_thread(s);
    return nullptr;
  }
  if (!*made) {
    start->report(std::unexpected(std::move(made->error())));
    start->report = {};
    end_thread(s);
    return nullptr;
  }
  void* state = **made;
  start->report(EngineResult<void>{});
  start->report = {};
  for (;;) {
    Request request;
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait(lock, [&] { return !s.requests.empty() || s.handles_gone; });
      // An empty queue here means the handles are gone. With two jobs still queued at that point,
      // both run first and the third pass breaks.
      if (s.requests.empty()) break;
      request = std::move(s.requests.front());
      s.requests.pop_front();
    }
    if (!request.job) {
      // The order matters: the state is released and the queue closed before ack runs, so whoever
      // receives the acknowledgement finds both done.
      start->release(std::exchange(state, nullptr));
      end_thread(s);
      request.ack();
      return nullptr;
    }
    try {
      request.job(state);
    } catch (...) {
      fault("a job");
      // After a throw no further job sees the state; it is still released below and the queued
      // requests are discarded.
      break;
    }
  }
  if (state) start->release(state);
  end_thread(s);
  return nullptr;
}

// Takes the request by reference and moves from it only on success, so a refused one is destroyed
// by the caller, after the lock is gone.
bool push(Core::Shared& s, Request& request) {
  {
    std::lock_guard lock(s.mutex);
    if (s.ended) return false;
    s.requests.push_back(std::move(request));
  }
  s.changed.notify_one();
  return true;
}

}  // namespace

EngineResult<Core> Core::spawn(std::string name, std::size_t stack_size, Init init, Release release,
                               UniqueFunction<void(EngineResult<void>)> report) {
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
  auto start = std::make_unique<Start>();
  // Linux limits a thread name to 16 bytes with its terminator, and pthread_setname_np rejects a
  // longer one instead of cutting it.
  if (name.size() > 15) name.resize(15);
  start->name = std::move(name);
  start->shared = owner->shared;
  start->init = std::move(init);
  start->release = release;
  start->report = std::move(report);
  pthread_t thread;
  int e = pthread_create(&thread, &attr, worker_main, start.get());
  pthread_attr_destroy(&attr);
  if (e) return std::unexpected(io_error(e));
  // The running thread now owns Start and may already have deleted it, so this only drops the
  // pointer. If creation failed, start still frees it.
  start.release();
  return Core(std::move(owner));
}

bool Core::submit(StateJob job) const {
  Request request;
  request.job = std::move(job);
  return push(*owner_->shared, request);
}

bool Core::submit_shutdown(UniqueFunction<void()> ack) const {
  Request request;
  request.ack = std::move(ack);
  return push(*owner_->shared, request);
}

}  // namespace gantrel::worker_detail
