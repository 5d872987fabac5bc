#include "framework/bridge_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "framework/node_output.h"
#include "framework/posted_message.h"
#include "platform/origins.h"

// The sanitizer build's leak checker reads this: the JavaScript engine's own start-up
// allocations (a fixed few, whatever the tests do) are not this program's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace hx::fw {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(BridgeKey, IsLongRandomHexAndNeverRepeats) {
  std::set<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    const auto key = new_bridge_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 100u);
}

// A bridge message as core.js posts it: the view's key, then the JSON text of the rest.
std::string keyed(const nlohmann::json& message) { return kKey + message.dump(); }

// The JavaScript context the posted values live in, as WebKit's are in one of the UI process.
// It serves the whole run and is never released: a released context ends its engine in
// libstdc++ code that the sanitizer build's own checked copy then judges against types of the
// uninstrumented library. What the engine keeps for itself once started is its own (see the
// leak checker's suppression below).
JSCContext* posting_context() {
  static JSCContext* const js = jsc_context_new();
  return js;
}

// What a page posted, made as WebKit hands it over.
class Posted {
 public:
  explicit Posted(std::string_view source) : js_(posting_context()) {
    std::string script(source);
    const std::string key(kKey);
    for (auto pos = script.find("KEY"); pos != std::string::npos;
         pos = script.find("KEY", pos + key.size())) {
      script.replace(pos, 3, key);
    }
    value_ = jsc_context_evaluate(js_, script.c_str(), static_cast<gssize>(script.size()));
  }
  ~Posted() { g_object_unref(value_); }
  Posted(const Posted&) = delete;
  Posted& operator=(const Posted&) = delete;

  hx::Result<BridgeRequest> read() const { return read_posted_message(value_, kKey); }
  // The JSON text of a global of the posting context.
  std::string global(const char* name) const {
    JSCValue* value = jsc_context_get_value(js_, name);
    gchar* json = jsc_value_to_json(value, 0);
    std::string text = json != nullptr ? json : "undefined";
    g_free(json);
    g_object_unref(value);
    return text;
  }

 private:
  JSCContext* js_;
  JSCValue* value_ = nullptr;
};

struct MessageCase {
  const char* posted;  // the posted value, a JavaScript expression ("KEY" stands for the key)
  bool admitted;
  const char* command;  // expected command (admitted) or the one the refusal names
};

// Shown in a failing case's report instead of the struct's bytes.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.posted << (c.admitted ? " admitted as " : " refused naming ") << c.command;
}

class BridgeMessage : public ::testing::TestWithParam<MessageCase> {};

// Only a text that starts with the view's key is read further: anything else is refused
// with the refusal that names no command, since nothing after the key was parsed.
TEST_P(BridgeMessage, OnlyMessagesWithTheViewsKeyPass) {
  const auto& c = GetParam();
  const auto request = Posted(c.posted).read();
  ASSERT_EQ(request.has_value(), c.admitted);
  if (request) {
    EXPECT_EQ(request->command, c.command);
  } else {
    EXPECT_EQ(request.error(), std::string("Command ") + c.command + " not allowed by ACL");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeMessage,
    ::testing::Values(
        MessageCase{R"('KEY{"c":"runner_status","a":"{}"}')", true, "runner_status"},
        MessageCase{R"('KEY{"c":"runner_status","a":{}}')", true, "runner_status"},
        MessageCase{R"('KEY{}')", true, ""}, MessageCase{R"('{"c":"runner_status","a":"{}"}')", false, ""},
        MessageCase{R"('{"k":"KEY","c":"runner_status","a":"{}"}')", false, ""},
        MessageCase{R"('f'.repeat(64) + '{"c":"runner_status"}')", false, ""},
        MessageCase{R"('KEY'.slice(0, 63) + '{"c":"echo"}')", false, ""},
        // Right but for its last character, and a message that reads whole after it.
        MessageCase{R"('KEY'.slice(0, 63) + '0{"c":"runner_status"}')", false, ""},
        MessageCase{R"('\u00e9'.repeat(64) + '{"c":"echo"}')", false, ""},
        MessageCase{R"('KEYX{"c":"echo"}')", false, ""}, MessageCase{R"('KEY["echo"]')", false, ""},
        MessageCase{R"('KEY"echo"')", false, ""}, MessageCase{"'KEY'", false, ""},
        MessageCase{"'KEYnot json'", false, ""}, MessageCase{"''", false, ""},
        MessageCase{R"(({ k: 'KEY', c: 'runner_status', a: '{}' }))", false, ""},
        MessageCase{R"(new String('KEY{"c":"runner_status"}'))", false, ""},
        MessageCase{R"(['KEY', '{"c":"runner_status"}'])", false, ""}, MessageCase{"42", false, ""},
        MessageCase{"null", false, ""}, MessageCase{"undefined", false, ""}),
    [](const auto& info) { return std::to_string(info.index); });

// A value that is not text is refused as it stands: none of its own code (a getter, toJSON)
// runs, as it would if it were converted to be read.
TEST(BridgeMessage, AValueThatIsNoTextIsNeverConverted) {
  const Posted posted(R"(var touched = [];
    ({ get k() { touched.push('k'); return 'KEY'; }, get c() { touched.push('c'); return 'echo'; },
       toJSON() { touched.push('toJSON'); return { k: this.k, c: this.c }; } }))");
  const auto request = posted.read();
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "Command  not allowed by ACL");
  EXPECT_EQ(posted.global("touched"), "[]");
}

