#pragma once
// Native objects a page holds by resource id (open files, images, menus): created by a
// module's command, used by later commands, dropped by "plugin:resources|close". Any thread.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace hx::fw::detail {

class Resources {
 public:
  template <class T>
  long long add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    const long long rid = next_++;
    objects_.emplace(rid, Held{std::type_index(typeid(T)), std::move(object)});
    return rid;
  }

  // The object, or null when the id is unknown or names an object of another kind.
  template <class T>
  std::shared_ptr<T> get(long long rid) const {
    return std::static_pointer_cast<T>(get_any(rid, std::type_index(typeid(T))));
  }

  // The same for a type known at run time (a command's declared argument).
  std::shared_ptr<void> get_any(long long rid, std::type_index type) const {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(rid);
    if (it == objects_.end() || it->second.type != type) return nullptr;
    return it->second.object;
  }

  // False when the id is unknown. The object lives on while a running command holds it.
  bool close(long long rid) {
    std::lock_guard lock(mutex_);
    return objects_.erase(rid) > 0;
  }

 private:
  struct Held {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  mutable std::mutex mutex_;
  long long next_ = 1;
  std::unordered_map<long long, Held> objects_;
};

}  // namespace hx::fw::detail
