#ifndef BENCH_RAW_AUDIO_H_
#define BENCH_RAW_AUDIO_H_

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// The samples of a raw signed 16-bit little-endian file (the dev set's NAME.raw); empty when it
// cannot be read.
inline std::vector<std::int16_t> readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace bench

#endif  // BENCH_RAW_AUDIO_H_
