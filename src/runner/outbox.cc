/*
 * Unacknowledged results live in a hash map by task id plus an ordered map from insertion sequence
 * to id; every insert, remove and drop updates both so they stay in step.
 */
#include "runner/outbox.h"

namespace hx::runner {

std::optional<std::string> Outbox::insert(const std::string& task_id, nlohmann::json result) {
  if (auto it = by_id_.find(task_id); it != by_id_.end()) {
    it->second.value = std::move(result);
    return std::nullopt;
  }
  const std::uint64_t seq = next_seq_++;
  by_id_.emplace(task_id, Entry{seq, std::move(result)});
  order_.emplace(seq, task_id);
  // With limit 2 holding a and b, inserting c drops a, the lowest sequence, and returns "a"; with
  // limit 0 the entry just stored is dropped at once.
  if (by_id_.size() <= limit_) return std::nullopt;
  auto oldest = order_.begin();
  std::string dropped = std::move(oldest->second);
  order_.erase(oldest);
  by_id_.erase(dropped);
  return dropped;
}

bool Outbox::remove(const std::string& task_id) {
  auto it = by_id_.find(task_id);
  if (it == by_id_.end()) return false;
  order_.erase(it->second.seq);
  by_id_.erase(it);
  return true;
}

void Outbox::clear() {
  by_id_.clear();
  order_.clear();
}

std::vector<std::pair<std::string, nlohmann::json>> Outbox::entries() const {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  out.reserve(order_.size());
  for (const auto& [seq, id] : order_) out.emplace_back(id, by_id_.at(id).value);
  return out;
}

}  // namespace hx::runner