TEST(BridgeMessage, ArgumentsAreTheObjectOrEmpty) {
  auto with = [&](const std::string& args) {
    return read_bridge_message(kKey + (R"({"c":"x","a":)" + args + "}"), kKey).value().args;
  };
  EXPECT_EQ(with(R"({"path":"/tmp/a","n":null})"), nlohmann::json({{"path", "/tmp/a"}, {"n", nullptr}}));
  EXPECT_EQ(with("[1,2]"), nlohmann::json::object());
  EXPECT_EQ(with(R"("raw bytes")"), nlohmann::json::object());
  EXPECT_EQ(with("null"), nlohmann::json::object());
}

TEST(BridgeScript, CarriesTheKeyOnlyInsideItsClosure) {
  const auto script = bridge_script({.key = kKey, .window_label = "main", .service_domain = "svc.test"});
  EXPECT_NE(script.find(std::string("var KEY = \"") + kKey + "\""), std::string::npos);
  // The key appears once: it is never stored on the page's objects.
  EXPECT_EQ(script.find(kKey), script.rfind(kKey));
  EXPECT_NE(script.find("\"__HX__\""), std::string::npos);
  EXPECT_NE(script.find("member('label', \"main\")"), std::string::npos);
}

TEST(BridgeScript, EscapesLabelsAndEventPayloads) {
  const auto script =
      bridge_script({.key = "k", .window_label = "a\"b</script>", .service_domain = "", .drag_drop = false});
  EXPECT_NE(script.find(R"("a\"b</script>")"), std::string::npos);
  const auto event = event_script("k", {"hxapp:", "localhost"}, "ev\"il", {{"x", "\"); alert(1); (\""}});
  EXPECT_NE(event.find(R"("ev\"il")"), std::string::npos);
  EXPECT_NE(event.find(R"({"x":"\"); alert(1); (\""})"), std::string::npos);
}

TEST(BridgeScript, AnEventPayloadThatIsNotUtf8StillMakesAScript) {
  // A dropped file's name from an old archive: Latin-1 "caf\xE9".
  const nlohmann::json payload{{"paths", {"/media/usb/caf\xE9.txt"}}};
  std::string event;
  ASSERT_NO_THROW(event = event_script("k", {"hxapp:", "localhost"}, "hx://drag-drop", payload));
  EXPECT_NE(event.find("/media/usb/caf\xEF\xBF\xBD.txt"), std::string::npos) << event;
}

struct ArgsTextCase {
  const char* name;
  const char* args_text;  // what JSON.stringify made of the page's arguments
  nlohmann::json args;    // what the command receives
  const char* refusal;    // or the call's refusal
};

// The bridge posts its arguments as JSON text; the page cannot make that text refused as an
// access violation, and lone surrogates read as U+FFFD wherever they stand.
TEST(BridgeMessage, ArgumentTextsAreReadOrRefusedNamingTheCommand) {
  const std::string key(kKey);
  const std::vector<ArgsTextCase> cases{
      {"object", R"({"path":"/tmp/a"})", {{"path", "/tmp/a"}}, ""},
      {"dropped function", "{}", nlohmann::json::object(), ""},
      {"lone high surrogate",
       R"({"p":"a\ud800b"})",
       {{"p",
         "a\xEF\xBF\xBD"
         "b"}},
       ""},
      {"lone low surrogate key", R"({"\udc00":1})", {{"\xEF\xBF\xBD", 1}}, ""},
      {"high surrogate at the end", R"({"p":"\ud83d"})", {{"p", "\xEF\xBF\xBD"}}, ""},
      {"two highs", R"({"p":"\ud83d\ud83d\ude00"})", {{"p", "\xEF\xBF\xBD\xF0\x9F\x98\x80"}}, ""},
      {"a pair", R"({"p":"\ud83d\ude00"})", {{"p", "\xF0\x9F\x98\x80"}}, ""},
      {"escaped backslash before u", R"({"p":"\\ud800"})", {{"p", "\\ud800"}}, ""},
      {"not an object", "[1]", nlohmann::json::object(), ""},
      {"not JSON", "{", nlohmann::json::object(), "invalid arguments for command runner_status: not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = read_bridge_message(keyed({{"c", "runner_status"}, {"a", c.args_text}}), key);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, "runner_status");
    EXPECT_EQ(request->refusal, c.refusal);
    EXPECT_EQ(request->args, c.args);
  }
  // A lone surrogate in the command's name reads as U+FFFD too, and the key still counts.
  const auto request = read_bridge_message(key + R"({"c":"x\udfff","a":"{}"})", key);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, "x\xEF\xBF\xBD");
}

// The document-start guard and the native classifier must agree on every URL: the guard is
// run by Node with the URL as the document's location.
TEST(PageScriptGuard, RunsExactlyWhereTheNativeClassifierSaysLocalOrRemote) {
  const std::vector<std::string> urls = {"hxapp://localhost/index.html",
                                         "hxapp://localhost/chat/index.html?x#y",
                                         "hxapp://localhost:9/index.html",
                                         "hxapp://u@localhost/",
                                         "hxapp://other/",
                                         "https://svc.test/",
                                         "https://app.svc.test/chat?q=1",
                                         "https://a.b.svc.test/",
                                         "https://APP.SVC.TEST/",
                                         "https://app.svc.test:443/",
                                         "https://app.svc.test:8443/",
                                         "http://app.svc.test/",
                                         "https://evil-svc.test/",
                                         "https://svc.test.evil/",
                                         "https://app.svc.test./",
                                         "https://user@app.svc.test/",
                                         "https://u:p@svc.test/",
                                         "https://xsvc.test/",
                                         "http://127.0.0.1:4000/",
                                         "about:blank",
                                         "file:///tmp/x.html"};
  const std::string output = node_output([&](const std::filesystem::path& dir) {
    const auto script_path = dir / "guard.js";
    std::ofstream out(script_path);
    out << "const urls = " << nlohmann::json(urls).dump() << ";\n"
        << "for (const u of urls) {\n"
        << "  let ran = false; const mark = () => { ran = true; };\n"
        << "  const window = { location: { href: new URL(u).href } };\n"
        << "  " << guarded_page_script("mark();", "svc.test") << "\n"
        << "  console.log(ran ? 1 : 0);\n"
        << "}\n";
    return script_path.string();
  });
  std::istringstream lines(output);
  for (const auto& url : urls) {
    int ran = -1;
    lines >> ran;
    const auto context = hx::platform::classify_page(url, "svc.test");
    EXPECT_EQ(ran == 1, context != hx::platform::PageContext::Foreign) << url;
  }
}

TEST(PageOrigin, IsWhatATrustedDocumentsLocationReads) {
  const auto local = trusted_page_origin("hxapp://localhost/index.html?x", "svc.test");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->protocol, "hxapp:");
  EXPECT_EQ(local->host, "localhost");
  const auto remote = trusted_page_origin("https://App.Svc.Test:443/chat", "svc.test");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->protocol, "https:");
  EXPECT_EQ(remote->host, "app.svc.test");
  for (const char* url :
       {"http://app.svc.test/", "https://evil.test/", "about:blank", "", "hxapp://other/"}) {
    EXPECT_FALSE(trusted_page_origin(url, "svc.test")) << url;
  }
}

