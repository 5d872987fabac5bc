/*
 * Builds the script texts injected into web views and reads the messages pages post back.
 * bridge_script fills the first interface script's placeholders with JSON string literals, then
 * wraps it in guarded_page_script's check of the document's own URL, as interface_script_texts
 * does with every later script. event_script builds the native-to-page call, which rechecks the
 * committed origin before it touches the key. read_bridge_message goes the other way: it checks
 * the key prefix first, then parses the rest and the arguments as JSON after lone surrogate
 * escapes are replaced, so a cut UTF-16 string does not fail the parse.
 */
#include "framework/bridge_script.h"

#include <cctype>
#include <fmt/format.h>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/interface_scripts.h"
#include "platform/ascii_case.h"
#include "platform/origins.h"
#include "platform/secret_token.h"

namespace hx::fw {
namespace {

// Serialising through nlohmann::json gives a quoted, escaped JSON string, which can be spliced
// into a script as a JavaScript string literal without the text breaking out of its quotes.
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Reads the four characters from `at` as one hex code unit, in either case. It gives -1 when fewer
// than four remain or any one is not a hex digit, e.g. "d83D" gives 0xD83D and "d83g" gives -1.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    // The cast to unsigned char keeps std::isdigit defined for bytes above 0x7F where char is
    // signed.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

constexpr int kHighFirst = 0xD800, kHighLast = 0xDBFF, kLowFirst = 0xDC00, kLowLast = 0xDFFF;
constexpr std::size_t kEscape = 6;  // \uXXXX

// JSON.stringify writes a lone UTF-16 surrogate (a string cut in the middle of a pair) as an
// escape that names no character, which the JSON reader refuses; each becomes U+FFFD, as in
// any other conversion to UTF-8. Pairs and everything else pass unchanged.
std::string replace_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // Every quote toggles, but an escaped quote never gets here as c, because the escape branch
    // below consumes the character after each backslash.
    if (c == '"') in_string = !in_string;
    // Outside strings, and for a backslash that is the last character, bytes are copied as they
    // are.
    if (!in_string || c != '\\' || i + 1 == json.size()) {
      out += c;
      continue;
    }
    const int unit = json[i + 1] == 'u' ? hex4(json, i + 2) : -1;
    if (unit < kHighFirst || unit > kLowLast) {  // another escape: copied, the reader judges it
      out.append(json.substr(i, 2));
      ++i;
      continue;
    }
    const int next = json.substr(i + kEscape).starts_with("\\u") ? hex4(json, i + kEscape + 2) : -1;
    if (unit <= kHighLast && next >= kLowFirst && next <= kLowLast) {
      out.append(json.substr(i, 2 * kEscape));
      // Minus one because the loop's ++i takes the last step.
      i += 2 * kEscape - 1;
    } else {
      out += "\\ufffd";
      i += kEscape - 1;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string new_bridge_key() { return hx::platform::new_secret_token(); }

std::string bridge_script(const BridgeScriptOptions& options) {
  // The bridge's own script is the first of interface_scripts(); interface_script_texts adds the
  // rest after it.
  std::string script(interface_scripts().front().text);
  replace_all(script, "@HANDLER@", js_string(kBridgeHandler));
  replace_all(script, "@GLOBAL@", js_string(kBridgeGlobal));
  replace_all(script, "@KEY@", js_string(options.key));
  replace_all(script, "@LABEL@", js_string(options.window_label));
  // Inserted bare as a JavaScript boolean literal, unlike the quoted placeholders above.
  replace_all(script, "@DRAGDROP@", options.drag_drop ? "true" : "false");
  // A foreign document must never hold the key, so the script checks the document it runs in.
  return guarded_page_script(script, options.service_domain);
}

std::vector<std::string> interface_script_texts(const BridgeScriptOptions& options) {
  std::vector<std::string> texts{bridge_script(options)};
  // subspan(1) skips the first script, which bridge_script has already filled and wrapped.
  for (const auto& script : interface_scripts().subspan(1)) {
    texts.push_back(guarded_page_script(script.text, options.service_domain));
  }
  return texts;
}

std::optional<PageOrigin> trusted_page_origin(std::string_view url, std::string_view domain) {
  if (hx::platform::classify_page(url, domain) == hx::platform::PageContext::Foreign) return std::nullopt;
  const auto parsed = hx::platform::parse_url(url);
  // The scheme gets the trailing colon that location.protocol reports, so event_script's
  // comparison matches it exactly.
  return PageOrigin{parsed->scheme + ":", parsed->host};
}

// The document's location cannot be forged by the page; it is read before the key or the
// payload is touched, so a document that replaced the one committed sees neither.
std::string event_script(std::string_view key, const PageOrigin& page, std::string_view event,
                         const nlohmann::json& payload) {
  // The payload is dumped with error_handler_t::replace, so invalid UTF-8 in its strings becomes
  // U+FFFD instead of throwing.
  return fmt::format(
      "(function (w) {{ var l = w.location; if (l.protocol !== {} || l.host !== {}) return; "
      "var b = w[{}]; if (b) b.__e({}, {}, {}); }})(window);",
      js_string(page.protocol), js_string(page.host), js_string(kBridgeGlobal), js_string(key),
      js_string(event), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string guarded_page_script(std::string_view script, std::string_view domain) {
  // The guard admits the exact asset origin with no user info, or https on the default port with
  // no user info whose hostname is the domain or ends in "." plus it. Domain example.com admits
  // a.example.com but not badexample.com, because the slice includes the dot. The domain is
  // lowercased to match URL hostnames, and an empty domain admits no https page.
  const auto asset = hx::platform::parse_url(hx::platform::kAssetOrigin);
  return fmt::format(
      "if ((function () {{\n"
      "  var l = new URL(window.location.href), d = {};\n"
      "  if (l.protocol === {} && l.host === {} && l.username === '' && l.password === '') return true;\n"
      "  if (l.protocol !== 'https:' || l.port !== '' || l.username !== '' || l.password !== '') return "
      "false;\n"
      "  return d !== '' && (l.hostname === d || (l.hostname.length > d.length + 1 &&\n"
      "         l.hostname.slice(-(d.length + 1)) === '.' + d));\n"
      "}})()) {{\n{}\n}}\n",
      js_string(hx::ascii_lower(domain)), js_string(asset->scheme + ":"), js_string(asset->host), script);
}

std::string invalid_args_refusal(std::string_view command, std::string_view reason) {
  return fmt::format("invalid arguments for command {}: {}", command, reason);
}

bool starts_with_bridge_key(std::string_view text, std::string_view key) {
  // Only the first key.size() bytes are compared, so any text after the key does not affect the
  // match.
  return hx::platform::same_secret(text.substr(0, key.size()), key);
}

hx::Result<BridgeRequest> read_bridge_message(std::string_view message, std::string_view key) {
  // Nothing after the key is read unless the key is there: a message without it names no command.
  if (!starts_with_bridge_key(message, key)) return hx::fail(access_refusal({}));
  const auto fields =
      nlohmann::json::parse(replace_lone_surrogates(message.substr(key.size())), nullptr, false);
  if (!fields.is_object()) return hx::fail(access_refusal({}));
  BridgeRequest request;
  // A missing or non-string "c" leaves the command empty, and the request is still returned.
  if (const auto c = fields.find("c"); c != fields.end() && c->is_string()) {
    request.command = c->get<std::string>();
  }
  const auto a = fields.find("a");
  // With no "a", args stays the empty object BridgeRequest starts with.
  if (a == fields.end()) return request;
  // String arguments are a second JSON text parsed on its own; a parse that gives no object leaves
  // the empty object, and only a failed parse sets the refusal.
  if (a->is_string()) {
    auto args =
        nlohmann::json::parse(replace_lone_surrogates(a->get_ref<const std::string&>()), nullptr, false);
    if (args.is_discarded()) {
      request.refusal = invalid_args_refusal(request.command, "not JSON");
    } else if (args.is_object()) {
      request.args = std::move(args);
    }
  } else if (a->is_object()) {
    request.args = *a;
  }
  return request;
}

}  // namespace hx::fw
