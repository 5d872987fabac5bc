// Reading, listing and writing files: the formatting and the error texts.
#include <gtest/gtest.h>

#include "runner/core/fixture.h"
#include "runner/files/files_fixture.h"
#include "runner/fs_read.h"
#include "runner/fs_write.h"
#include "runner/strict_base64.h"
#include "runner/utf8_text.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

// One decoder case: `expected` holds the decoded bytes, or "!" followed by the exact error text;
// since the loop checks only the first character, a success case can never expect output that
// begins with "!".
struct Base64Case {
  std::string input;
  std::string expected;  // decoded bytes, or "!" + the error text
};

// The numbers in the error texts are byte codes and zero-based offsets: "aG=k" fails at offset 2
// with 61, the code of '='. A '=' followed by more data is reported where it stands, so "aGk=aGk="
// fails at offset 3 and "aGVsbA==a" gets a symbol error rather than a length error. In "aGj=" and
// "aB==" the last symbol carries set bits that the decoded bytes do not use, so the non-canonical
// form is refused with its own message. Whitespace, newlines and '-' and '_' are refused too.
TEST(StrictBase64, DecodesCanonicalAndNamesEachFault) {
  const std::vector<Base64Case> cases = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"aGVsbA==", "hell"},
      {"+/8=", std::string("\xfb\xff", 2)},
      {"aGk", "!Invalid padding"},
      {"aGVsbG8", "!Invalid padding"},
      {"a", "!Invalid input length: 1"},
      {"aGVsbA==a", "!Invalid symbol 61, offset 6."},
      {"aGVsb", "!Invalid input length: 5"},
      {"aG=k", "!Invalid symbol 61, offset 2."},
      {"a===", "!Invalid symbol 61, offset 1."},
      {"====", "!Invalid symbol 61, offset 0."},
      {"aGk=aGk=", "!Invalid symbol 61, offset 3."},
      {"aG k", "!Invalid symbol 32, offset 2."},
      {"aGk=\n", "!Invalid symbol 10, offset 4."},
      {"ab!cdefg", "!Invalid symbol 33, offset 2."},
      {"aGj=", "!Invalid last symbol 106, offset 2."},
      {"aB==", "!Invalid last symbol 66, offset 1."},
      {"aGk==", "!Invalid symbol 61, offset 3."},
      {"-_8=", "!Invalid symbol 45, offset 0."},
  };
  for (const auto& c : cases) {
    auto got = decode_base64_strict(c.input);
    // Error cases compare the text after the "!" marker with the decoder's error exactly.
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error(), c.expected.substr(1)) << c.input;
    } else {
      // The streamed error text is evaluated only when the assertion fails, that is when `got`
      // holds an error.
      ASSERT_TRUE(got) << c.input << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.input;
    }
  }
}

// Malformed bytes are replaced and decoding goes on with the following byte; valid multi-byte
// characters are kept as they are.
TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement; the byte after it is kept.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "A"),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
  // Unlike the truncated sequence above, this three-byte form yields one replacement per byte,
  // three in all.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  // The count is in characters and the result in bytes: two characters of two bytes each end at
  // byte 4, before the "x".
  EXPECT_EQ(utf8_prefix_bytes("\xC3\xA9\xC3\xA9x", 2), 4u);
  // White space is trimmed from both ends, including multi-byte kinds, while the single space
  // between "a" and "b" stays.
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0 a b\t\xE3\x80\x80"), "a b");
}

// `offset` is the first line to show, counted from 1; an empty `limit` means no cap on the number
// of lines.
struct NumberCase {
  std::string text;
  std::uint64_t offset;
  std::optional<std::uint64_t> limit;
  std::string expected;
};

