/*
 * Checks how readLines cuts a stream into lines when the text arrives in chunks of varying size. A
 * fake reader hands out a fixed text piece by piece, and a helper collects the lines along with
 * the reason the reading ended. The cases cover line endings, the length limit and a failing read.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "launch/output_reader.hpp"

namespace qv {
namespace {

// Hands out the text in pieces of the given size.
ChunkReader pieces(std::string text, size_t size, size_t* consumed = nullptr) {
  // Shared because the lambda's call operator is const and could not advance a plain captured
  // number.
  auto at = std::make_shared<size_t>(0);
  return [text = std::move(text), size, at, consumed](char* buf, size_t len) -> Result<size_t> {
    // Once the text is used up this is 0, which readLines takes as the end of the stream.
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
  // A piece size of 1 puts each "\r" and its "\n" in different chunks.
  for (size_t piece : {1, 2, 3, 7, 4096}) {
    ReadEnd end{};
    EXPECT_EQ(lines(text, piece, 100, &end), want) << piece;
    EXPECT_EQ(end, ReadEnd::EndOfStream);
  }
  EXPECT_TRUE(lines("", 10, 100).empty());
  // Just one "\r" before the line break is dropped.
  EXPECT_EQ(lines("a\r\r\n", 10, 100), std::vector<std::string>{"a\r"});
}

TEST(OutputReader, OverlongLineEndsTheLinesButTheStreamIsDrained) {
  const std::string text =
      "short\n" + std::string(11, 'x') + "\nnever\nseen\n" + std::string(100000, 'y') + "\n";
  for (size_t piece : {1, 5, 65536}) {
    ReadEnd end{};
    size_t consumed = 0;
    EXPECT_EQ(lines(text, piece, 10, &end, &consumed), std::vector<std::string>{"short"});
    EXPECT_EQ(end, ReadEnd::LineTooLong);
    EXPECT_EQ(consumed, text.size());  // read to the end, so the writer never blocks
  }
  // Exactly the limit passes.
  EXPECT_EQ(lines(std::string(10, 'z') + "\r\nok\n", 3, 10),
            (std::vector<std::string>{std::string(10, 'z'), "ok"}));
}

TEST(OutputReader, ReadErrorEndsTheReader) {
  int calls = 0;
  ReadEnd end = readLines(
      [&](char* buf, size_t) -> Result<size_t> {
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
