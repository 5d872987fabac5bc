// The command table shape: argument checking by kind with each table's own refusal texts,
// dispatch by mode, and the unsupported commands the README lists.
#include "framework/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "framework/modules/modules.h"
#include "tests/framework/dispatch_host.h"

namespace hx::fw {
namespace {

using nlohmann::json;

// Refusals that say which formatter made them and what they were given.
std::string missing_text(std::string_view command, const ArgSpec& arg) {
  // The refusal for an absent key names the key and the command label passed to extract_args. For
  // example, key "k" and label "plugin:m|c" give "missing k of plugin:m|c", which the cases below
  // compare verbatim.
  return "missing " + std::string(arg.key) + " of " + std::string(command);
}
std::string mistyped_text(std::string_view command, const ArgSpec& arg) {
  // The kind's text from kind_text is appended, so each mistyped("…") expectation in the cases
  // must equal kind_text of that kind, e.g. "a non-empty string" for NonEmptyText.
  return "mistyped " + std::string(arg.key) + " of " + std::string(command) + ": " + kind_text(arg.kind);
}
// This text is used when a body throws: the "throws" row below raises runtime_error("boom") and is
// expected to answer "failed throws: boom".
std::string failed_text(std::string_view command, std::string_view what) {
  return "failed " + std::string(command) + ": " + std::string(what);
}
// These three formatters are bundled as one Refusals table and handed to extract_args and
// CommandTable, so these marked texts can be told apart from the module table's texts.
constexpr Refusals kMarked{missing_text, mistyped_text, failed_text};

struct ArgCase {
  ArgSpec arg;
  json args;
  std::string error;    // empty: accepted
  // When read is null, the read-back check is skipped, so the Any case with a null default only
  // checks that the argument is accepted.
  json read = nullptr;  // what the accepted argument reads as (null: not looked at)
};

// Reads the argument back through the accessor of its kind.
json read_back(const Args& args, const ArgSpec& arg) {
  // Several kinds share one accessor. WindowLabel and Bytes read through text(), Held through
  // integer(), and Object and Any through value(), so an accepted byte array is expected back as a
  // std::string of those raw bytes.
  switch (arg.kind) {
    case ArgKind::Text:
    case ArgKind::NonEmptyText:
    case ArgKind::WindowLabel:
    case ArgKind::Bytes: return args.text(arg.key);
    case ArgKind::OptionalText: {
      const auto text = args.optional_text(arg.key);
      return text ? json(*text) : json("<none>");
    }
    case ArgKind::Boolean: return args.boolean(arg.key);
    case ArgKind::Integer:
    case ArgKind::Held: return args.integer(arg.key);
    case ArgKind::Number: return args.number(arg.key);
    case ArgKind::Object:
    case ArgKind::Any: return args.value(arg.key);
  }
  return nullptr;
}

TEST(CommandArgs, EachKindPresentAbsentNullAndMistyped) {
  const ArgSpec text{"k", ArgKind::Text};
  const ArgSpec non_empty{"k", ArgKind::NonEmptyText};
  const ArgSpec optional{"k", ArgKind::OptionalText};
  const ArgSpec optional_default{"k", ArgKind::OptionalText, json("fallback")};
  const ArgSpec boolean{"k", ArgKind::Boolean};
  const ArgSpec integer{"k", ArgKind::Integer};
  const ArgSpec integer_default{"k", ArgKind::Integer, json(7)};
  const ArgSpec number{"k", ArgKind::Number};
  const ArgSpec bytes{"k", ArgKind::Bytes};
  const ArgSpec object{"k", ArgKind::Object};
  const ArgSpec any{"k", ArgKind::Any, json(nullptr)};
  const ArgSpec held = held_rid<int>("no open resource", "k");
  const ArgSpec label{"k", ArgKind::WindowLabel};
  // Refusals name the label "plugin:m|c" passed to extract_args, not the spec's own name "c".
  const std::string missing = "missing k of plugin:m|c";
  auto mistyped = [](const char* kind) { return std::string("mistyped k of plugin:m|c: ") + kind; };
  // Null is mistyped for required kinds but counts as absent for optional, defaulted and
  // WindowLabel kinds. Keys match case-sensitively ("K" is missing). Integer 2 is accepted as a
  // Number and reads 2.0. Byte elements must be integers from 0 to 255.
  const std::vector<ArgCase> cases = {
      {text, {{"k", ""}}, "", ""},
      {text, {{"k", "v"}}, "", "v"},
      {text, json::object(), missing},
      {text, {{"K", "v"}}, missing},
      {text, {{"k", nullptr}}, mistyped("a string")},
      {text, {{"k", 1}}, mistyped("a string")},
      {non_empty, {{"k", "v"}}, "", "v"},
      {non_empty, {{"k", ""}}, mistyped("a non-empty string")},
      {non_empty, json::object(), missing},
      {optional, json::object(), "", "<none>"},
      {optional, {{"k", nullptr}}, "", "<none>"},
      {optional, {{"k", "v"}}, "", "v"},
      {optional, {{"k", false}}, mistyped("a string or null")},
      {optional_default, json::object(), "", "fallback"},
      {optional_default, {{"k", nullptr}}, "", "fallback"},
      {optional_default, {{"k", ""}}, "", ""},
      {boolean, {{"k", true}}, "", true},
      {boolean, {{"k", "true"}}, mistyped("a boolean")},
      {boolean, json::object(), missing},
      {integer, {{"k", -3}}, "", -3},
      {integer, {{"k", 1.5}}, mistyped("an integer")},
      {integer, {{"k", "1"}}, mistyped("an integer")},
      {integer, {{"k", nullptr}}, mistyped("an integer")},
      {integer_default, json::object(), "", 7},
      {integer_default, {{"k", nullptr}}, "", 7},
      {integer_default, {{"k", 2}}, "", 2},
      {integer_default, {{"k", "2"}}, mistyped("an integer")},
      {number, {{"k", 1.5}}, "", 1.5},
      {number, {{"k", 2}}, "", 2.0},
      {number, {{"k", "2"}}, mistyped("a number")},
      {bytes, {{"k", {104, 105, 0, 255}}}, "", std::string("hi\0\xff", 4)},
      {bytes, {{"k", json::array()}}, "", ""},
      {bytes, {{"k", {1, 256}}}, mistyped("an array of bytes")},
      {bytes, {{"k", {1, -1}}}, mistyped("an array of bytes")},
      {bytes, {{"k", {1, 2.5}}}, mistyped("an array of bytes")},
      {bytes, {{"k", "hi"}}, mistyped("an array of bytes")},
      {bytes, json::object(), missing},
      {object, {{"k", {{"a", 1}}}}, "", {{"a", 1}}},
      {object, {{"k", json::array()}}, mistyped("an object")},
      {object, json::object(), missing},
      {any, json::object(), "", nullptr},
      {any, {{"k", {1, "x"}}}, "", {1, "x"}},
      {held, {{"k", 4}}, "", 4},
      {held, {{"k", "4"}}, mistyped("a resource id")},
      {held, json::object(), missing},
      {label, json::object(), "", "caller"},
      {label, {{"k", nullptr}}, "", "caller"},
      {label, {{"k", "other"}}, "", "other"},
      {label, {{"k", 3}}, mistyped("a window label")},
  };
  // Each case builds a one-argument spec, and SCOPED_TRACE tags any failure with the kind and the
  // payload.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kind_text(c.arg.kind)) + " " + c.args.dump());
    const CommandSpec spec{.name = "c", .args = {c.arg}};
    // The last argument, "caller", is the label a WindowLabel falls back to when its key is absent
    // or null.
    const auto args = extract_args(spec, c.args, kMarked, "plugin:m|c", "caller");
    if (c.error.empty()) {
      ASSERT_TRUE(args) << args.error();
      if (!c.read.is_null()) {
        EXPECT_EQ(read_back(*args, c.arg), c.read);
      }
    } else {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error(), c.error);
    }
  }
}

