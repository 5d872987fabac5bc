/*
 * Checks the reply object a command handler receives. However many copies exist or threads race,
 * only the first resolve or reject reaches the deliver callback, through one post. Dropping the
 * last unanswered copy delivers a rejection that names the command. Sink guards its records with a
 * mutex because deliveries may come from any thread.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "framework/reply_state.h"

namespace hx::fw {
namespace {

// Records every delivery and where the poster ran it.
struct Sink {
  std::mutex mutex;
  std::vector<hx::Result<nlohmann::json>> answers;
  int posted = 0;

  Reply make(const std::string& command) {
    return detail::make_reply(
        command,
        [this](hx::Result<nlohmann::json> r) {
          std::lock_guard lock(mutex);
          answers.push_back(std::move(r));
        },
        [this](std::function<void()> fn) {
          {
            std::lock_guard lock(mutex);
            ++posted;
          }
          // The poster runs each task at once on the calling thread, so an answer is recorded
          // before resolve or reject returns.
          fn();
        });
  }
};

TEST(Reply, FirstAnswerWinsAmongCopiesAndThreads) {
  Sink sink;
  {
    Reply reply = sink.make("cmd");
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([copy = reply, i] {
        if (i % 2 == 0) {
          copy.resolve(i);
        } else {
          copy.reject("no " + std::to_string(i));
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(reply.answered());
  }
  // Sixteen threads answered through their own copies, yet exactly one answer and one post were
  // recorded.
  EXPECT_EQ(sink.answers.size(), 1u);
  EXPECT_EQ(sink.posted, 1);
}

TEST(Reply, AnUnansweredCallIsRejectedWhenItsLastCopyGoes) {
  Sink sink;
  {
    Reply reply = sink.make("runner_get_mode");
    Reply copy = reply;
    EXPECT_FALSE(copy.answered());
  }
  ASSERT_EQ(sink.answers.size(), 1u);
  ASSERT_FALSE(sink.answers[0].has_value());
  // The rejection text is built from the command name given to make_reply.
  EXPECT_EQ(sink.answers[0].error(), "command runner_get_mode ended without an answer");
}

TEST(Reply, ResolvedValueAndRejectionTextArriveUnchanged) {
  Sink sink;
  sink.make("a").resolve(nlohmann::json{{"k", {1, 2}}});
  sink.make("b").reject("invalid mode");
  sink.make("c").settle(nlohmann::json(nullptr));
  ASSERT_EQ(sink.answers.size(), 3u);
  EXPECT_EQ(*sink.answers[0], (nlohmann::json{{"k", {1, 2}}}));
  EXPECT_EQ(sink.answers[1].error(), "invalid mode");
  EXPECT_TRUE(sink.answers[2]->is_null());
}

}  // namespace
}  // namespace hx::fw
