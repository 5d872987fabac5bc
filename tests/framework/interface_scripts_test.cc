/*
 * Checks the scripts that give a page its interface: which scripts there are and in what order,
 * and what running them in a page under Node produces. page_report writes the page's URL, its
 * document-start scripts, the calls to make and the key into page.json, runs interface_page.mjs on
 * that file through node_output and parses Node's output as the report. The tests then compare
 * that report with interface_namespaces.json and with the commands each function should post.
 */
#include "framework/interface_scripts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "framework/bridge_script.h"
#include "framework/node_output.h"

namespace hx::fw {
namespace {

// The same options build every script text, and their key is also written into the page's input.
const BridgeScriptOptions kOptions{.key = "k", .window_label = "main", .service_domain = "svc.test"};

// The report of tests/framework/interface_page.mjs for a page at `url` given `scripts` at
// document start, making `calls`.
nlohmann::json page_report(std::string_view url, const std::vector<std::string>& scripts,
                           const std::vector<std::string>& calls = {}) {
  const nlohmann::json input{
      {"url", url}, {"documentStart", scripts}, {"calls", calls}, {"key", kOptions.key}};
  const std::string output = node_output([&](const std::filesystem::path& dir) {
    std::ofstream(dir / "page.json") << input.dump();
    return std::string(HALVANTH_SOURCE_DIR "/tests/framework/interface_page.mjs ") +
           (dir / "page.json").string();
  });
  // Parsing with exceptions off turns a failed or empty Node run into a discarded value instead of
  // a throw, so the test's own checks report the broken output.
  return nlohmann::json::parse(output, nullptr, false);
}

nlohmann::json expected_namespaces() {
  std::ifstream in(HALVANTH_SOURCE_DIR "/tests/framework/interface_namespaces.json");
  // This parse does throw if the expected-namespaces file is missing or malformed, which stops the
  // test that calls it.
  return nlohmann::json::parse(in);
}

// Eleven scripts: the core first, then one per plug-in in alphabetical order.
TEST(InterfaceScripts, AreTheCoreThenOnePerPluginInOrder) {
  std::vector<std::string_view> names;
  for (const auto& script : interface_scripts()) names.push_back(script.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"core", "deep_link", "dialog", "fs", "log", "notification",
                                                  "opener", "os", "process", "shell", "updater"}));
  EXPECT_EQ(interface_script_texts(kOptions).size(), 11u);
  // The first text is exactly the bridge script, so the core script is the bridge itself.
  EXPECT_EQ(interface_script_texts(kOptions).front(), bridge_script(kOptions));
}

// On the application's own origin the global must be a non-writable, non-configurable, frozen
// object, and each namespace must be frozen with exactly the functions the JSON file lists for it.
TEST(InterfaceScripts, GiveOurPageEveryNamespaceFrozenOnAFrozenGlobal) {
  const auto report = page_report("hxapp://localhost/index.html", interface_script_texts(kOptions));
  ASSERT_EQ(report.value("global", ""), "object") << report;
  EXPECT_EQ(report["writable"], false);
  EXPECT_EQ(report["configurable"], false);
  EXPECT_EQ(report["frozen"], true);
  const auto expected = expected_namespaces();
  // nlohmann's objects keep their keys sorted, so items() yields the namespaces alphabetically:
  // the expected members are the four bridge members followed by the namespace names in that
  // order.
  nlohmann::json members{"invoke", "listen", "unlisten", "label"};
  for (const auto& [name, functions] : expected.items()) {
    members.push_back(name);
    EXPECT_EQ(report["namespaces"][name]["functions"], functions) << name;
    EXPECT_EQ(report["namespaces"][name]["frozen"], true) << name;
  }
  EXPECT_EQ(report["members"], members);
}

// A foreign document runs none of them, and a plug-in script without the global object adds
// nothing (and fails nowhere).
TEST(InterfaceScripts, AddNothingWhereTheBridgeIsAbsent) {
  // A foreign origin gets no global even with every script present.
  EXPECT_EQ(page_report("https://evil.test/", interface_script_texts(kOptions))["global"], "undefined");
  auto plugins_only = interface_script_texts(kOptions);
  // Dropping the first text removes the bridge, so the plug-in scripts run alone and must leave
  // the global undefined.
  plugins_only.erase(plugins_only.begin());
  EXPECT_EQ(page_report("hxapp://localhost/index.html", plugins_only)["global"], "undefined");
}

struct CallCase {
  const char* expression;  // on window.__HX__
  nlohmann::json posted;   // [{c, a}] in order
  // Null unless the call's promise should resolve to something; the report's "resolved" value is
  // compared with this.
  nlohmann::json resolved = nullptr;
};

