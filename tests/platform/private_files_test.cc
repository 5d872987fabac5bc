#include "platform/private_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempDir, IsNewEmptyAndOnlyTheUsersOwn) {
  auto a = make_private_temp_dir("private-test-");
  auto b = make_private_temp_dir("private-test-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(a->filename().string().starts_with("private-test-"));
  EXPECT_TRUE(fs::is_empty(*a));
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(*a);
  fs::remove_all(*b);
}

}  // namespace
}  // namespace hx::platform
