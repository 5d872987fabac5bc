#include "runner/result_cut.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/utf8.h"
#include "socketio/json_text.h"

namespace hx::runner {

namespace {

constexpr std::array<const char*, 2> kCuttable = {"stdout", "stderr"};
// Room for the note's count to grow by a few digits between two attempts.
constexpr std::size_t kNoteSlack = 64;

// True when every text and key in `value` is valid UTF-8: nlohmann's writer refuses any other.
bool texts_valid(const nlohmann::json& value) {
  if (value.is_string()) return hx::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) return std::ranges::all_of(value, texts_valid);
  if (!value.is_object()) return true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!hx::is_valid_utf8(it.key()) || !texts_valid(it.value())) return false;
  }
  return true;
}

// nlohmann's compact text, by the client's writer: a result holds megabytes of output, which
// nlohmann writes at some 40 instructions a byte.
std::string compact(const nlohmann::json& value) {
  if (!texts_valid(value)) return "{}";
  std::string text;
  hx::sio::append_json(text, value);
  return text;
}

// One text being cut: the part kept is `whole` from `from` on.
struct Cut {
  const char* key = nullptr;
  const std::string* whole = nullptr;
  std::size_t from = 0;
  std::size_t kept() const { return whole->size() - from; }
};

// Moves `from` forward by at least `bytes`, onto the start of a UTF-8 sequence.
void drop(Cut& cut, std::size_t bytes) {
  cut.from = std::min(cut.whole->size(), cut.from + bytes);
  while (cut.from < cut.whole->size() &&
         (static_cast<unsigned char>((*cut.whole)[cut.from]) & 0xC0) == 0x80) {
    ++cut.from;
  }
}

}  // namespace

std::string result_text_within(const nlohmann::json& result, std::size_t max_bytes) {
  std::string text = compact(result);
  if (text.size() <= max_bytes || !result.is_object()) return text;
  std::array<Cut, kCuttable.size()> cuts;
  for (std::size_t i = 0; i < kCuttable.size(); ++i) {
    auto it = result.find(kCuttable[i]);
    if (it != result.end() && it->is_string())
      cuts[i] = Cut{kCuttable[i], &it->get_ref<const std::string&>()};
  }
  nlohmann::json shortened = nlohmann::json::object();
  for (auto it = result.begin(); it != result.end(); ++it) {
    if (it.key() != kCuttable[0] && it.key() != kCuttable[1]) shortened[it.key()] = it.value();
  }
  // A JSON text never holds fewer bytes than the text it writes, so leaving out `excess`
  // bytes shortens it by at least that much; a second pass only finishes a cut that moved
  // on to the other text.
  while (text.size() > max_bytes) {
    const std::size_t excess = text.size() - max_bytes + kNoteSlack;
    Cut* longest = nullptr;
    for (auto& cut : cuts) {
      if (cut.whole && cut.kept() > 0 && (!longest || cut.kept() > longest->kept())) longest = &cut;
    }
    if (!longest) break;
    drop(*longest, excess);
    for (const auto& cut : cuts) {
      if (!cut.whole) continue;
      std::string_view kept = std::string_view(*cut.whole).substr(cut.from);
      shortened[cut.key] = cut.from == 0
                               ? std::string(kept)
                               : fmt::format("[{} bytes of earlier output left out]\n{}", cut.from, kept);
    }
    text = compact(shortened);
  }
  return text;
}

}  // namespace hx::runner
