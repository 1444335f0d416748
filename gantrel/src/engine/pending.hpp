#pragma once
// A shell service's waiting requests: greatest priority first, arrival order among equals, and
// the rule that says which of them may run now.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace gantrel {

template <class T>
class PendingQueue {
 public:
  struct Entry {
    T request;
    double priority = 0;
    std::uint64_t sequence = 0;
    bool execute = false; // an execute_request, which waits for the running and the held one
  };

  void push(T request, double priority, bool execute) {
    Entry e{std::move(request), priority, next_sequence_++, execute};
    entries_.emplace(Key{priority, e.sequence}, std::move(e));
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // The first entry in queue order that may run: any request that is no execution; an execution
  // only when none runs and, while one is held, only with a strictly greater priority. The
  // entries passed over keep their places.
  std::optional<Entry> take_runnable(bool running, std::optional<double> held_priority) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& e = it->second;
      if (e.execute && (running || (held_priority && !(e.priority > *held_priority)))) continue;
      Entry out = std::move(it->second);
      entries_.erase(it);
      return out;
    }
    return std::nullopt;
  }

  // Every execution, in queue order; the other requests stay.
  std::vector<Entry> take_executions() {
    std::vector<Entry> out;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!it->second.execute) {
        ++it;
        continue;
      }
      out.push_back(std::move(it->second));
      it = entries_.erase(it);
    }
    return out;
  }

 private:
  struct Key {
    double priority;
    std::uint64_t sequence;
    bool operator<(const Key& o) const {
      if (priority != o.priority) return priority > o.priority;
      return sequence < o.sequence;
    }
  };
  std::map<Key, Entry> entries_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace gantrel