TEST(CommandArgs, FirstFailingArgumentInDeclarationOrderWithTheTablesTexts) {
  const CommandSpec spec{.name = "c", .args = {{"a", ArgKind::Integer}, {"b", ArgKind::Text}}};
  // The module table's texts name only the argument and the command, e.g. "invalid args `a` for
  // command `plugin:m|c`", and never the kind.
  const auto& modules = detail::module_refusals();
  struct Case {
    json args;
    std::string marked;
    std::string module;
  };
  // Only the first failing argument in declaration order is reported. A missing a wins over a
  // mistyped b, b is reported only once a passes, and a non-object payload "raw" fails as a
  // missing a.
  const std::vector<Case> cases = {
      {{{"a", "x"}}, "mistyped a of plugin:m|c: an integer", "invalid args `a` for command `plugin:m|c`"},
      {{{"b", 1}}, "missing a of plugin:m|c", "invalid args `a` for command `plugin:m|c`"},
      {{{"a", 1}, {"b", 1}},
       "mistyped b of plugin:m|c: a string",
       "invalid args `b` for command `plugin:m|c`"},
      // A payload that is not an object fails the first keyed argument.
      {"raw", "missing a of plugin:m|c", "invalid args `a` for command `plugin:m|c`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto marked = extract_args(spec, c.args, kMarked, "plugin:m|c");
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), c.marked);
    auto module = extract_args(spec, c.args, modules, "plugin:m|c");
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error(), c.module);
  }
}

