#pragma once
// The file transfer engine: takes a list of files of known size and SHA-1,
// drops those already present, and downloads the rest with parallel workers.
// Each file is tried on its official and mirror URL plus any alternates, with
// hedging between the first two sources, a watchdog against stalled or
// crawling transfers, ranged download for large files, and verification
// before placement: the destination only ever receives checked bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace qv::dl {

enum class Verify { Off, On };

struct File {
  std::string URL;               // primary URL; its sources come from Candidates
  std::string Path;              // destination
  std::string SHA1;              // expected, any letter case; empty = no hash check
  int64_t Size = 0;              // expected bytes; 0 = not given, negative = any
  std::vector<std::string> Alt;  // further URLs, tried after the candidates
  // The folder the destination lies in and must not leave (the game folder),
  // or empty. With a root, the folders on the way are made inside it: one
  // that is a link leading out fails the file, and the bytes are placed
  // through the folder opened there, never through a path looked up again.
  std::string rootDir;

  // Whether the destination already holds the file: it exists, is not a
  // folder, has the expected size (or is not empty when none is given), and
  // with Verify::On also the expected SHA-1.
  bool Present(Verify verify) const;
};

// The file's SHA-1 in lower-case hexadecimal.
Result<std::string> fileSHA1(const std::string& path);

// The files not present (size check only), without repeated destinations,
// in their order. Destinations differing only in letter case are one file
// where the system's paths ignore case (Windows), two on Linux.
std::vector<File> missing(const std::vector<File>& files);

// Downloads what is missing of `files` with at most `workers` transfers at
// once, the parts of ranged files included (below 1 means 16; the Threads
// setting where the caller has it). Large and small files are handed out side
// by side, largest and smallest first, so that the share of bytes and the
// share of files given out stay level; once none is left, idle workers join
// the ranged files still under way as further connections, one slot each. Reports to `report` (if
// given) every 150 ms and once at the end; a batch with nothing to do returns at once without any
// report. The first failure cancels the rest and is returned
// ("下载失败 %s：%v"); a cancelled context returns its own error.
Status Batch(const Context& ctx, const std::string& label, const std::vector<File>& files,
             int workers, const Reporter& report = {});

// The number of worker tasks Batch starts for a worker setting and a count of
// missing files.
int batchWorkers(int workers, size_t files);

}  // namespace qv::dl
