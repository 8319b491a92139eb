/*
 * Tests finding the hub cache's root and reading a snapshot from it, with environment variables
 * supplied from a map instead of the process's own. A table of cases covers the choice of root;
 * the fixture then builds a small cache on disk, with a branch file, blobs and links to them, and
 * points HF_HUB_CACHE at it. The tests resolve a repository and branch to a folder, read a
 * checksum through a link, and expect nullopt when a part is absent or malformed.
 */
#include "harkline/platform/linux/recognizer/whisper/hub_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace harkline {
namespace {

// The map is captured by value, so the function outlives the argument. An absent name gives
// nullopt but one set to "" gives an empty string, a difference the "set to nothing" case relies
// on.
Environment environment(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(HubCacheRoot, FollowsTheClientsOrderOfVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> root;
  };
  // The cache variables name the root itself, while HF_HOME gets "/hub" appended. With HOME=/h and
  // WHERE=w, "~/${WHERE}/x$NONE" becomes "/h/w/x$NONE": an unset variable stays as written.
  const Case cases[] = {
      {"home only", {{"HOME", "/home/ann"}}, "/home/ann/.cache/huggingface/hub"},
      {"xdg", {{"HOME", "/home/ann"}, {"XDG_CACHE_HOME", "/c"}}, "/c/huggingface/hub"},
      {"hf home", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c"}, {"HF_HOME", "/hf"}}, "/hf/hub"},
      {"older cache variable", {{"HF_HOME", "/hf"}, {"HUGGINGFACE_HUB_CACHE", "/old"}}, "/old"},
      {"cache variable first",
       {{"HF_HOME", "/hf"}, {"HUGGINGFACE_HUB_CACHE", "/old"}, {"HF_HUB_CACHE", "/new"}},
       "/new"},
      {"set to nothing is unset",
       {{"HOME", "/h"}, {"HF_HUB_CACHE", ""}, {"HF_HOME", ""}},
       "/h/.cache/huggingface/hub"},
      {"tilde and variables",
       {{"HOME", "/h"}, {"HF_HOME", "~/${WHERE}/x$NONE"}, {"WHERE", "w"}},
       "/h/w/x$NONE/hub"},
      {"nothing at all", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hubCacheRoot(environment(c.env)), c.root) << c.name;
}

// A cache as the client leaves it, in a folder of the test's own.
class HubSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/hub-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    repo = root / "models--org--model";
    std::filesystem::create_directories(repo / "refs");
    std::filesystem::create_directories(repo / "blobs");
    std::filesystem::create_directories(repo / "snapshots" / kCommit);
    std::ofstream(repo / "refs" / "main") << kCommit << "\n";
    std::ofstream(repo / "blobs" / kSha) << "weights";
    std::ofstream(repo / "blobs" / "0123456789abcdef0123456789abcdef01234567") << "{}";
    // A relative target is resolved from the link's own folder: two levels up from
    // snapshots/<commit> is the repository.
    std::filesystem::create_symlink("../../blobs/" + std::string(kSha),
                                    repo / "snapshots" / kCommit / "model.safetensors");
    std::filesystem::create_symlink("../../blobs/0123456789abcdef0123456789abcdef01234567",
                                    repo / "snapshots" / kCommit / "config.json");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  Environment env() const { return environment({{"HF_HUB_CACHE", root.string()}}); }

  static constexpr const char* kCommit = "911407f4214e0e1d82085af863093ec0b66f9cd6";
  static constexpr const char* kSha =
      "d4dd5542fd6a1d35639e21384238f3bfe6c557c849d392b5905d33ee29e71db5";
  std::filesystem::path root;
  std::filesystem::path repo;
};

TEST_F(HubSnapshot, FindsTheBranchsSnapshotAndTheBlobsChecksum) {
  const std::optional<std::string> folder = hubSnapshot(env(), "org/model", "main");
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, (repo / "snapshots" / kCommit).string());
  EXPECT_EQ(hubBlobSha256(*folder + "/model.safetensors"), kSha);
  // A small file's blob is named by a git id, which is no checksum of it; a file is no link.
  EXPECT_EQ(hubBlobSha256(*folder + "/config.json"), std::nullopt);
  EXPECT_EQ(hubBlobSha256((repo / "refs" / "main").string()), std::nullopt);
}

TEST_F(HubSnapshot, IsNothingWhenAnyPartIsMissing) {
  EXPECT_EQ(hubSnapshot(env(), "org/other", "main"), std::nullopt);
  EXPECT_EQ(hubSnapshot(env(), "org/model", "dev"), std::nullopt);
  EXPECT_EQ(hubSnapshot(env(), "org/../model", "main"), std::nullopt);
  EXPECT_EQ(hubSnapshot(env(), "model", "main"), std::nullopt);
  // Opening the stream truncates the file, so the valid commit is gone from here on; checks that
  // need it must come earlier.
  std::ofstream(repo / "refs" / "main") << "not a commit";
  EXPECT_EQ(hubSnapshot(env(), "org/model", "main"), std::nullopt);
  // Well formed as a commit, but no snapshot folder has this name.
  std::ofstream(repo / "refs" / "main") << "0000000000000000000000000000000000000000";
  EXPECT_EQ(hubSnapshot(env(), "org/model", "main"), std::nullopt);
}

}  // namespace
}  // namespace harkline
