/*
 * Adapts strings and scattered buffers to the raw calls of libsnappy. Both compressors end in
 * Snappy_Compress, which gives the output its worst-case size and trims it afterwards; the
 * scattered form first copies its pieces into one string. The uncompressing functions write into
 * memory the caller owns, so the result must fit there.
 */
#include "runa/platform/snappy.h"

#include <snappy.h>

#include <algorithm>

namespace runa {
namespace port {

bool Snappy_Compress(const char* input, size_t length, std::string* output) {
  // RawCompress is given no capacity, so the string must have its worst-case size before the data
  // pointer is taken.
  output->resize(snappy::MaxCompressedLength(length));
  size_t compressed_length = 0;
  snappy::RawCompress(input, length, output->data(), &compressed_length);
  output->resize(compressed_length);
  return true;
}

bool Snappy_CompressFromIOVec(const struct iovec* iov, size_t iov_count,
                              size_t uncompressed_length, std::string* output) {
  // This libsnappy has no compression from scattered buffers: gather first.
  std::string gathered;
  gathered.reserve(uncompressed_length);
  for (size_t i = 0; i < iov_count && gathered.size() < uncompressed_length; ++i) {
    // The last buffer may be used in part: with 8 bytes gathered of 10 wanted, a 5-byte buffer
    // gives 2.
    const size_t take = std::min(iov[i].iov_len, uncompressed_length - gathered.size());
    gathered.append(static_cast<const char*>(iov[i].iov_base), take);
  }
  if (gathered.size() < uncompressed_length) return false;
  return Snappy_Compress(gathered.data(), gathered.size(), output);
}

bool Snappy_GetUncompressedLength(const char* input, size_t length, size_t* result) {
  return snappy::GetUncompressedLength(input, length, result);
}

bool Snappy_Uncompress(const char* input, size_t length, char* output, size_t output_capacity) {
  size_t uncompressed_length = 0;
  // RawUncompress takes no capacity either, so the length stored in the data is compared with the
  // buffer first.
  if (!snappy::GetUncompressedLength(input, length, &uncompressed_length) ||
      uncompressed_length > output_capacity) {
    return false;
  }
  return snappy::RawUncompress(input, length, output);
}

bool Snappy_UncompressToIOVec(const char* compressed, size_t compressed_length,
                              const struct iovec* iov, size_t iov_count) {
  return snappy::RawUncompressToIOVec(compressed, compressed_length, iov, iov_count);
}

}  // namespace port
}  // namespace runa
