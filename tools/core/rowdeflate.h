#pragma once
// A zlib stream for rows of pixels, made of runs only: each byte is either copied
// from the pixel before, from the row above, or written as it is.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex {

// `rows` rows of `rowBytes` bytes each, pixels `pixelBytes` wide (1 for 1-bit and
// grey rows); replaces `out` with the stream.
void rowDeflate(const uint8_t *data, size_t rows, size_t rowBytes, size_t pixelBytes, std::vector<uint8_t> &out);

} // namespace morvex
