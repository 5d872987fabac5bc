/*
 * Tests locating the core executable, the sign-in probe and the port-file path. find_core_binary
 * takes an optional resource folder and an optional PATH value. The resource folder's
 * binaries/halvanth comes first, then PATH entries in order, skipping empty and relative entries.
 * Any existing entry counts, even a folder. The one-argument overload takes SidecarPaths and reads
 * the process's PATH. core_signed_in is true only when "whoami" runs and exits 0.
 */
#include "core_sidecar/core_binary.h"

#include "core_sidecar/port_file.h"
#include "standin_core.h"

namespace hx::sidecar::testing {
namespace {

// Empty subclass that reuses StandinCore's temporary folders and resource core.
class CoreLookup : public StandinCore {};

TEST_F(CoreLookup, LookupOrderTable) {
  // Folders: res (holds binaries/halvanth), p1 and p2 (each hold halvanth),
  // none (empty), dirp (holds a folder named halvanth), and cwd-relative ones.
  const fs::path res = root_ / "res";
  const fs::path p1 = root_ / "p1", p2 = root_ / "p2", none = root_ / "none";
  const fs::path dirp = root_ / "dirp";
  for (const auto& p : {p1, p2}) install_core(p / kCoreName, root_, root_ / "home");
  fs::create_directories(none);
  fs::create_directories(dirp / kCoreName);
  // Empty and relative entries would mean the current folder: give it a core.
  const fs::path saved_cwd = fs::current_path();
  // The working folder moves to root_ so that, if empty or relative entries were used, they would
  // find the cores installed next. It is restored after the table.
  fs::current_path(root_);
  install_core(root_ / kCoreName, root_, root_ / "home");
  install_core(root_ / "rel" / kCoreName, root_, root_ / "home");

  struct Case {
    const char* name;
    std::optional<fs::path> resource;
    std::optional<std::string> path_var;
    std::optional<fs::path> expected;
  };
  // In the first case res already holds core_ from the fixture, so it wins over p1. "a folder
  // counts as present" expects dirp's halvanth folder ahead of p1's real core.
  const Case cases[] = {
      {"resource folder before PATH", res, p1.string(), core_},
      {"first PATH entry wins", none, none.string() + ":" + p1.string() + ":" + p2.string(), p1 / kCoreName},
      {"no resource folder", std::nullopt, p2.string() + ":" + p1.string(), p2 / kCoreName},
      {"no PATH", none, std::nullopt, std::nullopt},
      {"no PATH and no resource folder", std::nullopt, std::nullopt, std::nullopt},
      {"empty entries skipped", none, "::" + none.string() + ":", std::nullopt},
      {"empty PATH", none, "", std::nullopt},
      {"relative entries skipped", none, "rel:.:./rel", std::nullopt},
      {"relative skipped, absolute found", none, "rel::" + p2.string(), p2 / kCoreName},
      {"a folder counts as present", none, dirp.string() + ":" + p1.string(), dirp / kCoreName},
      {"nothing found", none, none.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_core_binary(c.resource, c.path_var), c.expected) << c.name;
  }
  fs::current_path(saved_cwd);
}

TEST_F(CoreLookup, UsesOurPathVariable) {
  fs::remove(core_);
  // The fixture's PATH names only an empty folder, so with core_ removed nothing is found.
  EXPECT_EQ(find_core_binary(paths_), std::nullopt);
  install_core(root_ / "onpath" / kCoreName, root_, root_ / "home");
  ::setenv("PATH", ("relative:" + (root_ / "onpath").string()).c_str(), 1);
  // "relative" is skipped, so the absolute onpath entry supplies the core.
  EXPECT_EQ(find_core_binary(paths_), root_ / "onpath" / kCoreName);
  ::unsetenv("PATH");
  EXPECT_EQ(find_core_binary(paths_), std::nullopt);
}

TEST_F(CoreLookup, SignedInExactlyOnExitCodeZero) {
  EXPECT_TRUE(core_signed_in(core_));
  set_code("whoami", 1);
  EXPECT_FALSE(core_signed_in(core_));
  const auto whoami = starts("whoami");
  // Two records, not four: the non-executable and missing cores never run the script.
  ASSERT_EQ(whoami.size(), 2u);
  EXPECT_EQ(whoami[0].args, std::vector<std::string>{"whoami"});
  install_core(core_, root_, root_ / "home", /*executable=*/false);
  EXPECT_FALSE(core_signed_in(core_));
  EXPECT_FALSE(core_signed_in(root_ / "missing"));
}

TEST(PortFile, UnderTheHalvanthFolderOfHome) {
  // A home folder yields .halvanth/code-host.port inside it. No home, or an empty path, yields
  // nullopt.
  EXPECT_EQ(code_host_port_file(fs::path("/home/u")), fs::path("/home/u/.halvanth/code-host.port"));
  EXPECT_EQ(code_host_port_file(std::nullopt), std::nullopt);
  EXPECT_EQ(code_host_port_file(fs::path()), std::nullopt);
}

}  // namespace
}  // namespace hx::sidecar::testing
