/*
 * Maps a weights file read-only and turns its JSON header into a table of tensors whose data
 * pointers lead straight into the mapping. open() first drops the previous state, then takes the
 * descriptor, checks the file's kind and size, maps it and hands over to readHeader(), which fills
 * tensors_ from the mapped bytes. A failure after the descriptor is taken goes through close(),
 * which copes with a half-built object. release() works on the same mapping later, without
 * touching the table.
 */
#include "harkline/platform/linux/recognizer/whisper/safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace harkline {
namespace {

// Far beyond any real header (a Whisper model's is a few tens of kilobytes), and small enough
// that a corrupt length cannot make the parser walk most of a large file.
constexpr std::uint64_t kMaxHeaderBytes = 100u << 20;
// No dimension of a real tensor comes near this; it keeps the element count's product far from
// overflowing.
constexpr std::uint64_t kMaxDimension = std::uint64_t{1} << 40;

bool dtypeOf(const std::string& text, SafetensorsDtype* dtype) {
  if (text == "F32") {
    *dtype = SafetensorsDtype::kF32;
  } else if (text == "F16") {
    *dtype = SafetensorsDtype::kF16;
  } else if (text == "BF16") {
    *dtype = SafetensorsDtype::kBf16;
  } else {
    return false;
  }
  return true;
}

// The 2 covers both kF16 and kBf16; a new element type of another width needs its own case here,
// since the byte range check in readHeader() relies on it.
std::size_t dtypeSize(SafetensorsDtype dtype) { return dtype == SafetensorsDtype::kF32 ? 4 : 2; }

// Fails on negative numbers, fractions and anything that is no number, so 1.5 and -1 are refused,
// not rounded or wrapped.
bool unsignedValue(const nlohmann::json& value, std::uint64_t* out) {
  if (value.is_number_unsigned()) {
    *out = value.get<std::uint64_t>();
    return true;
  }
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return false;
  *out = static_cast<std::uint64_t>(value.get<std::int64_t>());
  return true;
}

}  // namespace

SafetensorsFile::~SafetensorsFile() { close(); }

// May run at any stage of open() and more than once: each resource is tested, then reset to its
// "none" value. munmap needs size_, so that is cleared only afterwards.
void SafetensorsFile::close() noexcept {
  if (base_ != nullptr) munmap(const_cast<std::uint8_t*>(base_), size_);
  base_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  tensors_.clear();
}

bool SafetensorsFile::open(const std::string& path, std::string* error) noexcept {
  close();
  try {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    struct stat status {};
    if (fstat(fd_, &status) != 0) {
      *error = path + ": " + std::strerror(errno);
      // The message is built before this call because closing may overwrite errno.
      close();
      return false;
    }
    // A directory can be opened with O_RDONLY, so it is turned away here and not by ::open.
    if (!S_ISREG(status.st_mode)) {
      *error = path + ": not a regular file";
      close();
      return false;
    }
    // Also keeps size_ - 8 in readHeader() from wrapping below zero.
    if (status.st_size < 8) {
      *error = path + ": too short for a safetensors header (" + std::to_string(status.st_size) +
               " bytes)";
      close();
      return false;
    }
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapped == MAP_FAILED) {
      *error = path + ": mmap: " + std::strerror(errno);
      close();
      return false;
    }
    // From here on close() also unmaps; both members must be set before readHeader() uses them.
    base_ = static_cast<const std::uint8_t*>(mapped);
    size_ = size;
    // The loader reads the tensors front to back, once.
    madvise(mapped, size_, MADV_SEQUENTIAL);
    if (!readHeader(error)) {
      *error = path + ": " + *error;
      // Also discards the tensors recorded before the entry that failed.
      close();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    // Building strings and containers can throw, and this function is noexcept, so exceptions end
    // here as an ordinary failure.
    close();
    *error = path + ": " + e.what();
    return false;
  }
}

