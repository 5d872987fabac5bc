#pragma once
// A child forked from a test that runs a body as another account (or as this one) and talks with
// the test over two pipes: it sends lines, and it may wait until the test lets it go. Tests that
// need a socket of another account, or descriptors outside the test's own process, hold them
// there.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace hx::test {

// The account tests use as "another account on the machine".
inline constexpr uid_t kNobody = 65534;

class ForkedPeer {
 public:
  // The child's end of the pipes.
  class Side {
   public:
    void send(const std::string& line) {
      const std::string text = line + "\n";
      for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::write(to_test_, text.data() + sent, text.size() - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
    // Returns once the test has let the child go (or has ended).
    void wait_for_release() {
      char byte;
      while (::read(from_test_, &byte, 1) > 0) {
      }
    }

   private:
    friend class ForkedPeer;
    int to_test_ = -1;
    int from_test_ = -1;
  };

  // Forks a child that takes `account` (no supplementary groups), when one is given, and runs
  // `body`. The child uses only what a forked copy of a threaded process may: plain system calls
  // and the allocator.
  ForkedPeer(std::optional<uid_t> account, const std::function<void(Side&)>& body) {
    int up[2];
    int down[2];
    if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(up[0]);
      ::close(down[1]);
      Side side;
      side.to_test_ = up[1];
      side.from_test_ = down[0];
      if (account && (::setgroups(0, nullptr) != 0 || ::setresgid(*account, *account, *account) != 0 ||
                      ::setresuid(*account, *account, *account) != 0)) {
        side.send("error: could not take the account");
        ::_exit(1);
      }
      try {
        body(side);
      } catch (...) {
        side.send("error: the body threw");
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    from_child_ = up[0];
    to_child_ = down[1];
    if (pid_ < 0) ADD_FAILURE() << "fork";
  }

  ~ForkedPeer() { finish(); }
  ForkedPeer(const ForkedPeer&) = delete;
  ForkedPeer& operator=(const ForkedPeer&) = delete;

  // The child's next line, without its end; empty once the child has ended.
  std::string next_line() {
    std::string line;
    char c;
    while (::read(from_child_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // Lets the child go on past wait_for_release().
  void release() {
    if (to_child_ >= 0) ::close(std::exchange(to_child_, -1));
  }

  // Lets the child go and reaps it: its exit status, or -1.
  int finish() {
    release();
    if (from_child_ >= 0) ::close(std::exchange(from_child_, -1));
    int status = 0;
    if (pid_ <= 0 || ::waitpid(std::exchange(pid_, -1), &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
};

}  // namespace hx::test
