#pragma once
// A file written beside its destination and moved over it in one rename, so the destination is
// always either the old file or the whole new one. The file is created exclusively (never
// through a link), readable only by us, and unlinked unless it is committed.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace hx::platform {

class StagedFile {
 public:
  // A new file "<prefix><random>" in `dir`, mode 0600.
  static Result<StagedFile> create(const std::filesystem::path& dir, std::string_view prefix);

  StagedFile(StagedFile&&) noexcept = default;
  StagedFile& operator=(StagedFile&&) noexcept = default;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  Result<void> write(std::string_view bytes);
  // The whole file, read back through our own descriptor.
  Result<std::string> read_all() const;
  // Takes the permission bits of `like`, flushes the data to disk and keeps only a read-only
  // descriptor (a descriptor open for writing would make running the file fail).
  Result<void> seal(const std::filesystem::path& like);
  // Whether the file is a program of this machine (its ELF header), read through our descriptor;
  // the error reads "not a program for this machine".
  Result<void> check_native_program() const;
  // A path that runs this very file through our descriptor, never through its name.
  std::filesystem::path descriptor_path() const;
  // Renames the file over `target` in the same folder once its name still leads to our file,
  // then flushes the folder. Afterwards nothing is unlinked.
  Result<void> commit(const std::filesystem::path& target);

 private:
  StagedFile(Fd file, Fd dir, std::filesystem::path path);
  Fd file_;
  Fd dir_;
  std::filesystem::path path_;
  bool committed_ = false;
};

// Removes the files "<prefix>*" that an interrupted earlier run left in `dir`.
void remove_staged_leftovers(const std::filesystem::path& dir, std::string_view prefix);

// Whether we may create files in `dir` (a read-only mount counts as not writable).
bool writable_folder(const std::filesystem::path& dir);

}  // namespace hx::platform