bool SafetensorsFile::readHeader(std::string* error) {
  std::uint64_t headerBytes = 0;
  // Goes from the last byte to the first, so the result doesn't depend on the host's byte order:
  // bytes 10 01 00 ... (hex) give 0x110, or 272.
  for (int i = 7; i >= 0; --i) headerBytes = (headerBytes << 8) | base_[i];
  if (headerBytes > kMaxHeaderBytes || headerBytes > size_ - 8) {
    *error = "header length " + std::to_string(headerBytes) + " does not fit in a file of " +
             std::to_string(size_) + " bytes";
    return false;
  }
  const char* text = reinterpret_cast<const char*>(base_ + 8);
  // With exceptions off, malformed text yields a discarded value, which the next check catches.
  const nlohmann::json header =
      nlohmann::json::parse(text, text + headerBytes, nullptr, /*allow_exceptions=*/false);
  if (header.is_discarded() || !header.is_object()) {
    *error = "header is not a JSON object";
    return false;
  }
  // The header's offsets count from here, not from the start of the file.
  const std::uint64_t dataStart = 8 + headerBytes;
  const std::uint64_t dataSize = size_ - dataStart;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const auto& item : header.items()) {
    const std::string& name = item.key();
    if (name == "__metadata__") continue;
    const nlohmann::json& entry = item.value();
    if (!entry.is_object()) {
      *error = "tensor " + name + ": entry is not an object";
      return false;
    }
    SafetensorsTensor tensor;
    const auto dtype = entry.find("dtype");
    if (dtype == entry.end() || !dtype->is_string() ||
        !dtypeOf(dtype->get<std::string>(), &tensor.dtype)) {
      *error = "tensor " + name + ": missing or unsupported dtype";
      return false;
    }
    const auto shape = entry.find("shape");
    if (shape == entry.end() || !shape->is_array()) {
      *error = "tensor " + name + ": missing shape";
      return false;
    }
    // Starts at 1 so that an empty shape, a scalar, counts as one element.
    std::uint64_t elements = 1;
    for (const auto& dimension : *shape) {
      std::uint64_t d = 0;
      // Dividing by d and by 8 leaves room for the element size as well, so neither this product
      // nor the later byte count can wrap. With three dimensions of 2^30, elements is 2^60 at the
      // third, above the limit of about 2^31, and the shape is refused. A zero dimension skips the
      // division.
      if (!unsignedValue(dimension, &d) || d > kMaxDimension ||
          (d != 0 && elements > std::numeric_limits<std::uint64_t>::max() / d / 8)) {
        *error = "tensor " + name + ": bad shape";
        return false;
      }
      elements *= d;
      tensor.shape.push_back(static_cast<std::int64_t>(d));
    }
    const auto offsets = entry.find("data_offsets");
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 ||
        !unsignedValue((*offsets)[0], &begin) || !unsignedValue((*offsets)[1], &end) ||
        end < begin) {
      *error = "tensor " + name + ": bad data_offsets";
      return false;
    }
    if (end > dataSize) {
      *error = "tensor " + name + ": bytes " + std::to_string(begin) + ".." + std::to_string(end) +
               " lie past the end of the data (" + std::to_string(dataSize) +
               " bytes): file truncated?";
      return false;
    }
    if (end - begin != elements * dtypeSize(tensor.dtype)) {
      *error = "tensor " + name + ": byte range does not match dtype and shape";
      return false;
    }
    tensor.offset = static_cast<std::size_t>(dataStart + begin);
    tensor.data = base_ + tensor.offset;
    tensor.size = static_cast<std::size_t>(end - begin);
    ranges.emplace_back(begin, end);
    tensors_.emplace(name, std::move(tensor));
  }
  // Once sorted by start, comparing neighbours is enough: 0..16 and 8..24 clash because 8 < 16,
  // while 0..24 and 24..32 only touch.
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) {
      *error = "tensor byte ranges overlap";
      return false;
    }
  }
  return true;
}

const SafetensorsTensor* SafetensorsFile::find(const std::string& name) const {
  const auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

void SafetensorsFile::release(const SafetensorsTensor& tensor) const noexcept {
  if (base_ == nullptr || tensor.size == 0) return;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // madvise wants a page-aligned address, so the start is rounded down: with 4096-byte pages,
  // offset 10000 becomes 8192. Neighbouring tensors that share the first or last page lose it too,
  // and their next read brings it back from the file.
  const std::size_t begin = tensor.offset / page * page;
  const std::size_t end = std::min(size_, tensor.offset + tensor.size);
  madvise(const_cast<std::uint8_t*>(base_) + begin, end - begin, MADV_DONTNEED);
}

}  // namespace harkline
