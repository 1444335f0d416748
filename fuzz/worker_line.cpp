// One line of the worker's input, read and answered as the worker does, in a
// fresh session; a request's time limit is held to 50 ms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "worker/worker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  std::string line(reinterpret_cast<const char*>(data), size);
  // The worker would take a line end inside as two lines.
  if (const size_t nl = line.find('\n'); nl != std::string::npos && nl + 1 != line.size()) return -1;
  InterruptRegistry registry;
  std::optional<WorkerMessage> m = worker_message(std::move(line), registry);
  if (!m) return 0;
  if (m->request && m->request->is_object()) {
    constexpr uint64_t cap_ms = 50;
    const json::Value* t = m->request->find("timeout_ms");
    const std::optional<uint64_t> ms = t ? json::number_as_u64(*t) : std::nullopt;
    // An unreadable limit stays, for the refusal.
    if (!t || (ms && *ms > cap_ms)) m->request->set("timeout_ms", json::Value::unsigned_integer(cap_ms));
  }
  std::unique_ptr<Session> session = session_new();
  (void)worker_answer_line(*session, *m, registry);
  return 0;
}
