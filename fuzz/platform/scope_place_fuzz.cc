// Where the folder scope places a path, against a plain reading of the same path over a model
// of the folder's tree: both agree on the folder and the name, or both refuse; whatever is
// placed lies inside the folder, and a path holding a NUL byte or climbing above the folder
// is refused as forbidden.
// Input: the first byte picks the path's start (the folder as given, its real path, the
// folder above it, or nothing) and whether the last name is followed; the rest is appended.
// Memory: a few copies of one input (-rss_limit_mb=256).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_folder.h"
#include "platform/scoped_dir.h"

namespace {

namespace fs = std::filesystem;
using hx::fuzz::check;

struct Node {
  enum class Kind { folder, file, link } kind;
  std::string target;  // of a link
};

struct World {
  fs::path top;                      // holds the scope's folder, a link to it and a folder outside it
  std::string real;                  // the scope's folder
  std::string given;                 // the link to it, as the scope was opened
  std::map<std::string, Node> tree;  // below the folder, by relative path ("" is the folder)
  std::optional<hx::platform::ScopedDir> scope;
};

World& world() {
  static World w = [] {
    World made;
    made.top = fs::canonical(hx::fuzz::scratch_folder("scope_place"));
    made.real = (made.top / "root").string();
    made.given = (made.top / "alias").string();
    fs::create_directories(made.top / "outside");
    std::ofstream(made.top / "outside" / "secret") << "s";
    fs::create_directory(made.real);
    fs::create_directory_symlink("root", made.given);
    using K = Node::Kind;
    made.tree = {
        {"a.txt", {K::file, ""}},
        {"sub", {K::folder, ""}},
        {"sub/deep", {K::folder, ""}},
        {"sub/deep/b.txt", {K::file, ""}},
        {"sub/back", {K::link, "../a.txt"}},
        {"in_link", {K::link, "sub/deep"}},
        {"up_link", {K::link, ".."}},
        {"dotdot_link", {K::link, "sub/.."}},
        {"abs_in", {K::link, made.real + "/a.txt"}},
        {"abs_given", {K::link, made.given + "/sub"}},
        {"abs_out", {K::link, (made.top / "outside").string()}},
        {"abs_prefix", {K::link, made.real + "x"}},
        {"loop", {K::link, "loop"}},
    };
    for (const auto& [relative, node] : made.tree) {
      const fs::path at = fs::path(made.real) / relative;
      if (node.kind == K::folder) fs::create_directories(at);
      if (node.kind == K::file) std::ofstream(at) << "x";
      if (node.kind == K::link) fs::create_symlink(node.target, at);
    }
    auto scope = hx::platform::ScopedDir::open(made.given);
    check(scope.has_value(), "the scope opens");
    made.scope.emplace(std::move(*scope));
    return made;
  }();
  return w;
}

// What a placement comes to: refused as forbidden, failed otherwise, or a folder (relative to
// the scope's, "" for itself) and a name in it.
struct Outcome {
  enum class Kind { forbidden, failed, placed } kind;
  std::string folder;
  std::string name;
  bool operator==(const Outcome&) const = default;
};

void push_names(std::deque<std::string>& names, std::string_view text, bool front) {
  std::vector<std::string> found;
  std::size_t start = 0;
  for (;;) {
    const auto slash = text.find('/', start);
    std::string name(
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (!name.empty() && name != ".") found.push_back(name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  names.insert(front ? names.begin() : names.end(), found.begin(), found.end());
}

// `text` below `root`: the rest after it, when `root` is followed by "/" or the end.
std::optional<std::string_view> below(std::string_view text, std::string_view root) {
  if (!text.starts_with(root)) return std::nullopt;
  text.remove_prefix(root.size());
  if (!text.empty() && text.front() != '/') return std::nullopt;
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

Outcome reference(const World& w, std::string_view path, bool follow_last) {
  const Outcome forbidden{Outcome::Kind::forbidden, "", ""};
  const Outcome failed{Outcome::Kind::failed, "", ""};
  if (path.find('\0') != std::string_view::npos) return forbidden;
  auto rest = below(path, w.given);
  if (!rest) rest = below(path, w.real);
  if (!rest) return forbidden;
  std::deque<std::string> names;
  push_names(names, *rest, false);
  std::vector<std::string> at;  // folders from the scope's down
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name == "..") {
      if (at.empty()) return forbidden;
      at.pop_back();
      continue;
    }
    const bool last = names.empty();
    if (last && !follow_last) return {Outcome::Kind::placed, joined(at), name};
    if (name.size() > 255) return failed;  // longer than any name the file system holds
    auto with = at;
    with.push_back(name);
    const auto node = w.tree.find(joined(with));
    if (node == w.tree.end()) return last ? Outcome{Outcome::Kind::placed, joined(at), name} : failed;
    if (node->second.kind == Node::Kind::link) {
      if (++links > 40) return failed;
      const std::string& target = node->second.target;
      if (target.starts_with('/')) {
        auto inside = below(target, w.real);
        if (!inside) inside = below(target, w.given);
        if (!inside) return forbidden;
        at.clear();
        push_names(names, *inside, true);
      } else {
        push_names(names, target, true);
      }
      continue;
    }
    if (last) return {Outcome::Kind::placed, joined(at), name};
    if (node->second.kind == Node::Kind::file) return failed;
    at = with;
  }
  return {Outcome::Kind::placed, joined(at), ""};
}

Outcome placed(const World& w, const std::string& path, bool follow_last) {
  const auto place = w.scope->place(path, follow_last);
  if (!place) {
    if (place.error() == "forbidden path: " + path) return {Outcome::Kind::forbidden, "", ""};
    check(place.error().starts_with(path + ": "), "a failure names the path", place.error());
    return {Outcome::Kind::failed, "", ""};
  }
  std::error_code ec;
  const fs::path held = fs::read_symlink("/proc/self/fd/" + std::to_string(place->parent.get()), ec);
  check(!ec, "the placed folder is held");
  const std::string held_text = held.string();
  const auto inside = below(held_text, w.real);
  check(inside.has_value(), "the placed folder lies inside the scope", held_text);
  const std::string& name = place->name;
  check(name != "." && name != ".." && name.find('/') == std::string::npos &&
            name.find('\0') == std::string::npos,
        "the placed name is one plain name", name);
  std::string folder(*inside);
  if (!folder.empty()) folder.erase(0, 1);
  return {Outcome::Kind::placed, folder, name};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const World& w = world();
  const std::string starts[] = {w.given, w.real, w.top.string(), ""};
  const std::string path =
      starts[data[0] & 3] + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool follow_last = (data[0] & 4) != 0;
  const Outcome got = placed(w, path, follow_last);
  const Outcome want = reference(w, path, follow_last);
  check(got == want, "the placement agrees with the plain reading",
        path + " -> " + std::to_string(static_cast<int>(got.kind)) + " " + got.folder + " | " + got.name +
            " (reference " + std::to_string(static_cast<int>(want.kind)) + " " + want.folder + " | " +
            want.name + ")");
  return 0;
}
