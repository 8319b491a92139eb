/*
 * Finds a downloaded model in the Hugging Face hub's local cache from environment variables, ref
 * files and link names. hubCacheRoot() picks the cache folder, hubSnapshot() follows a branch's
 * ref to its commit folder beneath it, and hubBlobSha256() takes a file's digest from the blob
 * name its link points at. These lookups give nullopt when a step does not hold, so a caller sees
 * a missing and a malformed entry alike.
 */
#include "harkline/platform/linux/recognizer/whisper/hub_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace harkline {
namespace {

std::optional<std::string> setTo(const Environment& env, const std::string& name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// $NAME and ${NAME} replaced by the variable's value; unset ones stay as they are.
std::string expandVariables(const std::string& text, const Environment& env) {
  // One pass from left to right: a value put in is not scanned again, so a value that itself holds
  // "$" cannot loop. With NAME set to x, "a/${NAME}/b" gives "a/x/b".
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '$') {
      out += text[at++];
      continue;
    }
    std::size_t from = at + 1;
    std::size_t to = from;
    std::size_t after = from;
    if (from < text.size() && text[from] == '{') {
      const std::size_t close = text.find('}', from + 1);
      // Without a closing brace the "$" is copied as text and the scan goes on after it.
      if (close == std::string::npos) {
        out += text[at++];
        continue;
      }
      from += 1;
      to = close;
      after = close + 1;
    } else {
      while (to < text.size() && nameChar(text[to])) ++to;
      after = to;
    }
    const std::string name = text.substr(from, to - from);
    // Reads env directly, not through setTo(): a variable set to nothing expands to nothing here,
    // while an unset one keeps its text. An empty name, as in "${}", also keeps its text.
    const std::optional<std::string> value = name.empty() ? std::nullopt : env(name);
    out += value ? *value : text.substr(at, after - at);
    at = after;
  }
  return out;
}

// "~" or "~/" at the start becomes $HOME.
std::string expandHome(const std::string& path, const Environment& env) {
  // Another user's home, as in "~name/x", is not looked up; the path comes back unchanged.
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  const std::optional<std::string> home = setTo(env, "HOME");
  return home ? *home + path.substr(1) : path;
}

std::string expanded(const std::string& path, const Environment& env) {
  // Home goes first, so a "~" that a variable's value brings to the front is left alone.
  return expandVariables(expandHome(path, env), env);
}

std::string joined(const std::string& a, const std::string& b) {
  return a.empty() || a.back() == '/' ? a + b : a + "/" + b;
}

bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool lowerHex(const std::string& text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) != 0 || (c >= 'a' && c <= 'f');
         });
}

bool safeName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> hubCacheRoot(const Environment& env) {
  if (const auto cache = setTo(env, "HF_HUB_CACHE")) return expanded(*cache, env);
  if (const auto legacy = setTo(env, "HUGGINGFACE_HUB_CACHE")) return expanded(*legacy, env);
  if (const auto home = setTo(env, "HF_HOME")) return joined(expanded(*home, env), "hub");
  if (const auto xdg = setTo(env, "XDG_CACHE_HOME")) {
    return joined(joined(expanded(*xdg, env), "huggingface"), "hub");
  }
  // Unlike the values above, HOME is used as it stands, with nothing in it expanded.
  if (const auto home = setTo(env, "HOME")) return joined(*home, ".cache/huggingface/hub");
  return std::nullopt;
}

std::optional<std::string> hubSnapshot(const Environment& env, const std::string& repo,
                                       const std::string& branch) {
  // Splits at the first slash; a second one lands in the latter part and fails safeName(). So
  // "org/name" becomes "models--org--name", while "a/b/c", or a branch with a slash in it, gives
  // nullopt.
  const std::size_t slash = repo.find('/');
  if (slash == std::string::npos || !safeName(repo.substr(0, slash)) ||
      !safeName(repo.substr(slash + 1)) || !safeName(branch)) {
    return std::nullopt;
  }
  const std::optional<std::string> root = hubCacheRoot(env);
  if (!root) return std::nullopt;
  const std::string folder =
      joined(*root, "models--" + repo.substr(0, slash) + "--" + repo.substr(slash + 1));
  std::ifstream ref(joined(joined(folder, "refs"), branch));
  // A ref that cannot be opened reads as empty and then fails lowerHex(), so it needs no check of
  // its own.
  std::string commit((std::istreambuf_iterator<char>(ref)), std::istreambuf_iterator<char>());
  while (!commit.empty() && std::isspace(static_cast<unsigned char>(commit.back())) != 0) {
    commit.pop_back();
  }
  if (!lowerHex(commit, 40)) return std::nullopt;
  const std::string snapshot = joined(joined(folder, "snapshots"), commit);
  if (!isFolder(snapshot)) return std::nullopt;
  return snapshot;
}

std::optional<std::string> hubBlobSha256(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  // readlink() returns -1 for a path that is no link. A result that fills the buffer may have been
  // cut short, so it counts as a failure too.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = target.substr(slash + 1);
  const std::string parent = target.substr(0, slash);
  const std::size_t parentSlash = parent.rfind('/');
  const std::string parentName =
      parentSlash == std::string::npos ? parent : parent.substr(parentSlash + 1);
  // A target of "../../blobs/" and 64 lowercase hex digits passes; a 40-digit name, too short for
  // a SHA-256, does not.
  if (parentName != "blobs" || !lowerHex(name, 64)) return std::nullopt;
  return name;
}

}  // namespace harkline
