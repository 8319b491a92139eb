/*
 * Tests SafetensorsFile against small files built byte by byte in a temporary folder. The helpers
 * put together length, JSON header and data; the fixture writes the result to one path, which the
 * tests then open. Good files are checked for types, shapes, bytes and reuse of the object, and a
 * table of damaged ones for the refusal and its message.
 */
#include "harkline/platform/linux/recognizer/whisper/safetensors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace harkline {
namespace {

using nlohmann::json;

// Shifts the value and doesn't copy its memory, so the lowest byte comes first on any host: 1000
// (0x3e8) starts with e8 03.
std::string littleEndian64(std::uint64_t n) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  return out;
}

// A file with `header` as its JSON header and `data` after it.
std::string fileWith(const json& header, const std::string& data) {
  const std::string text = header.dump();
  return littleEndian64(text.size()) + text + data;
}

// Copies the floats in the host's own byte order.
std::string bytesOf(const std::vector<float>& values) {
  std::string out(values.size() * sizeof(float), '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// 1, 2, 3, 4 as F16.
constexpr char kHalves[] = "\x00\x3c\x00\x40\x00\x42\x00\x44";

class SafetensorsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/safetensors-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    path = (folder / "model.safetensors").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  void write(const std::string& bytes) const {
    // The stream is a temporary: it truncates the file, and closes it at the end of the statement,
    // so the bytes are there before a test calls open().
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Two tensors, "a" (F32 [2, 3]) then "b" (F16 [4]), and the metadata the hub's files carry.
  static std::string twoTensors() {
    const std::string a = bytesOf({1, 2, 3, 4, 5, 6});
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    const std::string b(kHalves, 8);
    // nlohmann/json makes an object of a brace list whose elements are all pairs starting with a
    // string, and an array of other lists, such as the shapes and offsets. The offsets follow from
    // the sizes: 6 * 4 = 24 bytes for "a", then 4 * 2 = 8 for "b".
    const json header = {
        {"a", {{"dtype", "F32"}, {"shape", {2, 3}}, {"data_offsets", {0, 24}}}},
        {"b", {{"dtype", "F16"}, {"shape", {4}}, {"data_offsets", {24, 32}}}},
        {"__metadata__", {{"format", "pt"}}},
    };
    return fileWith(header, a + b);
  }

  std::filesystem::path folder;
  std::string path;
};

TEST_F(SafetensorsFileTest, ReadsEachTensorsTypeShapeAndBytes) {
  write(twoTensors());
  SafetensorsFile file;
  std::string error;
  ASSERT_TRUE(file.open(path, &error)) << error;
  EXPECT_EQ(file.tensors().size(), 2u);  // the metadata is no tensor
  const SafetensorsTensor* a = file.find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dtype, SafetensorsDtype::kF32);
  EXPECT_EQ(a->shape, (std::vector<std::int64_t>{2, 3}));
  ASSERT_EQ(a->size, 24u);
  // Copied out, not read through a float pointer, because the data starts wherever the header's
  // length puts it and may not be aligned for float.
  std::vector<float> values(6);
  std::memcpy(values.data(), a->data, 24);
  EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  const SafetensorsTensor* b = file.find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->dtype, SafetensorsDtype::kF16);
  EXPECT_EQ(b->size, 8u);
  // Offsets count from the start of the file, so the header's length cancels out and the 24 bytes
  // of "a" remain.
  EXPECT_EQ(b->offset, a->offset + 24);
  EXPECT_EQ(std::memcmp(b->data, kHalves, 8), 0);
  EXPECT_EQ(file.find("c"), nullptr);
}

