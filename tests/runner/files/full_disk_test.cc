// A full disk and a HOME that cannot be written: the file tasks answer their errors, a good file
// is never replaced by a half-written one, the audit log's failure is logged once, and the
// runner goes on serving. The project folder (or HOME) is a small tmpfs mounted for the test.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/base64.h"
#include "runner/files/files_fixture.h"
#include "runner/files/project_wire_fixture.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

// A tmpfs of `options` mounted on `dir` for the object's life; error() tells why it is not.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& dir, const std::string& options) : dir_(dir) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (error_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  std::string error_;
};

// Warnings and errors that reach the default logger, kept in memory.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<LogLines>()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink_));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::size_t count(std::string_view part) {
    std::size_t n = 0;
    for (const auto& l : sink_->lines()) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<LogLines> sink_;
};

// Fills the file system that holds `dir` to the last byte; false when it would not fill.
bool fill_up(const fs::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  for (std::size_t size = block.size(); size > 0;) {
    if (::write(fd, block.data(), size) < 0) {
      if (errno != ENOSPC) break;
      size /= 2;
    }
  }
  ::close(fd);
  struct statvfs st {};
  return ::statvfs(dir.c_str(), &st) == 0 && st.f_bavail == 0;
}

// Compares file contents without printing a large one.
::testing::AssertionResult holds(const fs::path& file, const std::string& expected) {
  const std::string got = read_file(file);
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << file.filename() << " holds " << got.size() << " bytes, starting \"" << got.substr(0, 20) << "\"";
}

std::string b64(const std::string& text) { return hx::base64_encode(text); }

class FullDisk : public ProjectWireTest {};

struct FullDiskCase {
  std::string event;
  json request;
  std::string error;
};

TEST_F(FullDisk, WritesFailWithTheirErrorsAndLeaveGoodFilesWhole) {
  TmpfsMount disk(project, "size=256k");
  if (!disk.error().empty()) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
  }
  set_mode("free");
  const std::string good = "good content\n";
  ASSERT_EQ(run_task("runner.write_file",
                     {{"task_id", "w0"}, {"path", "good.txt"}, {"content", good}})["exit_code"],
            0);
  ASSERT_EQ(
      run_task("runner.materialize", {{"task_id", "m0"},
                                      {"subdir", "docs"},
                                      {"files", {{{"name", "doc.txt"}, {"b64", b64(good)}}}}})["exit_code"],
      0);
  ASSERT_TRUE(fill_up(project));

  const std::string big(64 * 1024, 'x');
  const std::string no_space = std::strerror(ENOSPC);
  const std::vector<FullDiskCase> cases = {
      {"runner.write_file",
       {{"path", "good.txt"}, {"content", big}},
       "could not write good.txt: " + no_space},
      {"runner.write_file", {{"path", "new.txt"}, {"content", big}}, "could not write new.txt: " + no_space},
      {"runner.edit_file",
       {{"path", "good.txt"}, {"old_string", "good"}, {"new_string", big}},
       "could not write good.txt: " + no_space},
      {"runner.fs.write_bytes",
       {{"path", "good.txt"}, {"content_b64", b64(big)}},
       "could not write good.txt: " + no_space},
      {"runner.materialize",
       {{"subdir", "docs"}, {"files", {{{"name", "doc.txt"}, {"b64", b64(big)}}}}},
       "could not write doc.txt: " + no_space},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].event);
    json request = cases[i].request;
    request["task_id"] = "f" + std::to_string(i);
    const json answer = answer_of(request["task_id"], send(cases[i].event, request));
    EXPECT_EQ(answer.value("error", ""), cases[i].error) << answer.dump().substr(0, 300);
    EXPECT_TRUE(holds(project / "good.txt", good));
    EXPECT_TRUE(holds(project / "docs" / "doc.txt", good));
  }
  // Nothing half-written is left behind beside the files.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(project))
    names.insert(fs::relative(e.path(), project).string());
  EXPECT_EQ(names, (std::set<std::string>{"docs", "docs/doc.txt", "filler", "good.txt"}));

  // The runner still serves, and writes again once there is room.
  EXPECT_EQ(run_task("runner.read_file", {{"task_id", "r1"}, {"path", "good.txt"}, {"raw", true}})["stdout"],
            good);
  fs::remove(project / "filler");
  EXPECT_EQ(
      run_task("runner.write_file", {{"task_id", "w1"}, {"path", "good.txt"}, {"content", big}})["exit_code"],
      0);
  EXPECT_TRUE(holds(project / "good.txt", big));
}

struct AuditCase {
  const char* name;
  const char* mount_options;
  bool fill;
};

// HOME's .halvanth on a read-only or a full file system: every task still answers, the failure
// is logged once, and records are written again once the folder takes them.
TEST_F(FullDisk, AnUnwritableAuditLogIsLoggedOnceAndTasksStillAnswer) {
  const AuditCase cases[] = {{"read-only", "ro,size=64k", false}, {"full", "size=64k", true}};
  const fs::path data = home.path() / ".halvanth";
  fs::create_directories(data);
  set_mode("free");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    {
      TmpfsMount disk(data, c.mount_options);
      if (!disk.error().empty()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
      }
      if (c.fill) {
        ASSERT_TRUE(fill_up(data));
      }
      for (int i = 0; i < 3; ++i) {
        const std::string id = std::string(c.name) + std::to_string(i);
        EXPECT_EQ(run_task("runner.write_file",
                           {{"task_id", id}, {"path", id + ".txt"}, {"content", "x"}})["exit_code"],
                  0);
        EXPECT_TRUE(holds(project / (id + ".txt"), "x"));
      }
      EXPECT_EQ(log.count("cannot be written"), 1u);
    }
    const std::string again = std::string(c.name) + "-again";
    EXPECT_EQ(run_task("runner.write_file",
                       {{"task_id", again}, {"path", again + ".txt"}, {"content", "x"}})["exit_code"],
              0);
    const auto done = audited("write_file.done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back()["task_id"], again);
    EXPECT_EQ(log.count("is written again"), 1u);
  }
}

}  // namespace
}  // namespace hx::runner::test
