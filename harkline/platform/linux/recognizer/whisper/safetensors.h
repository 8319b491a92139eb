#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_SAFETENSORS_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_SAFETENSORS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace harkline {

// The element types of the tensors a model hub's weights file may hold that the Whisper loader
// converts; files with any other type are refused as a whole.
enum class SafetensorsDtype { kF32, kF16, kBf16 };

// One tensor of an open file.
struct SafetensorsTensor {
  SafetensorsDtype dtype = SafetensorsDtype::kF32;
  std::vector<std::int64_t> shape;     // outermost dimension first, as the file states it
  const std::uint8_t* data = nullptr;  // into the file's mapping: valid while the file is open
  std::size_t size = 0;                // bytes: the element count times the element's size
  std::size_t offset = 0;              // of `data` from the start of the file
};

// A weights file in the safetensors layout (an 8-byte little-endian header length, a JSON header
// that names each tensor's type, shape and byte range, then the bytes), mapped read-only. Every
// check is made once, at open(): each tensor's range lies inside the file, matches its type and
// shape, and overlaps no other.
//
// Not synchronised: one thread opens and closes it; while it is open, any number of threads may
// read the tensors' bytes. Owns the mapping and the descriptor; tensors() and find() point into
// the object and are invalid once it is closed, reopened or destroyed. A file that is cut short
// or rewritten by someone else while it is open can still fault (SIGBUS) on a read.
class SafetensorsFile {
 public:
  SafetensorsFile() = default;
  ~SafetensorsFile();
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  // Maps the file at `path` and checks its header, closing whatever was open before. On failure
  // returns false with one line saying what was wrong in `*error` (the path first), and the
  // object is closed.
  bool open(const std::string& path, std::string* error) noexcept;
  void close() noexcept;

  // Every tensor by name; the header's metadata entry is none. Empty when closed.
  const std::map<std::string, SafetensorsTensor>& tensors() const { return tensors_; }
  // The tensor named `name`, or nullptr when the file has none.
  const SafetensorsTensor* find(const std::string& name) const;

  // Tells the kernel that the pages of `tensor` (one of this file's) will not be read again, so
  // that they stop counting towards the process's resident memory; reading them afterwards still
  // works (they are read from the file once more). Any thread.
  void release(const SafetensorsTensor& tensor) const noexcept;

 private:
  bool readHeader(std::string* error);

  int fd_ = -1;
  const std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::map<std::string, SafetensorsTensor> tensors_;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_SAFETENSORS_H_
