// Which arguments are links of the application's schemes: the launch hands those to the running
// instance and the deep-link module reports them, and a restart starts the executable again
// without them (a sign-in code handled once must not be delivered twice).
#include "framework/link_arguments.h"

#include <gtest/gtest.h>

namespace hx::fw {
namespace {

TEST(LinkArguments, AnArgumentIsALinkWhenItStartsWithAConfiguredSchemeAndAColon) {
  const std::vector<std::string> ours = {"halvanth"};
  struct Case {
    std::vector<std::string> schemes;
    std::string_view arg;
    bool link;
  };
  const Case cases[] = {
      {ours, "halvanth://auth?code=x", true},
      {ours, "halvanth:", true},  // bare: the scheme and its colon are a link already
      {ours, "HALVANTH://auth", true},
      {ours, "HalVanth:y", true},
      {{"other", "halvanth"}, "halvanth:z", true},
      {{"Halvanth"}, "halvanth:z", true},  // a configured scheme in capitals too
      {ours, "other:x", false},
      {ours, "halvanthx://y", false},
      {ours, "halvant:x", false},
      {ours, "halvanth", false},
      {ours, "", false},
      {ours, "--automation", false},
      {ours, "/home/u/file.txt", false},
      {ours, "--flag=halvanth:x", false},
      {ours, "https://halvanth:1/", false},
      {ours, " halvanth:x", false},
      {{"other"}, "halvanth:y", false},
      {{}, "halvanth:y", false},
      {{""}, ":y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_scheme_link(c.schemes, c.arg), c.link) << testing::PrintToString(c.schemes) << " " << c.arg;
  }
}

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