struct PageRun {
  std::string trick;
  std::string bridge;  // typeof window.__HX__ once the document-start scripts ran
  std::vector<std::string> posted, seen, delivered;
};

// Every trick of tests/gui/pages/page_tricks.js (and none) in a page at `url`, given the
// bridge of a window whose committed document is `committed` and then sent an event (the
// payload "event-secret") as the native side sends it.
std::vector<PageRun> run_tricks(std::string_view url, std::string_view committed) {
  const auto origin = trusted_page_origin(committed, "svc.test");
  EXPECT_TRUE(origin) << committed;
  const nlohmann::json input = nlohmann::json::array(
      {{{"url", url},
        {"documentStart",
         {bridge_script({.key = kKey, .window_label = "main", .service_domain = "svc.test"})}},
        {"event", event_script(kKey, *origin, "ev", "event-secret")}}});
  const std::string output = node_output([&](const std::filesystem::path& dir) {
    std::ofstream(dir / "pages.json") << input.dump();
    return std::string(HALVANTH_SOURCE_DIR "/tests/framework/bridge_page.mjs ") +
           (dir / "pages.json").string();
  });
  std::vector<PageRun> runs;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto report = nlohmann::json::parse(line);
    runs.push_back(
        {report["trick"], report["bridge"], report["posted"], report["seen"], report["delivered"]});
  }
  EXPECT_GE(runs.size(), 8u) << output;
  return runs;
}

