/*
 * Turns request documents into files: document_file_name cuts each name down to a bare last
 * component so no entry can name a folder, and write_named_files decodes and writes each usable
 * entry while collecting the written names and the first write error.
 */
#include "runner/materialize.h"

#include <cctype>

#include <fmt/core.h>

#include "runner/fs_io.h"
#include "runner/strict_base64.h"

namespace hx::runner {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> document_file_name(std::string_view name) {
  // The drive prefix is removed only when the first character is a letter, so "C:x/y" becomes
  // "x/y" while "1:a" keeps its colon.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    name.remove_prefix(2);
  }
  // The last component, ignoring trailing separators and "." components after the first.
  std::string_view last;
  bool any = false;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && is_separator(name[i])) ++i;
    const std::size_t start = i;
    while (i < name.size() && !is_separator(name[i])) ++i;
    const std::string_view part = name.substr(start, i - start);
    if (part.empty()) continue;
    // A "." counts only as the first component, so "./" ends as "." and is refused, while "a/."
    // gives "a".
    if (part == "." && any) continue;
    last = part;
    any = true;
  }
  if (!any || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

NamedFiles write_named_files(const std::filesystem::path& folder, const nlohmann::json& files) {
  NamedFiles out;
  if (!files.is_array()) return out;
  for (const auto& entry : files) {
    if (!entry.is_object()) continue;
    const auto name_it = entry.find("name");
    const auto b64_it = entry.find("b64");
    if (name_it == entry.end() || !name_it->is_string() || b64_it == entry.end() || !b64_it->is_string()) {
      continue;
    }
    const auto& name = name_it->get_ref<const std::string&>();
    const auto& b64 = b64_it->get_ref<const std::string&>();
    if (name.empty() || b64.empty()) continue;
    auto file_name = document_file_name(name);
    if (!file_name) continue;
    auto bytes = decode_base64_strict(b64);
    if (!bytes) continue;
    if (auto ok = write_whole_file(folder / *file_name, *bytes); !ok) {
      // Only the first failure is recorded; later entries are still tried and may be written.
      if (out.failure.empty()) out.failure = fmt::format("could not write {}: {}", *file_name, ok.error());
      continue;
    }
    out.written.push_back(std::move(*file_name));
  }
  return out;
}

}  // namespace hx::runner
