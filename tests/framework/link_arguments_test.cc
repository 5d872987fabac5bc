// A restart starts the executable again without the launch's links: a sign-in code handled
// once must not be delivered twice.
#include "framework/link_arguments.h"

#include <gtest/gtest.h>

namespace hx::fw {
namespace {

TEST(LinkArguments, ARestartDropsTheLinksOfTheConfiguredSchemes) {
  using Args = std::vector<std::string>;
  const std::vector<std::string> schemes = {"halvanth"};
  struct Case {
    Args in;
    Args out;
  };
  const Case cases[] = {
      {{"/opt/h/halvanth-desktop"}, {"/opt/h/halvanth-desktop"}},
      {{"/opt/h/halvanth-desktop", "halvanth://auth?code=spent"}, {"/opt/h/halvanth-desktop"}},
      {{"/opt/h/halvanth-desktop", "halvanth:"}, {"/opt/h/halvanth-desktop"}},
      {{"/opt/h/halvanth-desktop", "HALVANTH://auth?code=x", "HalVanth:y"}, {"/opt/h/halvanth-desktop"}},
      {{"/opt/h/halvanth-desktop", "--automation", "HALVANTH:x", "halvanthx://y", "https://halvanth:1/"},
       {"/opt/h/halvanth-desktop", "--automation", "halvanthx://y", "https://halvanth:1/"}},
      {{"/opt/h/halvanth-desktop", "mailto:a@b.c", "halvanth", "--flag=halvanth:x"},
       {"/opt/h/halvanth-desktop", "mailto:a@b.c", "halvanth", "--flag=halvanth:x"}},
      {{"halvanth:argv0-is-kept", "halvanth:z"}, {"halvanth:argv0-is-kept"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_link_arguments(schemes, c.in), c.out) << testing::PrintToString(c.in);
  }
  // Another application's scheme is its own.
  EXPECT_EQ(without_link_arguments({"other"}, {"/x", "halvanth:y", "OTHER:z"}), (Args{"/x", "halvanth:y"}));
  EXPECT_EQ(without_link_arguments({}, {"/x", "halvanth:y"}), (Args{"/x", "halvanth:y"}));
}

}  // namespace
}  // namespace hx::fw
