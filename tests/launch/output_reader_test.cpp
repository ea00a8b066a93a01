/*
 * Feeds fixed texts to readLines through an in-memory ChunkReader and checks the lines and the
 * ReadEnd that come out. The helper lines() joins the two and, on request, passes back the end
 * reason and the number of bytes taken from the source. The line-splitting and cutting checks
 * repeat one expectation over several piece sizes, so that line ends, cuts and characters also
 * fall on the border between two reads.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "launch/output_reader.hpp"

namespace qv {
namespace {

// Hands out the text in pieces of the given size.
ChunkReader pieces(std::string text, size_t size, size_t* consumed = nullptr) {
  // The offset sits behind a shared pointer because the lambda is not mutable, and because copies
  // of the reader must go on from the same place.
  auto at = std::make_shared<size_t>(0);
  return [text = std::move(text), size, at, consumed](char* buf, size_t len) -> Result<size_t> {
    // The last term falls to 0 once the text is used up, so further calls return 0, which is how
    // the stream's end is told.
    size_t n = std::min({size, len, text.size() - *at});
    std::copy_n(text.data() + *at, n, buf);
    *at += n;
    if (consumed) *consumed = *at;
    return n;
  };
}

std::vector<std::string> lines(const std::string& text, size_t piece, size_t maxLine,
                               ReadEnd* end = nullptr, size_t* consumed = nullptr) {
  std::vector<std::string> out;
  ReadEnd e = readLines(
      pieces(text, piece, consumed), [&](std::string&& l) { out.push_back(l); }, maxLine);
  if (end) *end = e;
  return out;
}

TEST(OutputReader, SplitsLinesWhateverThePieces) {
  const std::string text = "one\r\ntwo\n\nbad \xff\xfe\x80 bytes\r\nlast";
  const std::vector<std::string> want = {"one", "two", "", "bad \xff\xfe\x80 bytes", "last"};
  // With pieces of 1 byte, "\r" and its "\n" arrive in separate reads, as do the bytes of the
  // invalid sequence.
  for (size_t piece : {1, 2, 3, 7, 4096}) {
    ReadEnd end{};
    EXPECT_EQ(lines(text, piece, 100, &end), want) << piece;
    EXPECT_EQ(end, ReadEnd::EndOfStream);
  }
  EXPECT_TRUE(lines("", 10, 100).empty());
  // Only the one "\r" next to the "\n" belongs to the line end.
  EXPECT_EQ(lines("a\r\r\n", 10, 100), std::vector<std::string>{"a\r"});
}

TEST(OutputReader, OverlongLinesAreCutAndTheNextLinesFollow) {
  const std::string text =
      "short\n" + std::string(11, 'x') + "\nafter\n" + std::string(100000, 'y') + "\r\nlast\n";
  const std::vector<std::string> want = {"short", std::string(10, 'x') + "…", "after",
                                         std::string(10, 'y') + "…", "last"};
  for (size_t piece : {1, 5, 10, 11, 65536}) {
    ReadEnd end{};
    size_t consumed = 0;
    EXPECT_EQ(lines(text, piece, 10, &end, &consumed), want) << piece;
    EXPECT_EQ(end, ReadEnd::EndOfStream);
    // The dropped part of a long line must still be drained, or the writer's later lines would
    // never be reached.
    EXPECT_EQ(consumed, text.size());
  }
  // Exactly the limit passes, with or without "\r"; one more byte is cut.
  EXPECT_EQ(lines(std::string(10, 'z') + "\r\nok\n", 3, 10),
            (std::vector<std::string>{std::string(10, 'z'), "ok"}));
  EXPECT_EQ(lines(std::string(10, 'z') + "\nok", 3, 10),
            (std::vector<std::string>{std::string(10, 'z'), "ok"}));
  EXPECT_EQ(lines(std::string(11, 'z'), 4, 10),
            std::vector<std::string>{std::string(10, 'z') + "…"});
  // The cut never splits a character: "é" is two bytes, "中" three.
  EXPECT_EQ(lines("aaaaaaaaa\xc3\xa9"
                  "b\n",
                  4, 10),
            std::vector<std::string>{"aaaaaaaaa…"});
  // 8 + 3 = 11 bytes is over the limit of 10, so the whole character goes. Below, 7 + 3 = 10 fits
  // and only the "b" is cut.
  EXPECT_EQ(lines("aaaaaaaa\xe4\xb8\xad\n", 4, 10), std::vector<std::string>{"aaaaaaaa…"});
  EXPECT_EQ(lines("aaaaaaa\xe4\xb8\xad"
                  "b\n",
                  4, 10),
            std::vector<std::string>{"aaaaaaa\xe4\xb8\xad…"});
}

// A line far past the limit costs the reader no more than the limit, and
// what the game prints after it is still seen.
TEST(OutputReader, AHugeLineDoesNotHideTheNextOnes) {
  const std::string text =
      std::string(5 << 20, 'x') + "\njava.lang.OutOfMemoryError: Java heap space\n";
  std::vector<std::string> got;
  size_t longest = 0;
  readLines(pieces(text, 65536), [&](std::string&& l) {
    // Capacity rather than size shows what was allocated while the 5 MiB line went by.
    longest = std::max(longest, l.capacity());
    got.push_back(l);
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(kMaxLogLine, 'x') + "…");
  EXPECT_EQ(got[1], "java.lang.OutOfMemoryError: Java heap space");
  EXPECT_LE(longest, kMaxLogLine + 16);
}

TEST(OutputReader, ReadErrorEndsTheReader) {
  int calls = 0;
  ReadEnd end = readLines(
      [&](char* buf, size_t) -> Result<size_t> {
        // The failure comes while "b" is still an unfinished line. Only the end reason is checked
        // here.
        if (calls++ == 0) {
          std::copy_n("a\nb", 3, buf);
          return size_t{3};
        }
        return fail("broken pipe");
      },
      [&](std::string&&) {});
  EXPECT_EQ(end, ReadEnd::ReadError);
}

}  // namespace
}  // namespace qv