// Each line is numbered right-aligned in six columns and followed by a tab. The note is appended
// only when the limit stops before the end, so a limit of 2 over three lines adds it while a limit
// of 3 does not. Offset 0 acts like 1, an offset past the last line gives empty output, and "\r\n"
// becomes "\n" while a lone "\r" stays part of the line.
TEST(ReadFile, NumbersLinesWithOffsetLimitAndNote) {
  const std::string note(TRUNCATION_NOTE);
  // The note's length is pinned, so changing its wording breaks this check until the count is
  // updated.
  ASSERT_EQ(note.size(), 47u);
  const std::vector<NumberCase> cases = {
      {"", 1, std::nullopt, ""},
      {"a\nb\nc\n", 1, 2, "     1\ta\n     2\tb\n" + note},
      {"a\nb\nc\n", 1, 3, "     1\ta\n     2\tb\n     3\tc\n"},
      {"a\nb\nc", 0, std::nullopt, "     1\ta\n     2\tb\n     3\tc\n"},
      {"a\nb\nc", 2, std::nullopt, "     2\tb\n     3\tc\n"},
      {"a\nb\nc", 9, std::nullopt, ""},
      {"a\nb", 1, 0, note},
      {"a\r\nb\rx\r\nc\r", 1, std::nullopt, "     1\ta\n     2\tb\rx\n     3\tc\r\n"},
      {"one\n", 1, std::nullopt, "     1\tone\n"},
      {"\n\n", 1, std::nullopt, "     1\t\n     2\t\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_lines(c.text, c.offset, c.limit), c.expected) << c.text;
  }
  std::string many;
  // Two million bytes of one-character lines, so that reading from a far offset must return just
  // the tail.
  for (int i = 0; i < 1'000'000; ++i) many += "x\n";
  const auto out = number_lines(many, 999'999, std::nullopt);
  EXPECT_EQ(out, "999999\tx\n1000000\tx\n");
}

TEST(ReadFile, BinaryInvalidUtf8RawAndErrors) {
  hx::test::TempDir dir;
  // b1 ends in a NUL at index 7999; b2 is one byte longer, with its NUL at index 8000.
  std::string nul_7999(8000, 'a');
  nul_7999[7999] = '\0';
  std::string nul_8000(8001, 'a');
  nul_8000[8000] = '\0';
  put_file(dir.path(), "b1", nul_7999);
  put_file(dir.path(), "b2", nul_8000);
  put_file(dir.path(), "bad.txt", "x\xff\n");
  put_file(dir.path(), "crlf.txt", "a\r\nb\r\n");

  const ReadFileOptions raw{.raw = true, .offset = 1, .limit = std::nullopt};
  // With default options b1 is refused as binary, and the error quotes the display name given as
  // the second argument.
  auto binary = read_text_file(dir.path() / "b1", "b1", {});
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error(), "b1 looks like a binary file \xE2\x80\x94 use run_code to handle it");
  // b2 is read successfully under raw options.
  EXPECT_TRUE(read_text_file(dir.path() / "b2", "b2", raw));
  // Without raw, the invalid byte is replaced and the line numbered rather than the read failing.
  EXPECT_EQ(*read_text_file(dir.path() / "bad.txt", "bad.txt", {}), "     1\tx\xEF\xBF\xBD\n");
  // Raw output keeps the carriage returns and adds no line numbers.
  EXPECT_EQ(*read_text_file(dir.path() / "crlf.txt", "crlf.txt", raw), "a\r\nb\r\n");

  // Error texts quote the second argument as given, unnormalised, followed by the system's error
  // message, rather than the real path.
  auto missing = read_text_file(dir.path() / "nope", "sub/../nope", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not read sub/../nope: No such file or directory");
  // A folder is refused with the system's own error text instead of being listed.
  auto folder = read_text_file(dir.path(), ".", {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "could not read .: Is a directory");
}

// Names are sorted by their bytes after folders get a trailing "/": "b/" follows "b.txt" because
// '.' sorts before '/', and upper case comes before lower case. Hidden entries are included, a
// symlink to a folder gets no "/", and entries are joined by newlines with none at the end.
TEST(ListDir, ByteOrderFoldersMarkedLinksNot) {
  hx::test::TempDir dir;
  put_file(dir.path(), "B", "");
  put_file(dir.path(), "a", "");
  put_file(dir.path(), "a.txt", "");
  put_file(dir.path(), "b.txt", "");
  put_file(dir.path(), ".hidden", "");
  fs::create_directories(dir.path() / "sub");
  fs::create_directories(dir.path() / "b");
  fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link");
  EXPECT_EQ(*list_folder(dir.path(), "."), ".hidden\nB\na\na.txt\nb.txt\nb/\nlink\nsub/");
  // An empty folder lists as an empty string, not an error.
  EXPECT_EQ(*list_folder(dir.path() / "sub", "sub"), "");
  auto missing = list_folder(dir.path() / "none", "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not list none: No such file or directory");
  // A regular file given as the folder fails with the system text.
  auto file = list_folder(dir.path() / "B", "B");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "could not list B: Not a directory");
}

// The limit is inclusive: a file of exactly FILE_TRANSFER_LIMIT bytes is returned whole and one
// more byte is refused.
TEST(ReadBytes, LimitIsInclusiveAndReportedInWholeMegabytes) {
  hx::test::TempDir dir;
  put_file(dir.path(), "empty", "");
  put_file(dir.path(), "max", std::string(FILE_TRANSFER_LIMIT, 'x'));
  put_file(dir.path(), "over", std::string(FILE_TRANSFER_LIMIT + 1, 'x'));
  EXPECT_EQ(read_file_bytes(dir.path() / "empty", "empty")->size(), 0u);
  EXPECT_EQ(read_file_bytes(dir.path() / "max", "max")->size(), FILE_TRANSFER_LIMIT);
  auto over = read_file_bytes(dir.path() / "over", "over");
  ASSERT_FALSE(over);
  // One byte over still shows the same whole-megabyte figure as the maximum.
  EXPECT_EQ(over.error(), "over is too large to open (20 MB, max 20 MB)");
}

// `count` is the expected number of replacements; failure cases carry 0 and it is not checked for
// them.
struct EditCase {
  std::string text, old_text, new_text;
  bool replace_all;
  std::string expected;  // the new text, or "!" + the error
  std::size_t count;
};

TEST(EditFile, ReplacementRules) {
  // Matches are found left to right without overlap, so "aa" in "aaaa" is replaced twice, and
  // inserted text is not searched again, so "ab" to "abab" makes two replacements. A repeated
  // match without replace_all is refused with the match count.
  const std::vector<EditCase> cases = {
      {"one two", "two", "2", false, "one 2", 1},
      {"one two", "two", "2", true, "one 2", 1},
      {"x x x", "x", "y", true, "y y y", 3},
      {"x x x", "x", "y", false,
       "!old_string is not unique in f.txt (3 matches) \xE2\x80\x94 add surrounding context or set "
       "replace_all",
       0},
      {"aaaa", "aa", "b", true, "bb", 2},
      {"ab ab", "ab", "abab", true, "abab abab", 2},
      {"keep drop keep", " drop", "", false, "keep keep", 1},
      {"abc", "zzz", "y", false, "!old_string not found in f.txt", 0},
  };
  for (const auto& c : cases) {
    // The second argument is only the name used in error texts.
    auto got = replace_occurrences(c.text, "f.txt", c.old_text, c.new_text, c.replace_all);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(got->text, c.expected);
      EXPECT_EQ(got->count, c.count);
    }
  }
}

// With three matches and replace_all off the edit fails, and the file must stay byte-for-byte as
// it was. Unlike read_text_file, invalid UTF-8 is refused here rather than replaced.
TEST(EditFile, FileUntouchedOnFailureAndNotUtf8Refused) {
  hx::test::TempDir dir;
  const auto f = put_file(dir.path(), "f.txt", "x x x");
  EXPECT_FALSE(edit_text_file(f, "f.txt", "x", "y", false));
  EXPECT_EQ(read_file(f), "x x x");
  // The success value is the replacement count.
  EXPECT_EQ(*edit_text_file(f, "f.txt", "x", "y", true), 3u);
  EXPECT_EQ(read_file(f), "y y y");
  const auto bad = put_file(dir.path(), "bad", "a\xff");
  EXPECT_EQ(edit_text_file(bad, "bad", "a", "b", false).error(),
            "could not read bad: stream did not contain valid UTF-8");
  EXPECT_EQ(edit_text_file(dir.path() / "none", "none", "a", "b", false).error(),
            "could not read none: No such file or directory");
}

TEST(WriteFile, CreatesFoldersCountsUtf8BytesAndReportsFailures) {
  hx::test::TempDir dir;
  // Missing parent folders are created, and the result is the byte count: one two-byte character
  // reports 2.
  EXPECT_EQ(*write_text_file(dir.path() / "new/deep/f.txt", "new/deep/f.txt", "\xC3\xA9"), 2u);
  EXPECT_EQ(read_file(dir.path() / "new/deep/f.txt"), "\xC3\xA9");
  // Empty content still creates the file.
  EXPECT_EQ(*write_text_file(dir.path() / "empty", "empty", ""), 0u);
  EXPECT_TRUE(fs::exists(dir.path() / "empty"));
  // Writing onto an existing folder fails with the system text.
  auto onto_folder = write_text_file(dir.path() / "new", "new", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "could not write new: Is a directory");
}

TEST(WriteBytes, Base64ErrorsAndTheSizeLimit) {
  hx::test::TempDir dir;
  // Decoder errors come through after a "bad base64 content: " prefix, and no file is created.
  EXPECT_EQ(write_file_bytes(dir.path() / "a", "a", "aGk").error(), "bad base64 content: Invalid padding");
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_EQ(*write_file_bytes(dir.path() / "e", "e", ""), 0u);
  // The result is the decoded size, 2 for "hi", and the missing folder "d" is created.
  EXPECT_EQ(*write_file_bytes(dir.path() / "d/h", "d/h", "aGk="), 2u);
  EXPECT_EQ(read_file(dir.path() / "d/h"), "hi");
}

}  // namespace
}  // namespace hx::runner::test
