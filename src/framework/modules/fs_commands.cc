// The file-system module: every path goes through the fs global scope, which the build
// grants as the Downloads folder and everything below it, checked on the real path by
// hx::platform::ScopedDir. Work runs on the blocking pool, never on the GTK loop.
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>

#include "framework/modules/args.h"
#include "framework/modules/fs_scope.h"
#include "framework/modules/fs_watch.h"
#include "framework/modules/modules.h"
#include "platform/open_file.h"
#include "platform/scoped_dir.h"

namespace hx::fw::detail {
namespace {

using hx::platform::ScopedDir;
using nlohmann::json;

// An open file a page holds by resource id.
struct HeldFile {
  explicit HeldFile(hx::platform::OpenFile opened) : file(std::move(opened)) {}
  std::mutex mutex;
  hx::platform::OpenFile file;
};

// The lines of a text file, handed out one a call.
struct TextLines {
  std::mutex mutex;
  std::string text;
  std::size_t next = 0;
};

json info_json(const hx::platform::FileInfo& info) {
  return {{"isFile", info.is_file},       {"isDirectory", info.is_directory},
          {"isSymlink", info.is_symlink}, {"size", info.size},
          {"mtime", info.mtime_ms},       {"atime", info.atime_ms},
          {"ctime", info.ctime_ms},       {"mode", info.mode},
          {"readonly", info.readonly}};
}

bool flag(const json& options, const char* name, bool fallback) {
  const auto it = options.find(name);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

json options_of(const Call& call) {
  const auto it = call.args.find("options");
  return it != call.args.end() && it->is_object() ? *it : json::object();
}

template <class T>
void settle(const Reply& reply, hx::Result<T> result, auto to_json) {
  if (result) {
    reply.resolve(to_json(*result));
  } else {
    reply.reject(result.error());
  }
}

void settle_void(const Reply& reply, hx::Result<void> result) {
  if (result) {
    reply.resolve(nullptr);
  } else {
    reply.reject(result.error());
  }
}

// Runs `work` with the scoped folder on the blocking pool.
void with_scope(Core& core, const Reply& reply, std::function<void(Core&, const ScopedDir&)> work) {
  core.handle().spawn_blocking([core = core.shared_from_this(), reply, work = std::move(work)] {
    auto scope = open_fs_scope(core->access.global_scope("fs"));
    if (!scope) {
      reply.reject(scope.error());
      return;
    }
    work(*core, *scope);
  });
}

// Commands on a path the page names.
bool path_command(Core& core, std::string_view command, const Call& call, const Reply& reply) {
  static const std::set<std::string_view> kPathCommands = {
      "read_file", "read_text_file", "read_text_file_lines", "write_file", "write_text_file",
      "exists",    "stat",           "lstat",                "read_dir",   "mkdir",
      "remove",    "truncate",       "create",               "open"};
  if (!kPathCommands.contains(command)) return false;
  auto path = text_arg(call, "path", reply);
  if (!path) return true;
  const json options = options_of(call);
  const std::string name(command);

  if (name == "write_file" || name == "write_text_file") {
    auto data = name == "write_file" ? bytes_arg(call, "data", reply) : string_arg(call, "data", reply);
    if (!data) return true;
    const bool append = flag(options, "append", false);
    const bool create = flag(options, "create", true);
    const bool create_new = flag(options, "createNew", false);
    with_scope(core, reply, [=, data = std::move(*data), path = *path](Core&, const ScopedDir& scope) {
      settle_void(reply, scope.write_file(path, data, append, create, create_new));
    });
    return true;
  }
  if (name == "truncate") {
    const auto len = call.args.value("len", json(0));
    if (!len.is_number_unsigned() && !(len.is_number_integer() && len.get<long long>() >= 0)) {
      reply.reject(invalid_args(call, "len"));
      return true;
    }
    const auto length = len.get<std::uint64_t>();
    with_scope(core, reply, [=, path = *path](Core&, const ScopedDir& scope) {
      settle_void(reply, scope.truncate(path, length));
    });
    return true;
  }
  with_scope(core, reply, [=, path = *path](Core& core, const ScopedDir& scope) {
    if (name == "read_file") {
      settle(reply, scope.read_file(path), [](const std::string& data) { return bytes_json(data); });
    } else if (name == "read_text_file") {
      settle(reply, scope.read_file(path), [](const std::string& data) { return json(data); });
    } else if (name == "read_text_file_lines") {
      settle(reply, scope.read_file(path), [&](std::string& data) {
        auto lines = std::make_shared<TextLines>();
        lines->text = std::move(data);
        return json(core.resources.add(std::move(lines)));
      });
    } else if (name == "exists") {
      settle(reply, scope.exists(path), [](bool found) { return json(found); });
    } else if (name == "stat" || name == "lstat") {
      settle(reply, scope.stat(path, name == "stat"), info_json);
    } else if (name == "read_dir") {
      settle(reply, scope.read_dir(path), [](const std::vector<hx::platform::DirEntry>& entries) {
        json out = json::array();
        for (const auto& e : entries) {
          out.push_back({{"name", e.name}, {"isFile", e.is_file}, {"isDirectory", e.is_directory},
                         {"isSymlink", e.is_symlink}});
        }
        return out;
      });
    } else if (name == "mkdir") {
      settle_void(reply, scope.mkdir(path, flag(options, "recursive", false)));
    } else if (name == "remove") {
      settle_void(reply, scope.remove(path, flag(options, "recursive", false)));
    } else {
      hx::platform::OpenOptions open;
      if (name == "create") {
        open = {true, true, false, true, true, false};
      } else {
        open.read = flag(options, "read", true);
        open.write = flag(options, "write", false);
        open.append = flag(options, "append", false);
        open.truncate = flag(options, "truncate", false);
        open.create = flag(options, "create", false);
        open.create_new = flag(options, "createNew", false);
      }
      settle(reply, scope.open_file(path, open), [&](hx::platform::Fd& fd) {
        auto held = std::make_shared<HeldFile>(hx::platform::OpenFile(std::move(fd)));
        return json(core.resources.add(std::move(held)));
      });
    }
  });
  return true;
}

// Commands on an open file's resource id; short, so answered at once.
bool handle_command(Core& core, std::string_view command, const Call& call, const Reply& reply) {
  if (command == "read_text_file_lines_next") {
    auto lines = held_arg<TextLines>(core, call, reply, "no open resource");
    if (!lines) return true;
    std::lock_guard lock(lines->mutex);
    if (lines->next >= lines->text.size()) {
      reply.resolve(nullptr);
      return true;
    }
    auto end = lines->text.find('\n', lines->next);
    if (end == std::string::npos) end = lines->text.size();
    std::string line = lines->text.substr(lines->next, end - lines->next);
    if (line.ends_with('\r')) line.pop_back();
    lines->next = end + 1;
    reply.resolve(line);
    return true;
  }
  static const std::set<std::string_view> kHandleCommands = {"read", "write", "seek", "fstat",
                                                             "ftruncate"};
  if (!kHandleCommands.contains(command)) return false;
  auto held = held_arg<HeldFile>(core, call, reply, "no open resource");
  if (!held) return true;
  std::lock_guard lock(held->mutex);
  auto& file = held->file;
  if (command == "read") {
    auto len = int_arg(call, "len", reply);
    if (!len) return true;
    if (*len < 0 || *len > (64 << 20)) {
      reply.reject(invalid_args(call, "len"));
      return true;
    }
    settle(reply, file.read(static_cast<std::size_t>(*len)), [](const std::string& data) { return bytes_json(data); });
  } else if (command == "write") {
    auto data = bytes_arg(call, "data", reply);
    if (!data) return true;
    settle(reply, file.write(*data), [](std::size_t n) { return json(n); });
  } else if (command == "seek") {
    auto offset = int_arg(call, "offset", reply);
    if (!offset) return true;
    auto whence = int_arg(call, "whence", reply);
    if (!whence) return true;
    if (*whence < 0 || *whence > 2) {
      reply.reject(invalid_args(call, "whence"));
      return true;
    }
    using hx::platform::SeekFrom;
    const auto from = *whence == 0 ? SeekFrom::start : (*whence == 1 ? SeekFrom::current : SeekFrom::end);
    settle(reply, file.seek(*offset, from), [](std::int64_t at) { return json(at); });
  } else if (command == "fstat") {
    settle(reply, file.stat(), info_json);
  } else {
    const auto len = call.args.value("len", json(0));
    if (!len.is_number_integer() || len.get<long long>() < 0) {
      reply.reject(invalid_args(call, "len"));
      return true;
    }
    settle_void(reply, file.truncate(len.get<std::uint64_t>()));
  }
  return true;
}

}  // namespace

bool handle_fs(Core& core, WindowEntry& entry, std::string_view command, const Call& call,
               const Reply& reply) {
  if (command == "rename" || command == "copy_file") {
    const bool rename = command == "rename";
    auto from = text_arg(call, rename ? "oldPath" : "fromPath", reply);
    if (!from) return true;
    auto to = text_arg(call, rename ? "newPath" : "toPath", reply);
    if (!to) return true;
    with_scope(core, reply, [=, from = *from, to = *to](Core&, const ScopedDir& scope) {
      settle_void(reply, rename ? scope.rename(from, to) : scope.copy_file(from, to));
    });
    return true;
  }
  return handle_fs_watch(core, entry, command, call, reply) || path_command(core, command, call, reply) || handle_command(core, command, call, reply);
}

}  // namespace hx::fw::detail
