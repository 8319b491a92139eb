#include "harkline/platform/linux/recognizer/whisper/text.h"

#include <algorithm>
#include <cctype>

namespace harkline::whispertext {
namespace {

bool isAsciiWordChar(unsigned char c) { return std::isalnum(c) != 0; }

// A byte that starts or continues a character outside ASCII: letters of other alphabets count as
// word characters, the marks below are told apart by their whole sequence first.
bool isHighByte(unsigned char c) { return c >= 0x80; }

// Marks written as more than one byte, each taken as one mark.
constexpr std::string_view kMarks[] = {
    "\u2018", "\u2019", "\u201C", "\u201D",  // curly quotes
    "\u2013", "\u2014", "\u2026",            // dashes, ellipsis
    "\u00BF", "\u00A1",                      // inverted question and exclamation marks
};
constexpr std::string_view kMusic[] = {"\u266A", "\u266B", "\u266C"};

// The length of the mark of more than one byte at `at`, or 0.
std::size_t markAt(std::string_view text, std::size_t at) {
  for (std::string_view mark : kMarks) {
    if (text.substr(at, mark.size()) == mark) return mark.size();
  }
  return 0;
}

std::size_t musicAt(std::string_view text, std::size_t at) {
  for (std::string_view note : kMusic) {
    if (text.substr(at, note.size()) == note) return note.size();
  }
  return 0;
}

bool wordCharAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  if (isAsciiWordChar(c)) return true;
  return isHighByte(c) && markAt(text, at) == 0 && musicAt(text, at) == 0;
}

// The character before `at` is a word character (the start of a character of several bytes is
// found by stepping back over continuation bytes).
bool wordCharBefore(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return wordCharAt(text, start);
}

bool digitAt(std::string_view text, std::size_t at) {
  return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
}

// The length of the valid UTF-8 character at `at`, or 0 when the bytes there are none: the
// model writes text a byte at a time, and a decode cut short can end inside a character.
std::size_t characterAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and values past U+10FFFF are no characters either.
  const auto second = static_cast<unsigned char>(length > 1 ? text[at + 1] : 0);
  if ((length == 2 && lead < 0xC2) || (length == 3 && lead == 0xE0 && second < 0xA0) ||
      (length == 3 && lead == 0xED && second >= 0xA0) ||
      (length == 4 && lead == 0xF0 && second < 0x90) || (length == 4 && lead > 0xF4) ||
      (length == 4 && lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

// The text with every byte that is no part of a valid character taken out.
std::string validCharacters(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = characterAt(text, at);
    if (length == 0) {
      out += ' ';
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

// The text without the model's notes of sounds: stretches in brackets, parentheses or between
// asterisks, and music notes.
std::string withoutNotes(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const char close = c == '[' ? ']' : c == '(' ? ')' : c == '*' ? '*' : '\0';
    if (close != '\0') {
      const std::size_t end = text.find(close, at + 1);
      if (end != std::string_view::npos) {
        out += ' ';
        at = end + 1;
        continue;
      }
    }
    if (const std::size_t note = musicAt(text, at)) {
      out += ' ';
      at += note;
      continue;
    }
    out += c;
    ++at;
  }
  return out;
}

std::string withoutSentenceMarks(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (const std::size_t mark = markAt(text, at)) {
      // An apostrophe written as a curly quote inside a word stays.
      const bool apostrophe = text.substr(at, mark) == "\u2019" && wordCharBefore(text, at) &&
                              wordCharAt(text, at + mark);
      if (apostrophe) {
        out.append(text.substr(at, mark));
      } else {
        out += ' ';
      }
      at += mark;
      continue;
    }
    bool keep = true;
    switch (c) {
      case '.':
      case ',':
        keep = wordCharBefore(text, at) && digitAt(text, at - 1) && digitAt(text, at + 1);
        break;
      case '\'':
        keep = wordCharBefore(text, at) && wordCharAt(text, at + 1);
        break;
      case '-':
        keep = wordCharBefore(text, at) && wordCharAt(text, at + 1);
        break;
      case '!':
      case '?':
      case ';':
      case ':':
      case '"':
        keep = false;
        break;
      default:
        break;
    }
    out += keep ? c : ' ';
    ++at;
  }
  return out;
}

std::string collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// The word without the marks at either end, in lower case.
std::string comparableWord(std::string_view word) {
  std::size_t from = 0;
  std::size_t to = word.size();
  while (from < to && !wordCharAt(word, from)) ++from;
  while (to > from && !wordCharBefore(word, to)) --to;
  std::string out(word.substr(from, to - from));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The caption without the marks after its last word.
std::string_view withoutTrailingMarks(std::string_view caption) {
  std::size_t to = caption.size();
  while (to > 0 && !wordCharBefore(caption, to)) --to;
  return caption.substr(0, to);
}

// Slashes standing alone ("//"), which the model writes now and then after the last word, are no
// mark that a sentence has.
std::string withoutLoneSlashes(std::string_view text) {
  std::string out;
  for (std::string_view word : split(text)) {
    if (word.find_first_not_of('/') == std::string_view::npos) continue;
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

}  // namespace

std::string caption(std::string_view text, bool punctuate) {
  std::string out = withoutNotes(validCharacters(text));
  if (!punctuate) out = withoutSentenceMarks(out);
  out = withoutLoneSlashes(collapsed(out));
  // What is left of a note or a mark alone is no caption.
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (wordCharAt(out, at)) return out;
  }
  return {};
}

std::vector<std::string> comparable(std::string_view caption) {
  std::vector<std::string> words;
  for (std::string_view word : split(caption)) {
    std::string plain = comparableWord(word);
    if (!plain.empty()) words.push_back(std::move(plain));
  }
  return words;
}

namespace {

// Every word of the caption as comparable() sees it, a mark alone as an empty word, so that the
// n-th entry is the caption's n-th word as written.
std::vector<std::string> aligned(std::string_view caption) {
  std::vector<std::string> words;
  for (std::string_view word : split(caption)) words.push_back(comparableWord(word));
  return words;
}

}  // namespace

bool implausible(std::string_view caption, double speechSecs, double wordsPerSec, int repeats) {
  const std::vector<std::string> words = comparable(caption);
  if (static_cast<double>(words.size()) > wordsPerSec * std::max(0.0, speechSecs) + 1) return true;
  for (std::size_t n = 1; n <= 4; ++n) {
    for (std::size_t from = 0; from + n <= words.size(); ++from) {
      int times = 1;
      for (std::size_t next = from + n; next + n <= words.size(); next += n) {
        if (!std::equal(words.begin() + from, words.begin() + from + n, words.begin() + next)) {
          break;
        }
        ++times;
      }
      if (times > repeats) return true;
    }
  }
  return false;
}

std::string withoutRepeats(std::string_view caption, std::size_t shortest) {
  const std::vector<std::string> words = aligned(caption);
  shortest = std::max<std::size_t>(1, shortest);
  for (std::size_t at = shortest; at < words.size(); ++at) {
    for (std::size_t span = shortest; span <= at && at + span <= words.size(); ++span) {
      if (std::equal(words.begin() + at, words.begin() + at + span, words.begin() + at - span)) {
        return firstWords(caption, at);
      }
    }
  }
  return std::string(caption);
}

bool saidTwice(std::string_view caption, double secs, std::size_t shortest, double wordsPerSec) {
  const std::vector<std::string> words = aligned(caption);
  if (static_cast<double>(words.size()) < wordsPerSec * secs) return false;
  for (std::size_t span = std::max<std::size_t>(1, shortest); 2 * span <= words.size(); ++span) {
    bool repeats = true;
    for (std::size_t at = span; at < words.size() && repeats; ++at) {
      repeats = words[at] == words[at % span];
    }
    if (repeats) return true;
  }
  return false;
}

namespace {

// A word made of one or two letters said three times or more ("hahaha", "aaah", "mmm"), with
// one more letter at its end at most.
bool repeatedSyllable(const std::string& word) {
  for (std::size_t unit = 1; unit <= 2; ++unit) {
    if (word.size() < 3 * unit) continue;
    std::size_t at = unit;
    while (at + unit <= word.size() && word.compare(at, unit, word, 0, unit) == 0) at += unit;
    if (at >= 3 * unit && word.size() - at <= 1) return true;
  }
  return false;
}

// The word with each run of one letter written once: "ahhh" -> "ah".
std::string collapsedRuns(const std::string& word) {
  std::string out;
  for (const char c : word) {
    if (out.empty() || out.back() != c) out += c;
  }
  return out;
}

bool soundWord(const std::string& word) {
  // As written, and (for words with a letter held) with each held letter written once.
  static const char* const kSounds[] = {"ah",  "ha",  "hah",  "heh", "hm",  "mm",   "oh",
                                        "uh",  "um",  "eh",   "er",  "sh",  "wh",   "whoo",
                                        "woo", "ugh", "psst", "tsk", "huh", "beep", "bam"};
  static const char* const kHeld[] = {"a",  "ah", "ha", "he", "ho", "hm", "m",   "o",  "oh", "u",
                                      "uh", "um", "e",  "eh", "sh", "wh", "who", "wo", "ug"};
  for (const char* sound : kSounds) {
    if (word == sound) return true;
  }
  const std::string collapsed = collapsedRuns(word);
  if (collapsed != word) {
    for (const char* held : kHeld) {
      if (collapsed == held) return true;
    }
  }
  return repeatedSyllable(word);
}

}  // namespace

bool soundsOnly(std::string_view caption) {
  const std::vector<std::string> words = comparable(caption);
  if (words.empty()) return false;
  if (std::all_of(words.begin(), words.end(), soundWord)) return true;
  const bool oneWordAgain =
      words.size() >= 3 &&
      std::all_of(words.begin(), words.end(), [&](const std::string& w) { return w == words[0]; });
  if (oneWordAgain) return true;
  static const char* const kNoReply[] = {"i", "you", "the", "a", "an", "and", "of", "to", "in"};
  if (words.size() == 1) {
    for (const char* word : kNoReply) {
      if (words[0] == word) return true;
    }
  }
  static const std::vector<std::vector<std::string>> kVideoEnds = {
      {"thanks", "for", "watching"},
      {"thank", "you", "for", "watching"},
      {"please", "subscribe"},
      {"thanks", "for", "watching", "and", "please", "subscribe"},
  };
  return std::find(kVideoEnds.begin(), kVideoEnds.end(), words) != kVideoEnds.end();
}

std::string firstWords(std::string_view caption, std::size_t count) {
  const std::vector<std::string_view> words = split(caption);
  std::string out;
  for (std::size_t i = 0; i < std::min(count, words.size()); ++i) {
    if (!out.empty()) out += ' ';
    out.append(words[i]);
  }
  return out;
}

std::size_t agreedWords(std::string_view a, std::string_view b) {
  const std::vector<std::string> x = aligned(a);
  const std::vector<std::string> y = aligned(b);
  std::size_t n = 0;
  while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
  return n;
}

bool differsInWords(std::string_view a, std::string_view b) {
  return withoutTrailingMarks(a) != withoutTrailingMarks(b);
}

}  // namespace harkline::whispertext
