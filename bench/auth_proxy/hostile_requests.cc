#include "auth_proxy/hostile_requests.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/proxy_host.h"

namespace hx::auth_proxy::bench {
namespace {

constexpr int kRounds = 3;
constexpr std::size_t kLargeBody = std::size_t{1} << 30;  // 1 GiB
constexpr std::size_t kLongLine = std::size_t{1} << 20;   // 1 MiB
// An upstream that is never reached: no hostile request gets that far.
constexpr const char* kUnusedOrigin = "http://127.0.0.1:9";

constexpr std::size_t kPiece = 64 * 1024;

// Sends `head` and then `filler` bytes of `fill` (a whole number of 64 KiB pieces) through the
// byte-counting client of the proxy's tests: the first line of the answer and how much of the
// request the server took in before it closed. Nothing when the client could not connect.
std::optional<testing::Exchange> send_hostile(std::uint16_t port, const std::string& head, std::size_t filler,
                                              char fill) {
  try {
    testing::Client client(port);
    auto seen = client.exchange(testing::Request{head, std::string(kPiece, fill), filler / kPiece, ""});
    seen.answer.resize(std::min(seen.answer.find("\r\n"), seen.answer.size()));
    return seen;
  } catch (const std::runtime_error&) {
    std::fprintf(stderr, "could not connect to the proxy host\n");
    return std::nullopt;
  }
}

// One hostile request's side: a fresh host's peak resident set over its idle one, in MB,
// while the request was sent; the idle figures and answers are kept for the report.
hx::bench::Side peak_while(std::string head_template, std::size_t filler, char fill,
                           std::vector<double>& idle, std::vector<std::string>& answers) {
  return
      [head_template = std::move(head_template), filler, fill, &idle, &answers]() -> std::optional<double> {
        auto host = start_host(kUnusedOrigin);
        if (!host) return std::nullopt;
        const pid_t pid = host->child.pid();
        const long idle_kib = status_kib(pid, "VmRSS");
        if (idle_kib < 0 || !reset_peak(pid)) return std::nullopt;
        const auto sent =
            send_hostile(host->port, fmt::format(fmt::runtime(head_template), host->port), filler, fill);
        const long peak_kib = status_kib(pid, "VmHWM");
        end_host(*host);
        if (!sent || peak_kib < 0) return std::nullopt;
        idle.push_back(static_cast<double>(idle_kib) / 1024.0);
        answers.push_back(fmt::format("\"{}\" after {} bytes", sent->answer, sent->written));
        return static_cast<double>(peak_kib) / 1024.0;
      };
}

}  // namespace

bool measure_hostile_requests(hx::bench::Machine& machine) {
  std::vector<double> post_idle;
  std::vector<double> line_idle;
  std::vector<std::string> post_answers;
  std::vector<std::string> line_answers;
  const std::string post_head = fmt::format(
      "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:{{}}\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: {}\r\n\r\n",
      kLargeBody);
  const auto figures = hx::bench::alternate({peak_while(post_head, kLargeBody, '\0', post_idle, post_answers),
                                             peak_while("GET /", kLongLine, 'a', line_idle, line_answers)},
                                            kRounds, machine);
  if (!figures) {
    std::fprintf(stderr, "a hostile request failed\n");
    return false;
  }
  fmt::print("auth_proxy: the proxy's resident set in a process of its own, a fresh one for each request\n");
  hx::bench::print_rounds("idle before the 1 GiB POST", post_idle, "MB");
  hx::bench::print_rounds("peak while a 1 GiB POST without the secret is sent", (*figures)[0], "MB");
  fmt::print("    answers: {}\n", fmt::join(post_answers, "; "));
  hx::bench::print_rounds("idle before the 1 MiB line", line_idle, "MB");
  hx::bench::print_rounds("peak while a 1 MiB request line is sent", (*figures)[1], "MB");
  fmt::print("    answers: {}\n", fmt::join(line_answers, "; "));
  return true;
}

}  // namespace hx::auth_proxy::bench
