/*
 * Tests the private-folder helpers. make_private_temp_dir must give distinct, empty folders of
 * mode 0700 in the system temp folder. make_folder_private is run over a table of layouts, each
 * built in its own private base folder and called under a chosen umask. check_row then compares
 * the result with what lstat shows. A folder the call made, kept or closed must end as a real
 * folder of 0700 owned by the effective user. A refused entry must keep its owner and mode. The
 * folder a link names must stay unchanged, and nothing may be created through the link.
 */
#include "platform/private_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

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
  // Masking with perms::all keeps only the nine rwx bits, and these must be exactly the owner's
  // three.
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(*a);
  fs::remove_all(*b);
}

// One entry as lstat sees it: the owner, the type and the permission bits, or none when missing.
struct Entry {
  uid_t owner;
  // The mode keeps the file type bits too, so a folder that became a link or a file compares
  // unequal.
  mode_t mode;
  bool operator==(const Entry&) const = default;
};

std::optional<Entry> entry_at(const fs::path& path) {
  struct stat st {};
  // lstat, not stat, so a link is seen as itself rather than as what it names.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Entry{st.st_uid, st.st_mode};
}

// The umask of the process for one scope.
class UmaskScope {
 public:
  // umask returns the mask it replaces, and the destructor puts it back. The mask is process-wide,
  // so later rows and tests would see it otherwise.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

// `elsewhere` is a folder of mode 0755 beside the folder under test, the target of the links.
using Layout = void (*)(const fs::path& dir, const fs::path& elsewhere);

void nothing(const fs::path&, const fs::path&) {}
void folder_at(const fs::path& dir, mode_t mode) {
  // chmod comes after creation because the mode of a new folder is cut by the umask.
  // create_directories also makes any missing parents.
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
}

struct FolderRow {
  const char* what;
  const char* dir;  // below the fixture's folder
  mode_t umask;
  Missing missing;
  Layout layout;
  std::variant<PrivateFolder, std::string_view> outcome;  // what it did, or why it left the entry
};

// Under umask 0277 even the owner's write bit is masked, yet a made folder must still come out as
// exactly 0700.
const FolderRow kFolderRows[] = {
    {"a new folder under the usual umask", "app", 022, Missing::create, nothing, PrivateFolder::made},
    {"a new folder under a umask open to everyone", "app", 0, Missing::create, nothing, PrivateFolder::made},
    {"a new folder under a umask that takes its owner's write bit", "app", 0277, Missing::create, nothing,
     PrivateFolder::made},
    {"a new folder whose parents are missing", "a/b/app", 022, Missing::create, nothing, PrivateFolder::made},
    {"a folder of 0755", "app", 022, Missing::create,
     [](const fs::path& d, const fs::path&) { folder_at(d, 0755); }, PrivateFolder::closed},
    {"a folder others may only pass through", "app", 022, Missing::create,
     [](const fs::path& d, const fs::path&) { folder_at(d, 0701); }, PrivateFolder::closed},
    {"a folder of 0755 that is not to be made", "app", 022, Missing::leave,
     [](const fs::path& d, const fs::path&) { folder_at(d, 0755); }, PrivateFolder::closed},
    {"a folder of 0700", "app", 022, Missing::create,
     [](const fs::path& d, const fs::path&) { folder_at(d, 0700); }, PrivateFolder::kept},
    {"a missing folder that is not to be made", "app", 022, Missing::leave, nothing, PrivateFolder::absent},
    {"a link to a folder of 0755", "app", 022, Missing::create,
     [](const fs::path& d, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, d); },
     kFolderIsLink},
    {"a link to a folder of 0755 that is not to be made", "app", 022, Missing::leave,
     [](const fs::path& d, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, d); },
     kFolderIsLink},
    {"a link to a missing folder", "app", 022, Missing::create,
     [](const fs::path& d, const fs::path& elsewhere) {
       // The link names a folder that does not exist, and check_row then checks that the call did
       // not create it.
       fs::create_directory_symlink(elsewhere / "missing", d);
     },
     kFolderIsLink},
    {"a file of 0644", "app", 022, Missing::create,
     [](const fs::path& d, const fs::path&) {
       ASSERT_TRUE(append_private(d, "x"));
       // A plain file stands where the folder should be, and chmod sets its mode to 0644 whatever
       // append_private gave it.
       ASSERT_EQ(::chmod(d.c_str(), 0644), 0);
     },
     kNotAFolder},
};

void check_row(const FolderRow& row) {
  SCOPED_TRACE(row.what);
  // Each row gets its own base folder, so no row sees entries left by another.
  auto base = make_private_temp_dir("private-folder-test-");
  ASSERT_TRUE(base);
  const fs::path dir = *base / row.dir;
  const fs::path elsewhere = *base / "elsewhere";
  // Giving the link target 0755 means any change of mode made through a link would show when it is
  // compared afterwards.
  folder_at(elsewhere, 0755);
  row.layout(dir, elsewhere);
  const auto before = entry_at(dir);
  const auto elsewhere_before = entry_at(elsewhere);
  // The Result is declared failed so it exists outside the umask scope. The call always overwrites
  // it.
  Result<PrivateFolder> result = fail("not run");
  {
    // The umask covers only the call. The layouts were built under the process's own mask.
    const UmaskScope mask(row.umask);
    result = make_folder_private(dir, row.missing);
  }
  if (const auto* done = std::get_if<PrivateFolder>(&row.outcome)) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *done);
    const auto after = entry_at(dir);
    if (*done == PrivateFolder::absent) {
      EXPECT_FALSE(after);
    } else {
      ASSERT_TRUE(after);
      EXPECT_TRUE(S_ISDIR(after->mode));
      // Masking with 07777 takes in the setuid, setgid and sticky bits, so those must be clear as
      // well.
      EXPECT_EQ(after->mode & 07777, 0700u) << std::oct << (after->mode & 07777);
      EXPECT_EQ(after->owner, ::geteuid());
    }
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::get<std::string_view>(row.outcome));
    // On refusal both the owner and the full mode, type included, must equal what lstat saw before
    // the call.
    EXPECT_EQ(entry_at(dir), before) << "the entry keeps its owner and mode";
  }
  EXPECT_EQ(entry_at(elsewhere), elsewhere_before) << "what a link names is not changed";
  EXPECT_FALSE(fs::exists(elsewhere / "missing")) << "nothing is made through a link";
  fs::remove_all(*base);
}

TEST(MakeFolderPrivate, ClosesOnlyThisUsersOwnFoldersAndFollowsNoLink) {
  for (const auto& row : kFolderRows) check_row(row);
}

TEST(MakeFolderPrivate, LeavesAnotherAccountsFolderAsItIs) {
  // Only root can chown a folder to another user, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  check_row({"another account's folder of 0755", "app", 022, Missing::create,
             [](const fs::path& d, const fs::path&) {
               folder_at(d, 0755);
               // After the chown the folder's owner differs from root, which is the effective user
               // here, so the call must refuse it.
               ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
             },
             kOtherAccountsFolder});
}

}  // namespace
}  // namespace hx::platform
