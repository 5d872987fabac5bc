/*
 * Finds an embedded file by binary search over the table, so the generated table must stay sorted
 * by key or lookups miss.
 */
#include "config/embedded_files.h"

#include <algorithm>

namespace hx::config {

const EmbeddedFile* find_embedded_file(std::string_view key) {
  const auto files = embedded_files();
  const auto it = std::ranges::lower_bound(files, key, {}, &EmbeddedFile::key);
  return it != files.end() && it->key == key ? &*it : nullptr;
}

}  // namespace hx::config
