// What the bridge's message handler spends on one posted value: refusing a 20 MB text that
// does not start with the view's key (what a foreign frame may post, again and again) and
// accepting one keyed runner_status call, beside what WebKit spent before the handler ran
// (making the 20 MB string value in this process) and what reading such a text whole costs
// (a keyed one, converted and parsed, as every text was before the key came first). The sides
// take turns for several rounds. Optional argument: the size in MB.
#include <jsc/jsc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/rounds.h"
#include "framework/bridge_script.h"
#include "framework/posted_message.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr int kCalls = 2000;  // per round for the per-call figures, the clock being coarse beside one

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Microseconds per call of `read`, or nothing when a call read the message otherwise than
// `admitted` says.
std::optional<double> per_call(JSCValue* value, const std::string& key, bool admitted) {
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    const auto request = hx::fw::read_posted_message(value, key);
    if (request.has_value() != admitted) return std::nullopt;
  }
  return ms_since(start) * 1000.0 / kCalls;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  hx::bench::Machine machine("bridge message");
  JSCContext* js = jsc_context_new();
  const std::string key = hx::fw::new_bridge_key();
  const std::string keyless =
      R"({"c":"runner_status","a":"{\"x\":\")" + std::string(mb * 1000 * 1000, 'x') + R"(\"}"})";
  GBytes* bytes = g_bytes_new_static(keyless.data(), keyless.size());
  JSCValue* large = jsc_value_new_string_from_bytes(js, bytes);
  const std::string keyed_text = key + R"({"a":"{}","c":"runner_status"})";
  JSCValue* keyed = jsc_value_new_string(js, keyed_text.c_str());
  const std::string keyed_large_text = key + keyless;
  GBytes* keyed_large_bytes = g_bytes_new_static(keyed_large_text.data(), keyed_large_text.size());
  JSCValue* keyed_large = jsc_value_new_string_from_bytes(js, keyed_large_bytes);

  const std::vector<hx::bench::Side> sides{
      [&]() -> std::optional<double> {  // WebKit's part: the posted text as a value here
        const auto start = Clock::now();
        JSCValue* made = jsc_value_new_string_from_bytes(js, bytes);
        const double ms = ms_since(start);
        g_object_unref(made);
        return ms;
      },
      [&] { return per_call(large, key, false); },
      [&]() -> std::optional<double> {
        const auto start = Clock::now();
        const auto request = hx::fw::read_posted_message(keyed_large, key);
        const double ms = ms_since(start);
        return request && request->command == "runner_status" ? std::optional(ms) : std::nullopt;
      },
      [&] { return per_call(keyed, key, true); },
  };
  const auto figures = hx::bench::alternate(sides, kRounds, machine);
  if (!figures) {
    std::fprintf(stderr, "bridge message: a round read a message wrongly\n");
    return 1;
  }
  std::printf(
      "bridge message: %zu MB keyless text, %d rounds taking turns, %d calls per round for the per-call "
      "figures\n",
      mb, kRounds, kCalls);
  const auto& f = *figures;
  hx::bench::print_rounds("WebKit's copy: the text made a value", f[0], "ms");
  hx::bench::print_rounds("refusing the keyless text", f[1], "us", 2);
  hx::bench::print_rounds("reading a keyed text of that size whole", f[2], "ms");
  hx::bench::print_rounds("accepting a keyed runner_status call", f[3], "us", 2);
  g_object_unref(keyed_large);
  g_bytes_unref(keyed_large_bytes);
  g_object_unref(keyed);
  g_object_unref(large);
  g_bytes_unref(bytes);
  g_object_unref(js);
  machine.finish();
  return 0;
}
