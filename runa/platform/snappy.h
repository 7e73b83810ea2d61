// Snappy compression of the platform layer, over the system's libsnappy.
#ifndef RUNA_PLATFORM_SNAPPY_H_
#define RUNA_PLATFORM_SNAPPY_H_

#include <sys/uio.h>

#include <cstddef>
#include <string>

namespace runa {
namespace port {

// Compresses `input[0, length)` into `*output`, replacing its contents.
bool Snappy_Compress(const char* input, size_t length, std::string* output);
// Compresses the first `uncompressed_length` bytes held by `iov[0, iov_count)`;
// false, with `*output` untouched, when the buffers hold fewer bytes.
bool Snappy_CompressFromIOVec(const struct iovec* iov, size_t iov_count,
                              size_t uncompressed_length, std::string* output);
bool Snappy_GetUncompressedLength(const char* input, size_t length, size_t* result);
// Uncompresses into `output[0, output_capacity)`; false when the data is
// corrupt or does not fit.
bool Snappy_Uncompress(const char* input, size_t length, char* output, size_t output_capacity);
// Uncompresses into the buffers of `iov[0, iov_count)`; false when the data is
// corrupt or does not fit.
bool Snappy_UncompressToIOVec(const char* compressed, size_t compressed_length,
                              const struct iovec* iov, size_t iov_count);

}  // namespace port
}  // namespace runa

#endif  // RUNA_PLATFORM_SNAPPY_H_