// The shared test host, managing a Counter only.
class CommandDispatch : public testing::DispatchHost {
 protected:
  // The counter starts at 3, which the "task" body checks through its declared state.
  struct Counter {
    int value = 3;
  };

  // The counter is registered under its type index so host()'s state lookup finds it. A declared
  // state that is absent here, like int for "stateful", makes dispatch refuse the call.
  CommandDispatch() { states_[state_type<Counter>()] = counter_; }

  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};

TEST_F(CommandDispatch, AWaitWithoutBoundNeedsNoSlotOfTheBlockingPool) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  CommandTable table(
      {
          {"sign_in",
           {},
           {},
           Mode::OwnThread,
           [&](const CallContext&) -> Answer {
             elsewhere = std::this_thread::get_id() != caller;
             return json("signed in");
           },
           {}},
      },
      kMarked);
  // A full pool parks all blocking work and never runs it. The call still answering from another
  // thread with parked_ empty shows the OwnThread body ran without going through the blocking
  // pool.
  pool_full_ = true;
  const auto answer = call(table, "sign_in", json::object());
  // The outer check is the optional, meaning the call was dispatched and answered in time; the
  // inner check is that the Answer holds a value rather than an error.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json("signed in"));
  EXPECT_TRUE(elsewhere);
  EXPECT_TRUE(parked_.empty());
}

TEST_F(CommandDispatch, EachModeRunsItsBodyWhereItShouldAndAnswersOnce) {
  const auto main_thread = std::this_thread::get_id();
  // These flags are atomics because the bodies set them on other threads while this thread reads
  // them.
  std::atomic<bool> at_once_on_caller{false}, blocking_elsewhere{false}, task_elsewhere{false};
  std::atomic<int> runs{0};
  // This holds the closure the Later body leaves behind, so the test can settle that call from
  // outside.
  Settle kept;
  CommandTable table(
      {
          {"now",
           {{"x", ArgKind::Text}},
           {},
           Mode::AtOnce,
           [&](const CallContext& c) -> Answer {
             // runs counts body executions. The expected 1 and then 2 rely on refused, unsupported
             // and unmanaged calls never reaching a body.
             ++runs;
             at_once_on_caller = std::this_thread::get_id() == main_thread;
             return json(c.args.text("x"));
           },
           {}},
          {"slow",
           {},
           {},
           Mode::Blocking,
           [&](const CallContext&) -> Answer {
             blocking_elsewhere = std::this_thread::get_id() != main_thread;
             // The expected error is "blocked" as returned, not wrapped by failed_text.
             return hx::fail("blocked");
           },
           {}},
          {"task",
           {{"n", ArgKind::Boolean}},
           {state_type<Counter>()},
           Mode::Task,
           {},
           [&](CallContext c) -> boost::asio::awaitable<Answer> {
             task_elsewhere = std::this_thread::get_id() != main_thread;
             // The answer is true only if the Counter still holds 3 and n is true.
             co_return json(c.state<Counter>()->value == 3 && c.args.boolean("n"));
           }},
          {"throws",
           {},
           {},
           Mode::AtOnce,
           [](const CallContext&) -> Answer { throw std::runtime_error("boom"); },
           {}},
          {.name = "later",
           .args = {{"n", ArgKind::Integer}},
           .mode = Mode::Later,
           .later =
               [&](const CallContext& c, Settle settle) {
                 // The closure copies settle and n and ignores its own Answer argument, so
                 // kept(nullptr) settles with n*2: for n = 21, that is 42.
                 kept = [settle, n = c.args.integer("n")](Answer) { settle(json(n * 2)); };
                 // runs is raised after kept is assigned, so the waiting loop below sees 2 only
                 // once kept is ready.
                 ++runs;
               }},
          {.name = "absent", .args = {{"x", ArgKind::Text}}, .mode = Mode::NotSupported},
          {.name = "stateful",
           .states = {state_type<int>()},
           .body = [&](const CallContext&) -> Answer {
             ++runs;
             return nullptr;
           }},
      },
      kMarked);

  auto answer = call(table, "now", {{"x", "v"}});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json("v"));
  EXPECT_TRUE(at_once_on_caller);

  answer = call(table, "now", {{"x", 1}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "mistyped x of now: a string");
  // Still 1 because the refused call never ran its body.
  EXPECT_EQ(runs, 1) << "a refused call never runs its body";

  answer = call(table, "slow", json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "blocked");
  EXPECT_TRUE(blocking_elsewhere);

  answer = call(table, "task", {{"n", true}});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json(true));
  EXPECT_TRUE(task_elsewhere);

  answer = call(table, "throws", json::object());
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "failed throws: boom");

  // A Later body answers when its own work ends, with the Settle it was handed.
  auto later = std::async(std::launch::async, [&] { return call(table, "later", {{"n", 21}}); });
  while (runs < 2) std::this_thread::yield();
  // The async call blocks inside call() until settled. The loop above waits until the Later body
  // has stored kept, then this thread settles it.
  kept(nullptr);
  answer = later.get();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json(42));

  // No body and no argument check: the platform has no such thing.
  answer = call(table, "absent", {{"x", 1}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "not supported on Linux: absent");

  answer = call(table, "stateful", json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "state not managed for command stateful");
  EXPECT_EQ(runs, 2);

  bool dispatched = true;
  // Name lookup is case-sensitive: "Now" is not a row, so dispatch reports false and call returns
  // nullopt without waiting.
  EXPECT_FALSE(call(table, "Now", json::object(), &dispatched));
  EXPECT_FALSE(dispatched);
}

