// The file-system module: every path goes through the fs global scope, which the build
// grants as the Downloads folder and everything below it, checked on the real path by
// hx::platform::ScopedDir. Work on paths runs on the blocking pool, never on the GTK loop.
#include <fmt/format.h>
#include <mutex>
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
  // Held for the whole of each on_file body, so calls on the same resource never interleave their
  // reads, writes and seeks on the file's offset.
  std::mutex mutex;
  hx::platform::OpenFile file;
};

// The lines of a text file, handed out one a call.
struct TextLines {
  std::mutex mutex;
  std::string text;
  // Offset in text of the next line to hand out; once it reaches text.size(), every further call
  // answers null.
  std::size_t next = 0;
};

constexpr const char* kNoOpenResource = "no open resource";

// The times are passed on as the millisecond values FileInfo carries.
json info_json(const hx::platform::FileInfo& info) {
  return {{"isFile", info.is_file},       {"isDirectory", info.is_directory},
          {"isSymlink", info.is_symlink}, {"size", info.size},
          {"mtime", info.mtime_ms},       {"atime", info.atime_ms},
          {"ctime", info.ctime_ms},       {"mode", info.mode},
          {"readonly", info.readonly}};
}

// A missing or non-boolean option falls back, so {"append": "yes"} reads as the fallback.
bool flag(const json& options, const char* name, bool fallback) {
  const auto it = options.find(name);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The call's options; anything but an object counts as none given.
json options_of(const CallContext& call) {
  const json& options = call.args.value("options");
  return options.is_object() ? options : json::object();
}

// The value as the page receives it, or the error.
template <class T, class ToJson>
Answer answer(hx::Result<T> result, ToJson to_json) {
  // The error text reaches the page unchanged.
  if (!result) return hx::fail(result.error());
  return to_json(*result);
}

// Operations with no value answer null once they succeed.
Answer answer(hx::Result<void> result) {
  if (!result) return hx::fail(result.error());
  return nullptr;
}

using ScopeWork = std::function<Answer(Core&, const ScopedDir&)>;

// Runs `work` with the scoped folder on the blocking pool and answers with what it gives.
void in_scope(const CallContext& call, Settle settle, ScopeWork work) {
  // The task owns a shared_ptr to the Core and the moved Settle, so the Core stays alive until the
  // task has run, and the call is settled from the pool thread.
  core_of(call).handle().spawn_blocking(
      [core = core_of(call).shared_from_this(), settle = std::move(settle), work = std::move(work)] {
        // The scope is opened anew for each call rather than cached; when it cannot be opened,
        // work never runs and the scope's error is the answer.
        auto scope = open_fs_scope(core->access.global_scope("fs"));
        settle(scope ? work(*core, *scope) : hx::fail(scope.error()));
      });
}

// A row on the path the page names ("path", then `more`), answered from the scoped folder.
CommandSpec on_path(std::string name, std::vector<ArgSpec> more,
                    std::function<Answer(const CallContext&, Core&, const ScopedDir&)> work) {
  // path always comes first, followed by `more` in the order given.
  std::vector<ArgSpec> args{{"path", ArgKind::NonEmptyText}};
  args.insert(args.end(), more.begin(), more.end());
  return {.name = std::move(name),
          .args = std::move(args),
          .mode = Mode::Later,
          .later = [work = std::move(work)](const CallContext& call, Settle settle) {
            // The CallContext is captured by copy, so the pool task reads its own copy of the
            // arguments.
            in_scope(call, std::move(settle),
                     [call, work](Core& core, const ScopedDir& scope) { return work(call, core, scope); });
          }};
}

// Defaults to an empty object, so a row given no options reads every option's fallback.
const ArgSpec kOptions{"options", ArgKind::Any, json::object()};

// Where write_file and write_text_file put their data, which both have read by then.
Answer write_data(const CallContext& call, const ScopedDir& scope) {
  // write_file declared data as Bytes and write_text_file as Text; both read it here with text()
  // and pass the same three flags.
  const json options = options_of(call);
  return answer(scope.write_file(call.args.text("path"), call.args.text("data"),
                                 flag(options, "append", false), flag(options, "create", true),
                                 flag(options, "createNew", false)));
}

Answer open_with(const CallContext& call, Core& core, const ScopedDir& scope,
                 const hx::platform::OpenOptions& open) {
  // On success the descriptor is moved into a HeldFile and registered, and the page gets its
  // resource id, which the on_file rows take as rid.
  return answer(scope.open_file(call.args.text("path"), open), [&](hx::platform::Fd& fd) {
    return json(core.resources.add(std::make_shared<HeldFile>(hx::platform::OpenFile(std::move(fd)))));
  });
}

std::vector<CommandSpec> path_rows() {
  // Shared by read_file and read_text_file: the read is the same, and only the conversion differs,
  // an array of numbers for one and a string for the other.
  const auto read_as = [](std::string name, json (*to_json)(std::string&)) {
    return on_path(std::move(name), {}, [to_json](const CallContext& call, Core&, const ScopedDir& scope) {
      return answer(scope.read_file(call.args.text("path")), to_json);
    });
  };
  return {
      read_as("read_file", [](std::string& data) { return bytes_json(data); }),
      read_as("read_text_file", [](std::string& data) { return json(std::move(data)); }),
      on_path("read_text_file_lines", {},
              [](const CallContext& call, Core& core, const ScopedDir& scope) {
                return answer(scope.read_file(call.args.text("path")), [&](std::string& data) {
                  // The whole file is read at once and kept under a resource id;
                  // read_text_file_lines_next then cuts one line per call from it.
                  auto lines = std::make_shared<TextLines>();
                  lines->text = std::move(data);
                  return json(core.resources.add(std::move(lines)));
                });
              }),
      on_path("write_file", {{"data", ArgKind::Bytes}, kOptions},
              [](const CallContext& call, Core&, const ScopedDir& scope) { return write_data(call, scope); }),
      on_path("write_text_file", {{"data", ArgKind::Text}, kOptions},
              [](const CallContext& call, Core&, const ScopedDir& scope) { return write_data(call, scope); }),
      on_path("exists", {},
              [](const CallContext& call, Core&, const ScopedDir& scope) {
                return answer(scope.exists(call.args.text("path")), [](bool found) { return json(found); });
              }),
      on_path("stat", {},
              [](const CallContext& call, Core&, const ScopedDir& scope) {
                // The boolean is the only difference between this row and lstat below.
                return answer(scope.stat(call.args.text("path"), true), info_json);
              }),
      on_path("lstat", {},
              [](const CallContext& call, Core&, const ScopedDir& scope) {
                return answer(scope.stat(call.args.text("path"), false), info_json);
              }),
      on_path("read_dir", {},
              [](const CallContext& call, Core&, const ScopedDir& scope) {
                return answer(scope.read_dir(call.args.text("path")),
                              [](const std::vector<hx::platform::DirEntry>& entries) {
                                // Each entry carries its name and kinds only, no size or times.
                                json out = json::array();
                                for (const auto& e : entries) {
                                  out.push_back({{"name", e.name},
                                                 {"isFile", e.is_file},
                                                 {"isDirectory", e.is_directory},
                                                 {"isSymlink", e.is_symlink}});
                                }
                                return out;
                              });
              }),
      on_path("mkdir", {kOptions},
              [](const CallContext& call, Core&, const ScopedDir& scope) {
                // Without options.recursive the flag is false.
                return answer(
                    scope.mkdir(call.args.text("path"), flag(options_of(call), "recursive", false)));
              }),
      on_path("remove", {kOptions},
              [](const CallContext& call, Core&, const ScopedDir& scope) {
                return answer(
                    scope.remove(call.args.text("path"), flag(options_of(call), "recursive", false)));
              }),
      // The length is judged before the scope is opened.
      {.name = "truncate",
       .args = {{"path", ArgKind::NonEmptyText}, {"len", ArgKind::Integer, json(0)}},
       .mode = Mode::Later,
       .later =
           [](const CallContext& call, Settle settle) {
             // An unsigned JSON number passes at once, and a signed one only when not negative:
             // len -1 is refused here before any scope is opened, while 5 or the default 0 goes
             // on.
             const json& len = call.args.value("len");
             if (!len.is_number_unsigned() && len.get<long long>() < 0)
               return settle(hx::fail(invalid_args(call, "len")));
             // Path and length are captured by value, so the pool task needs nothing more from the
             // call.
             in_scope(call, std::move(settle),
                      [path = call.args.text("path"), length = len.get<std::uint64_t>()](
                          Core&, const ScopedDir& scope) { return answer(scope.truncate(path, length)); });
           }},
      on_path("create", {},
              [](const CallContext& call, Core& core, const ScopedDir& scope) {
                // Takes no options from the page: every create call opens with this one fixed set.
                return open_with(call, core, scope, {true, true, false, true, true, false});
              }),
      on_path("open", {kOptions},
              [](const CallContext& call, Core& core, const ScopedDir& scope) {
                const json options = options_of(call);
                hx::platform::OpenOptions open;
                // With no options given, only read is set.
                open.read = flag(options, "read", true);
                open.write = flag(options, "write", false);
                open.append = flag(options, "append", false);
                open.truncate = flag(options, "truncate", false);
                open.create = flag(options, "create", false);
                open.create_new = flag(options, "createNew", false);
                return open_with(call, core, scope, open);
              }),
  };
}

// A row on two paths: rename and copy_file.
CommandSpec two_paths(std::string name, std::string from, std::string to,
                      hx::Result<void> (ScopedDir::*work)(const std::string&, const std::string&) const) {
  // Each row names its own two arguments (oldPath/newPath, fromPath/toPath), and both must be
  // non-empty text.
  return {.name = std::move(name),
          .args = {{from, ArgKind::NonEmptyText}, {to, ArgKind::NonEmptyText}},
          .mode = Mode::Later,
          .later = [from, to, work](const CallContext& call, Settle settle) {
            // Both paths are read before the task starts and are handed to the one ScopedDir
            // opened for this call.
            in_scope(call, std::move(settle),
                     [from = call.args.text(from), to = call.args.text(to), work](
                         Core&, const ScopedDir& scope) { return answer((scope.*work)(from, to)); });
          }};
}

// A row on a file the page holds open; short, so answered at once.
CommandSpec on_file(std::string name, std::vector<ArgSpec> more,
                    Answer (*work)(const CallContext&, hx::platform::OpenFile&)) {
  // rid leads the arguments and is resolved by held_rid to a HeldFile; its refusal text is
  // kNoOpenResource.
  std::vector<ArgSpec> args{held_rid<HeldFile>(kNoOpenResource)};
  args.insert(args.end(), more.begin(), more.end());
  // Unlike the path rows, these run as a body and answer at once rather than going to the blocking
  // pool.
  return {
      .name = std::move(name), .args = std::move(args), .body = [work](const CallContext& call) -> Answer {
        const auto held = call.args.held<HeldFile>("rid");
        std::lock_guard lock(held->mutex);
        return work(call, held->file);
      }};
}

std::vector<CommandSpec> open_file_rows() {
  using hx::platform::OpenFile;
  return {
      {.name = "read_text_file_lines_next",
       .args = {held_rid<TextLines>(kNoOpenResource)},
       .body = [](const CallContext& call) -> Answer {
         const auto lines = call.args.held<TextLines>("rid");
         std::lock_guard lock(lines->mutex);
         // Past the end answers null, which ends the lines: for "a\r\nb" (size 4) the calls give
         // "a" (next 3), "b" (next 5), then null.
         if (lines->next >= lines->text.size()) return nullptr;
         auto end = lines->text.find('\n', lines->next);
         if (end == std::string::npos) end = lines->text.size();
         std::string line = lines->text.substr(lines->next, end - lines->next);
         if (line.ends_with('\r')) line.pop_back();
         // end + 1 steps over the newline; when end is size() it lands past the end, which the
         // check above treats as finished, so "a\n" yields "a" and then null, with no empty last
         // line.
         lines->next = end + 1;
         return line;
       }},
      on_file("read", {{"len", ArgKind::Integer}},
              [](const CallContext& call, OpenFile& file) -> Answer {
                const long long len = call.args.integer("len");
                // 64 << 20 caps a single read at 64 MiB (67108864 bytes); 0 is allowed.
                if (len < 0 || len > (64 << 20)) return hx::fail(invalid_args(call, "len"));
                return answer(file.read(static_cast<std::size_t>(len)),
                              [](const std::string& data) { return bytes_json(data); });
              }),
      on_file("write", {{"data", ArgKind::Bytes}},
              [](const CallContext& call, OpenFile& file) -> Answer {
                // Answers the byte count file.write reports.
                return answer(file.write(call.args.text("data")), [](std::size_t n) { return json(n); });
              }),
      on_file("seek", {{"offset", ArgKind::Integer}, {"whence", ArgKind::Integer}},
              [](const CallContext& call, OpenFile& file) -> Answer {
                using hx::platform::SeekFrom;
                // whence indexes this table, 0 start, 1 current, 2 end, and any other value is
                // refused before indexing, so kFrom is never read out of range.
                constexpr SeekFrom kFrom[] = {SeekFrom::start, SeekFrom::current, SeekFrom::end};
                const long long whence = call.args.integer("whence");
                if (whence < 0 || whence > 2) return hx::fail(invalid_args(call, "whence"));
                // Answers the offset the seek reports.
                return answer(file.seek(call.args.integer("offset"), kFrom[whence]),
                              [](std::int64_t at) { return json(at); });
              }),
      on_file("fstat", {},
              [](const CallContext&, OpenFile& file) -> Answer { return answer(file.stat(), info_json); }),
      on_file("ftruncate", {{"len", ArgKind::Integer, json(0)}},
              [](const CallContext& call, OpenFile& file) -> Answer {
                const long long len = call.args.integer("len");
                // A negative length is refused; with len absent the default 0 applies.
                if (len < 0) return hx::fail(invalid_args(call, "len"));
                return answer(file.truncate(static_cast<std::uint64_t>(len)));
              }),
  };
}

}  // namespace

const CommandTable& fs_commands() {
  // The immediately invoked lambda builds the rows once, on the first call, when the static is
  // initialised.
  static const CommandTable table(
      [] {
        std::vector<CommandSpec> rows = path_rows();
        // Appends the open-file rows, then the watch rows, after the path rows; rename and
        // copy_file are added last.
        for (auto* more : {open_file_rows, fs_watch_commands}) {
          auto added = more();
          rows.insert(rows.end(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
        }
        rows.push_back(two_paths("rename", "oldPath", "newPath", &ScopedDir::rename));
        rows.push_back(two_paths("copy_file", "fromPath", "toPath", &ScopedDir::copy_file));
        return rows;
      }(),
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