// Each function posts its plug-in's command with the arguments the raw command takes.
TEST(InterfaceScripts, EachFunctionPostsItsCommand) {
  // All calls run in one page in this order, so listen handler ids count up across the whole list:
  // onOpenUrl gets 1 and fs.watch gets 2. fs.watch posts its listen before the watch command,
  // log.info and log.error post levels 3 and 5, and dialog.message adds the message to its
  // options.
  const std::vector<CallCase> cases{
      {"deepLink.getCurrent()", {{{"c", "plugin:deep-link|get_current"}, {"a", nlohmann::json::object()}}}},
      {"deepLink.onOpenUrl(function () {})",
       {{{"c", "plugin:event|listen"}, {"a", {{"event", "deep-link://new-url"}, {"handler", 1}}}}},
       "function"},
      {"dialog.message('Go on?', { title: 'Q', buttons: 'OkCancel' })",
       {{{"c", "plugin:dialog|message"},
         {"a", {{"title", "Q"}, {"buttons", "OkCancel"}, {"message", "Go on?"}}}}}},
      {"dialog.open({ multiple: true })", {{{"c", "plugin:dialog|open"}, {"a", {{"multiple", true}}}}}},
      {"dialog.save()", {{{"c", "plugin:dialog|save"}, {"a", nlohmann::json::object()}}}},
      {"fs.readTextFile('/d/a.txt')", {{{"c", "plugin:fs|read_text_file"}, {"a", {{"path", "/d/a.txt"}}}}}},
      {"fs.writeFile('/d/b', new Uint8Array([1, 2, 255]))",
       {{{"c", "plugin:fs|write_file"}, {"a", {{"path", "/d/b"}, {"data", {1, 2, 255}}}}}}},
      {"fs.writeTextFile('/d/c', 'x', { append: true })",
       {{{"c", "plugin:fs|write_text_file"},
         {"a", {{"path", "/d/c"}, {"data", "x"}, {"options", {{"append", true}}}}}}}},
      {"fs.rename('/d/a', '/d/b')",
       {{{"c", "plugin:fs|rename"}, {"a", {{"oldPath", "/d/a"}, {"newPath", "/d/b"}}}}}},
      {"fs.open('/d/a', { write: true })",
       {{{"c", "plugin:fs|open"}, {"a", {{"path", "/d/a"}, {"options", {{"write", true}}}}}}},
       {{"rid", nullptr}, {"close", "function"}}},
      {"fs.read(7, 10)", {{{"c", "plugin:fs|read"}, {"a", {{"rid", 7}, {"len", 10}}}}}},
      {"fs.seek({ rid: 7 }, 1, 0)",
       {{{"c", "plugin:fs|seek"}, {"a", {{"rid", 7}, {"offset", 1}, {"whence", 0}}}}}},
      {"fs.watch('/d', function () {})",
       {{{"c", "plugin:event|listen"}, {"a", {{"event", "hx://fs-watch"}, {"handler", 2}}}},
        {{"c", "plugin:fs|watch"}, {"a", {{"paths", "/d"}}}}},
       "function"},
      {"log.info('hello')", {{{"c", "plugin:log|log"}, {"a", {{"level", 3}, {"message", "hello"}}}}}},
      {"log.error('bad')", {{{"c", "plugin:log|log"}, {"a", {{"level", 5}, {"message", "bad"}}}}}},
      {"notification.sendNotification({ title: 'T', body: 'B' })",
       {{{"c", "plugin:notification|notify"}, {"a", {{"title", "T"}, {"body", "B"}}}}}},
      {"notification.permissionState()",
       {{{"c", "plugin:notification|permission_state"}, {"a", nlohmann::json::object()}}}},
      {"opener.openUrl('https://example.test/')",
       {{{"c", "plugin:opener|open_url"}, {"a", {{"url", "https://example.test/"}}}}}},
      {"os.exeExtension()", {{{"c", "plugin:os|exe_extension"}, {"a", nlohmann::json::object()}}}},
      {"process.exit(3)", {{{"c", "plugin:process|exit"}, {"a", {{"code", 3}}}}}},
      {"process.restart()", {{{"c", "plugin:process|restart"}, {"a", nlohmann::json::object()}}}},
      {"shell.open('mailto:a@b.test')", {{{"c", "plugin:shell|open"}, {"a", {{"path", "mailto:a@b.test"}}}}}},
      {"updater.downloadAndInstall()",
       {{{"c", "plugin:updater|download_and_install"}, {"a", nlohmann::json::object()}}}},
  };
  std::vector<std::string> calls;
  // Each expression is called on window.__HX__, and the calls run in the order listed.
  for (const auto& c : cases) calls.push_back(std::string("window.__HX__.") + c.expression);
  const auto report = page_report("hxapp://localhost/index.html", interface_script_texts(kOptions), calls);
  // Checking the count first keeps the loop below from indexing past the calls the report holds.
  ASSERT_EQ(report["calls"].size(), cases.size()) << report;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].expression);
    const auto& call = report["calls"][i];
    EXPECT_EQ(call["posted"], cases[i].posted);
    // A call missing from the report's resolved values compares as "not resolved", which matches
    // none of the cases, so a promise that never settles fails.
    EXPECT_EQ(call.value("resolved", nlohmann::json("not resolved")), cases[i].resolved) << call;
  }
}

}  // namespace
}  // namespace hx::fw
