#pragma once
// Small real pictures made on the fly, for tests that need valid headers.

#include <string>

namespace qv::testing {

std::string pngOf(int width, int height);
std::string jpegOf(int width, int height);
// A GIF header with a logical screen of the given size.
std::string gifOf(int width, int height);

}  // namespace qv::testing