TEST_F(SafetensorsFileTest, ReleasedPagesReadTheSameAgain) {
  write(twoTensors());
  SafetensorsFile file;
  std::string error;
  ASSERT_TRUE(file.open(path, &error)) << error;
  const SafetensorsTensor* a = file.find("a");
  ASSERT_NE(a, nullptr);
  // The file is far smaller than a page, so the rounding in release() drops the page with the
  // header and "b" too; the copy below has to fault it in again.
  file.release(*a);
  std::vector<float> values(6);
  std::memcpy(values.data(), a->data, 24);
  EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// The shape [0, 3] has no elements, so the range 4..4 matches it. It starts where "x" ends, which
// must not count as an overlap.
TEST_F(SafetensorsFileTest, TakesBf16AndEmptyTensors) {
  const json header = {
      {"x", {{"dtype", "BF16"}, {"shape", {2}}, {"data_offsets", {0, 4}}}},
      {"empty", {{"dtype", "F32"}, {"shape", {0, 3}}, {"data_offsets", {4, 4}}}},
  };
  write(fileWith(header, std::string("\x80\x3f\x00\x40", 4)));  // 1, 2 as BF16
  SafetensorsFile file;
  std::string error;
  ASSERT_TRUE(file.open(path, &error)) << error;
  ASSERT_NE(file.find("x"), nullptr);
  EXPECT_EQ(file.find("x")->dtype, SafetensorsDtype::kBf16);
  ASSERT_NE(file.find("empty"), nullptr);
  EXPECT_EQ(file.find("empty")->size, 0u);
}

TEST_F(SafetensorsFileTest, CloseForgetsTheTensorsAndOpenTakesAnotherFile) {
  write(twoTensors());
  SafetensorsFile file;
  std::string error;
  ASSERT_TRUE(file.open(path, &error)) << error;
  // The second open() below therefore starts from a closed object; replacing a file that is still
  // open is covered by the damaged-file test.
  file.close();
  EXPECT_TRUE(file.tensors().empty());
  EXPECT_EQ(file.find("a"), nullptr);
  ASSERT_TRUE(file.open(path, &error)) << error;
  EXPECT_EQ(file.tensors().size(), 2u);
}

// Given a file that is damaged or is no safetensors file, then open() refuses it, says why, and
// leaves the object closed, even when another file was open in it.
TEST_F(SafetensorsFileTest, RefusesDamagedFilesAndSaysWhy) {
  const std::string good = twoTensors();
  std::uint64_t headerBytes = 0;
  // Reads the header length back so that the truncated-header case can cut the JSON in half. The
  // cast matters where char is signed: a byte of 0x80 or more would otherwise extend its sign over
  // the higher bits.
  for (int i = 7; i >= 0; --i)
    headerBytes = (headerBytes << 8) | static_cast<unsigned char>(good[i]);
  // Ranges up to 64 fit this data, so a single-entry case fails for the fault it names; only the
  // one asking for 128 bytes runs past the end.
  const std::string data(64, '\0');
  auto one = [&data](const json& entry) { return fileWith({{"x", entry}}, data); };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Each message is a fragment that open()'s error must contain, which ties a case to the check
  // meant to refuse it. The I8 entry, for example, has a byte range that fits its four elements,
  // so only its type can be at fault.
  const Case cases[] = {
      {"truncated data", good.substr(0, good.size() - 5), "truncated"},
      {"truncated header", good.substr(0, 8 + headerBytes / 2), "does not fit"},
      {"header length past the end", littleEndian64(1000) + "{}", "does not fit"},
      {"too short", good.substr(0, 5), "too short"},
      {"empty", "", "too short"},
      {"not JSON", littleEndian64(4) + "abcd", "not a JSON object"},
      {"JSON but no object", littleEndian64(2) + "[]", "not a JSON object"},
      {"entry no object", one(4), "entry is not an object"},
      {"integer dtype", one({{"dtype", "I8"}, {"shape", {4}}, {"data_offsets", {0, 4}}}),
       "unsupported dtype"},
      {"no dtype", one({{"shape", {4}}, {"data_offsets", {0, 16}}}), "unsupported dtype"},
      {"no shape", one({{"dtype", "F32"}, {"data_offsets", {0, 16}}}), "missing shape"},
      {"negative dimension", one({{"dtype", "F32"}, {"shape", {-1}}, {"data_offsets", {0, 4}}}),
       "bad shape"},
      {"fractional dimension", one({{"dtype", "F32"}, {"shape", {1.5}}, {"data_offsets", {0, 4}}}),
       "bad shape"},
      {"overflowing shape",
       one({{"dtype", "F32"}, {"shape", {1u << 30, 1u << 30, 1u << 30}}, {"data_offsets", {0, 4}}}),
       "bad shape"},
      {"size mismatch", one({{"dtype", "F32"}, {"shape", {4}}, {"data_offsets", {0, 8}}}),
       "does not match"},
      {"offsets reversed", one({{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {8, 4}}}),
       "bad data_offsets"},
      {"one offset", one({{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {4}}}),
       "bad data_offsets"},
      {"past the data", one({{"dtype", "F32"}, {"shape", {32}}, {"data_offsets", {0, 128}}}),
       "past the end"},
      {"overlap",
       fileWith({{"x", {{"dtype", "F32"}, {"shape", {4}}, {"data_offsets", {0, 16}}}},
                 {"y", {{"dtype", "F32"}, {"shape", {4}}, {"data_offsets", {8, 24}}}}},
                data),
       "overlap"},
  };
  for (const Case& c : cases) {
    SafetensorsFile file;
    // A good file is opened first so that the refusal has old tensors to clear. The bad bytes then
    // overwrite that file while it is still mapped; nothing may read tensor data between that
    // write and the next open(), which unmaps it.
    write(good);
    std::string error;
    ASSERT_TRUE(file.open(path, &error)) << error;
    write(c.bytes);
    error.clear();
    EXPECT_FALSE(file.open(path, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the path.
    EXPECT_EQ(error.rfind(path, 0), 0u) << c.name << ": " << error;
    EXPECT_TRUE(file.tensors().empty()) << c.name;
  }
}

// The missing path fails in ::open with the system's own text. The folder gets past that and is
// refused by the file-type check.
TEST_F(SafetensorsFileTest, RefusesWhatIsNoFile) {
  SafetensorsFile file;
  std::string error;
  EXPECT_FALSE(file.open((folder / "missing").string(), &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(file.open(folder.string(), &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace
}  // namespace harkline
