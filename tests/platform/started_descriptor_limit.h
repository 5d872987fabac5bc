#pragma once
// Puts the test process where the app is once started: it began with a soft limit of
// descriptors below the hard limit and raised it to the hard limit. The limit found before is
// set back at the end.
#include <sys/resource.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/descriptor_limit.h"

namespace hx::testing {

class StartedDescriptorLimit {
 public:
  StartedDescriptorLimit() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0);
    // The usual default of a desktop session, or less where the hard limit is lower still.
    started_ = std::min<rlim_t>(1024, before_.rlim_max - 1);
    const rlimit start{started_, before_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
    const auto raised = hx::platform::raise_descriptor_limit();
    EXPECT_TRUE(raised) << raised.error();
    rlimit now{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, before_.rlim_max) << "the soft limit is raised to the hard limit";
  }
  ~StartedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  StartedDescriptorLimit(const StartedDescriptorLimit&) = delete;
  StartedDescriptorLimit& operator=(const StartedDescriptorLimit&) = delete;

  // The soft limit the process started with, which the programs it starts get back.
  rlim_t started() const { return started_; }

 private:
  rlimit before_{};
  rlim_t started_ = 0;
};

}  // namespace hx::testing
