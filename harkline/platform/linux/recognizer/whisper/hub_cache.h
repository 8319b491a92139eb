#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_HUB_CACHE_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_HUB_CACHE_H_

#include <functional>
#include <optional>
#include <string>

namespace harkline {

// The value of an environment variable, or nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The model hub's standard local cache, found and read the way the hub's own client lays it
// out and finds it:
//   {root}/models--{org}--{name}/refs/{branch}            the commit the branch was fetched at
//   {root}/models--{org}--{name}/snapshots/{commit}/FILE  a link into blobs/
//   {root}/models--{org}--{name}/blobs/{etag}             the contents; a large file's etag is its
//                                                         SHA-256
// Only the variables that tell the client where the cache is are read, through `env`. Nothing
// here touches the network or writes. Any thread.

// The process's own environment, as the hub's client reads it. Any thread.
Environment processEnvironment();

// The cache's root: HF_HUB_CACHE, else the older HUGGINGFACE_HUB_CACHE, else $HF_HOME/hub, else
// $XDG_CACHE_HOME/huggingface/hub, else $HOME/.cache/huggingface/hub; "~" at the start and
// $NAME or ${NAME} are expanded as the client expands them, and a variable set to nothing counts
// as unset. nullopt when not even HOME is set.
std::optional<std::string> hubCacheRoot(const Environment& env);

// The folder of repository `repo` ("org/name") as fetched at branch `branch`, when it is in the
// cache; nullopt when the repository, the branch or its snapshot is not there.
std::optional<std::string> hubSnapshot(const Environment& env, const std::string& repo,
                                       const std::string& branch);

// The SHA-256 of the file a snapshot's `path` links to, read from the name of its blob, which
// the cache names by it for large files; nullopt when `path` is no link to such a blob. The file
// itself is not read.
std::optional<std::string> hubBlobSha256(const std::string& path);

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_HUB_CACHE_H_
