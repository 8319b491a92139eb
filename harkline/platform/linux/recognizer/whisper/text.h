#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_TEXT_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace harkline::whispertext {

// What the model writes, made into a caption: valid UTF-8 only (a byte of a character cut off
// goes), white space collapsed to single spaces, no space at either end, and the notes it writes
// for sounds that are no words ("[BLANK_AUDIO]", "(music)", "*laughs*", "♪") taken out. With
// `punctuate` false, the sentence marks go too (. , ! ? ; : and quotes, dashes and ellipses between
// words); apostrophes inside words, digits and case stay.
std::string caption(std::string_view text, bool punctuate);

// The words of a caption as the agreement and repetition rules compare them: lower case, marks
// at either end of a word taken off ("Hello," and "hello" are one word).
std::vector<std::string> comparable(std::string_view caption);

// Whether `caption` says a stretch of `speechSecs` seconds of speech no person could: more words
// than `wordsPerSec` a second (with one word to spare for a short reply), or one phrase of up to
// four words said more than `repeats` times in a row, as a model repeating itself does.
bool implausible(std::string_view caption, double speechSecs, double wordsPerSec, int repeats);

// The caption up to where a stretch of `shortest` or more words begins to say again the words
// just before it, as a model that repeats what it wrote does: "call me back. Call me back." ->
// "call me back.".
std::string withoutRepeats(std::string_view caption, std::size_t shortest);

// Whether `caption` is all one phrase of `shortest` or more words said twice or more in a row
// (the last time perhaps cut short), at `wordsPerSec` or more words a second of `secs`.
bool saidTwice(std::string_view caption, double secs, std::size_t shortest, double wordsPerSec);

// Whether `caption` is what the model writes for the sounds of a call that are no speech
// (laughter, a cough, a whistle, a creak, music, a hum) rather than what a person says: every
// word a sound ("ha ha", "Hahahaha", "Aaaah", "Mmm", "Oh, oh", "Shh"); one word said three times
// or more and nothing else ("Two two two", "Beep beep beep", "I I I"); a word that is no reply
// on its own ("I", "you", "the"); or a phrase of a video's end that the model learnt to write
// for music ("Thanks for watching"). Fillers inside speech ("um, so we start") and short
// replies ("no", "yes", "oh no") leave it false.
bool soundsOnly(std::string_view caption);

// The first `count` words of `caption` as written, marks and case included.
std::string firstWords(std::string_view caption, std::size_t count);

// How many words two captions agree on from their start, as comparable() sees them.
std::size_t agreedWords(std::string_view a, std::string_view b);

// Whether two captions differ in more than the marks after their last word.
bool differsInWords(std::string_view a, std::string_view b);

}  // namespace harkline::whispertext

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_TEXT_H_