bool holds(const std::vector<std::string>& texts, std::string_view part) {
  return std::ranges::any_of(texts, [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST(BridgePage, NoTrickOfOurOwnPageSeesTheKeyAndTheBridgeStillWorks) {
  for (const auto& run : run_tricks("hxapp://localhost/index.html", "hxapp://localhost/index.html")) {
    SCOPED_TRACE(run.trick);
    EXPECT_EQ(run.bridge, "object");
    EXPECT_FALSE(holds(run.seen, kKey));
    // Both calls went out with the key, and the event reached the page's listener.
    ASSERT_EQ(run.posted.size(), 2u);
    for (const auto& message : run.posted) {
      const auto request = read_bridge_message(message, kKey);
      ASSERT_TRUE(request) << message;
      EXPECT_TRUE(request->command == "runner_status" || request->command == "plugin:event|listen")
          << message;
    }
    EXPECT_EQ(run.delivered, std::vector<std::string>{"event-secret"});
  }
}

// A foreign document gets no bridge, and an event meant for the trusted document that was
// committed (one sent while the view is already showing another) reaches nothing there.
TEST(BridgePage, AnotherDocumentHasNoBridgeAndGetsNoEvent) {
  for (const auto* url : {"https://evil.test/", "http://app.svc.test/", "https://app.svc.test/"}) {
    const bool foreign = hx::platform::classify_page(url, "svc.test") == hx::platform::PageContext::Foreign;
    for (const auto& run : run_tricks(url, "hxapp://localhost/index.html")) {
      SCOPED_TRACE(std::string(url) + " " + run.trick);
      EXPECT_EQ(run.bridge, foreign ? "undefined" : "object");
      EXPECT_FALSE(holds(run.seen, kKey));
      EXPECT_FALSE(holds(run.seen, "event-secret"));
      EXPECT_TRUE(run.delivered.empty());
      if (foreign) {
        EXPECT_TRUE(run.posted.empty());
      }
    }
  }
}

}  // namespace
}  // namespace hx::fw
