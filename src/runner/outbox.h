#pragma once
// Results that the service has not acknowledged yet, kept in the order of first insertion so the
// oldest can be dropped on overflow and re-sending keeps the tasks' order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runner/constants.h"

namespace hx::runner {

class Outbox {
 public:
  explicit Outbox(std::size_t limit = OUTBOX_LIMIT) : limit_(limit) {}

  // Stores the result under its task id. A replacement keeps its place; beyond the limit the
  // oldest entry is dropped and its task id returned.
  std::optional<std::string> insert(const std::string& task_id, nlohmann::json result);
  bool remove(const std::string& task_id);
  void clear();

  // Every entry, oldest first.
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  std::size_t size() const { return by_id_.size(); }
  bool contains(const std::string& task_id) const { return by_id_.contains(task_id); }

  // Whose results these are: the service address and user of the connection that made them,
  // and a number that changes whenever they change (handlers carry it in their Link).
  std::optional<std::pair<std::string, std::string>> owner;
  std::uint64_t account = 0;

 private:
  struct Entry {
    std::uint64_t seq;
    nlohmann::json value;
  };
  std::size_t limit_;
  std::uint64_t next_seq_ = 0;
  std::unordered_map<std::string, Entry> by_id_;
  std::map<std::uint64_t, std::string> order_;
};

}  // namespace hx::runner
