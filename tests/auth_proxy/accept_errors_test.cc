// Only the stop ends accepting: an accept error (the descriptors run out, or any other) or an
// exception in the accept loop gives one log line for its kind and accepting goes on, and an
// exception in one connection ends that connection alone.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/log_capture.h"
#include "auth_proxy/proxy_fixture.h"
#include "auth_proxy/test_hooks.h"
#include "platform/fd.h"
#include "platform/open_descriptors.h"
#include "platform/sanitizers.h"

namespace hx::auth_proxy::testing {
namespace {

using namespace std::chrono_literals;
using hx::platform::Fd;

std::string whole_get(const std::string& secret_path, std::uint16_t port, const std::string& path) {
  return fmt::format("GET {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", secret_path,
                     path, port);
}

TEST_F(ProxyTest, AcceptingGoesOnOnceDescriptorsAreFreeAgain) {
  if (HX_UNDER_ADDRESS_SANITIZER) {
    // Its check of a call's dynamic type opens a pipe, and reports the call as wrong when it
    // cannot: with no descriptor free, every thread's calls would be.
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs free descriptors";
  }
  LogCapture log;
  ProxySettings settings{upstream_.origin()};
  settings.request_head_deadline = kClientLimit;  // the held heads stay as long as the test
  start_with(std::move(settings));
  const auto port = proxy_->port();
  Fd reserve(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reserve);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit lowered{hx::test::open_descriptors() + 16, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // In one process, the client's descriptors and the proxy's share the one limit.
  std::vector<Fd> held;
  int error = 0;
  for (;;) {
    const int fd = hx::test::connect_to_loopback(port);
    if (fd < 0) {
      error = errno;
      break;
    }
    held.emplace_back(fd);
    ::send(fd, "G", 1, MSG_NOSIGNAL);  // a head begun, held under the head deadline
  }
  // One descriptor free, which the late client takes: none is left to accept it with.
  reserve.reset();
  RawConnection late(port);
  late.send(whole_get(secret_path(), port, "/api/late"));
  // Gives the proxy time to meet the limit; its line for the error says when it has.
  const std::string full = std::strerror(EMFILE);
  for (auto limit = std::chrono::steady_clock::now() + 10s;
       log.text().find(full) == std::string::npos && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(10ms);
  }
  held.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(error, EMFILE) << std::strerror(error);
  EXPECT_TRUE(late.read_answer().starts_with("HTTP/1.1 200 ")) << "the connection waiting to be accepted";
  EXPECT_TRUE(raw_exchange(port, whole_get(secret_path(), port, "/api/next")).starts_with("HTTP/1.1 200 "));
}

#ifdef HALVANTH_TEST_HOOKS
using test_hooks::AcceptFault;
using test_hooks::inject_accept_faults;

std::size_t lines_with(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    if (std::string_view(text).substr(at, end - at).find(part) != std::string_view::npos) ++count;
  }
  return count;
}

TEST_F(ProxyTest, AcceptErrorsAndExceptionsInTheLoopGiveOneLineEachAndAcceptingGoesOn) {
  LogCapture log;
  inject_accept_faults({AcceptFault::no_buffers, AcceptFault::no_memory, AcceptFault::no_buffers,
                        AcceptFault::throw_in_loop, AcceptFault::throw_in_loop,
                        AcceptFault::throw_in_accept_handler});
  // A new proxy meets them before its first accept.
  start_with(upstream_.origin());
  const auto res = send("GET", "/api/after");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  const std::string text = log.text();
  EXPECT_EQ(lines_with(text, std::strerror(ENOBUFS)), 1u) << text;
  EXPECT_EQ(lines_with(text, std::strerror(ENOMEM)), 1u) << text;
  EXPECT_EQ(lines_with(text, "|warning|auth_proxy: accepting a connection failed (out of memory)"), 1u)
      << text;
  EXPECT_EQ(lines_with(text, "|error|auth_proxy: "), 1u) << text;  // the handler's
  EXPECT_EQ(lines_with(text, "|error|auth_proxy: the accept loop ended on an error (out of memory)"), 1u)
      << text;
  EXPECT_EQ(lines_with(text, ""), 4u) << text;
  EXPECT_EQ(lines_with(text, proxy_->secret()), 0u) << text;
}

struct ConnectionFault {
  const char* name;
  AcceptFault fault;
};

const ConnectionFault kConnectionFaults[] = {
    {"in_its_coroutine", AcceptFault::throw_in_connection},
    {"in_a_handler_of_its_operation", AcceptFault::throw_in_handler},
};

TEST_F(ProxyTest, AConnectionThatThrowsEndsAlone) {
  for (const auto& row : kConnectionFaults) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    inject_accept_faults({AcceptFault::none, row.fault});
    start_with(upstream_.origin());
    const auto port = proxy_->port();
    // Accepted in the loop's first round, before the fault.
    RawConnection first(port);
    first.send(fmt::format("GET {}/api/first HTTP/1.1\r\n", secret_path()));
    RawConnection failing(port);
    failing.send(whole_get(secret_path(), port, "/api/failing"));
    EXPECT_EQ(failing.read_to_close(), "");
    first.send(fmt::format("Host: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
    EXPECT_TRUE(first.read_answer().starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(raw_exchange(port, whole_get(secret_path(), port, "/api/next")).starts_with("HTTP/1.1 200 "));
    const std::string text = log.text();
    EXPECT_EQ(lines_with(text, ""), 1u) << text;
    EXPECT_EQ(lines_with(text, "|error|auth_proxy: a page connection ended on an error"), 1u) << text;
    EXPECT_EQ(lines_with(text, proxy_->secret()), 0u) << text;
    EXPECT_EQ(lines_with(text, "/api/"), 0u) << text;
  }
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& request : seen) EXPECT_NE(request.target, "/api/failing");
}

#endif

}  // namespace
}  // namespace hx::auth_proxy::testing