// first's body waits up to ten seconds for second to start. Only if both tasks run concurrently
// does first see second start and answer true; run one after the other, it would time out and
// answer false.
TEST_F(CommandDispatch, TwoTaskCallsRunSideBySide) {
  // The first task waits for the second: only side-by-side tasks can both finish.
  std::promise<void> second_started;
  auto second_future = second_started.get_future().share();
  CommandTable table(
      {
          {"first",
           {},
           {},
           Mode::Task,
           {},
           [second_future](CallContext) -> boost::asio::awaitable<Answer> {
             second_future.wait_for(std::chrono::seconds(10));
             // The zero-second wait reports whether second actually started, as opposed to the
             // previous wait having timed out.
             co_return json(second_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
           }},
          {"second",
           {},
           {},
           Mode::Task,
           {},
           [&second_started](CallContext) -> boost::asio::awaitable<Answer> {
             second_started.set_value();
             co_return json(nullptr);
           }},
      },
      kMarked);
  // first is dispatched from another thread so this thread is free to dispatch second while
  // first's call is still waiting.
  auto first = std::async(std::launch::async, [&] { return call(table, "first", json::object()); });
  auto second = call(table, "second", json::object());
  ASSERT_TRUE(second && *second);
  const auto first_answer = first.get();
  ASSERT_TRUE(first_answer && *first_answer);
  EXPECT_EQ(**first_answer, json(true));
}

// The README's list of page commands that answer "not supported on Linux": the bullet that
// starts so, every command in it written as `plugin:<module>|<command>`.
std::set<std::string> readme_unsupported() {
  std::ifstream file(HALVANTH_README);
  std::string line;
  std::string bullet;
  bool inside = false;
  while (std::getline(file, line)) {
    // The bullet runs from its opening line over any wrapped lines until a blank line or the next
    // "- " bullet. Its lines are joined with spaces.
    if (line.starts_with("- Page commands with no meaning on a Linux desktop")) {
      inside = true;
    } else if (inside && (line.empty() || line.starts_with("- "))) {
      break;
    }
    if (inside) bullet += line + " ";
  }
  std::set<std::string> keys;
  // Only backticked keys of the form plugin:<lowercase or hyphen>|<lowercase or underscore> count.
  // For example, `plugin:dialog|open` yields the capture plugin:dialog|open.
  const std::regex key("`(plugin:[a-z-]+\\|[a-z_]+)`");
  for (std::sregex_iterator it(bullet.begin(), bullet.end(), key), end; it != end; ++it) {
    keys.insert((*it)[1]);
  }
  return keys;
}

TEST(CommandTables, UnsupportedRowsAreTheReadmesList) {
  const auto listed = readme_unsupported();
  // An empty set means the bullet was not found; the comparison below would then say nothing
  // useful.
  ASSERT_FALSE(listed.empty()) << "the README's list was not found";
  std::set<std::string> rows;
  for (const auto& module : detail::modules()) {
    // Modules without a table are skipped, since they have no rows to compare.
    if (module.table == nullptr) continue;
    for (const auto& row : module.table().commands()) {
      if (row.mode == Mode::NotSupported) rows.insert(fmt::format("plugin:{}|{}", module.name, row.name));
    }
  }
  // Every listed command of a module declared as a table is such a row.
  std::set<std::string> listed_of_tables;
  for (const auto& key : listed) {
    // The offset 7 skips "plugin:" and the length stops at '|', so "plugin:dialog|open" gives
    // "dialog".
    const auto module = key.substr(7, key.find('|') - 7);
    const auto* slot = detail::find_module(module);
    // Every module named in the README must exist.
    ASSERT_NE(slot, nullptr) << key;
    if (slot->table != nullptr) listed_of_tables.insert(key);
  }
  // Set equality checks both directions: each NotSupported row is listed, and each listed command
  // of a table module is a NotSupported row.
  EXPECT_EQ(rows, listed_of_tables);
}

}  // namespace
}  // namespace hx::fw
