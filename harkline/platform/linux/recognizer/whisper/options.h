#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_OPTIONS_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_OPTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/options.h"

// Every number of the Whisper engine, one part a struct; the shared stages' are in the
// recogniser's options.h, whose opening says how to read them.

namespace harkline {

// How partials are decoded (whisper_engine.h).
struct WhisperPartialOptions {
  // Audio (seconds) between two decodes of the utterance so far while the speaker speaks: each
  // decode of base.en costs a few tenths of a second of two cores, and the shown text must
  // change at least every 1.2 s while speech goes on (the program ends the audio 1.8 s after
  // the last change). python3 bench/accuracy/realtime.py (first P, F, CPU)
  double stepSecs = 0.8;
  // The first such decode, this long after the speech detector's onset (seconds): the first
  // words show as soon as there is a word to hear. First P held out, median: 0.5 s 0.77-0.80,
  // 0.4 s 0.67-0.68, word errors alike; at 0.3, a fifth of first decodes had no words.
  // python3 bench/accuracy/realtime.py --split heldout --flags '--first-partial SECS'
  double firstSecs = 0.4;
  // Whether a partial shows only the words two decodes in a row agree on (else each decode's
  // whole text): whole texts rewrite words the next decode gets right.
  // python3 bench/accuracy/conditions.py (P rewrites, F, first P)
  bool agreedOnly = false;
  // With agreedOnly, the whole text of the newest decode goes out when the agreed words have not
  // changed for this long (seconds of audio) while the speaker speaks.
  double showWithinSecs = 1.0;
  // Once the shown text has words, no partial decode begins, and no decode's text is shown,
  // after this long without speech-like sound (seconds): a partial that changes the text after
  // the speaker stopped starts the program's 1.8 s rule again, and the final says it anyway.
  // Until the text has words, partials go on to the pause: a short reply's first words show.
  // Tuning, F after the end of speech median / max: 1.0 s (the shared filter's) 2.22 / 2.88,
  // 0.2 s 1.76 / 2.54, word errors alike. python3 bench/accuracy/realtime.py --split tuning
  //     --flags '--until-quiet SECS'
  double untilQuietSecs = 0.2;
  // No partial decode while this much audio waits behind the decoding (seconds): it would only
  // come later still, and the final needs the time.
  double behindSecs = 0.5;
};

// The final, decoded at the speaker's pause and at the end of audio (whisper_engine.h).
struct WhisperFinalOptions {
  // Seconds without speech-like sound after which the speaker has paused: the final is decoded
  // then, before the program's 1.8 s rule ends the audio, and dropped if speech comes again.
  // python3 bench/accuracy/realtime.py (F after the end of speech)
  double pauseSecs = 0.5;
  // A stretch whose final at the pause gave no words is over after this long without speech,
  // as the program ends an utterance with words 1.8 s after its last change: the next speech is
  // decoded apart from it. Three one-word replies 3 s apart came out as "thanks thanks thanks",
  // which the guard took for the model repeating itself, when the first had given no words.
  // python3 bench/accuracy/conditions.py --condition replies
  double overSecs = 1.8;
  // Every decode's audio begins this long before the speech detector's onset (seconds): the
  // detector passes inside the first word, and the model needs the room before it to hear that
  // word ("ten of clubs" came out "ten" from 0.3 s before). Tuning split, offline: 0.3 s 18.3 %
  // word errors, 0.5 s 15.3, 0.8 s 14.2, 1.2 s 14.1, each whole file at once 14.1.
  // python3 bench/accuracy/offline.py --split tuning --set 'lead=--engine whisper --lead SECS'
  double leadSecs = 0.8;
  // But no more than this of digital silence (seconds): exact zeros before the speech read to
  // the model as a window's end, and one-word replies between zeros lost words to them: held-out
  // replies right 77 of 90 with 0.8 s of zeros, 80 with 0.3 s.
  // python3 bench/accuracy/conditions.py --condition replies
  double leadInSilenceSecs = 0.3;
  // The final's audio ends this long after the last speech-like sound (seconds), so that no
  // word's edge is cut off: 0.5 s gained 0.1 point on the tuning split (same command, --tail).
  double tailSecs = 0.3;
  // The encoder's window of a final is at least this long (seconds): in a window of the audio
  // and 2 s more, a one-word reply came out as the word again and again, or as one the model was
  // unsure of. Tuning split's replies right: 72 of 105 in that window, 91 in 8 s and in 12 s,
  // whose decodes cost 0.39 and 0.59 s of one core against 0.19. A partial keeps the short
  // window: it must come quickly. python3 bench/accuracy/conditions.py --condition replies
  //     --flags '--final-window SECS'
  double windowSecs = 8.0;
  // The longest stretch decoded at once (seconds), well inside the model's 30 s window: a
  // partial decodes the stretch so far, and must come within the program's 1.8 s rule while the
  // speaker goes on (10 s take 0.5 s on two cores, 28 s about 1.2 s, and 60 s of speech with
  // short pauses lost 40 % of its words in F lines at 28 s). Longer speech is cut at its
  // quietest 100 ms in the last cutSearchSecs before this length, and each piece's text is
  // final once its end is known. python3 bench/long_speech.py stream
  double longestSecs = 10.0;
  double cutSearchSecs = 4.0;
  // A piece this long or longer (seconds of audio) ends at the speaker's next pause, with the
  // final decoded there: speech that goes on with short pauses is then decoded in pieces of a
  // sentence or so, and not in 10 s pieces cut at their quietest moment, whose final base.en now
  // and then wrote as the last sentence alone, or one word. A piece ended at every pause of a
  // natural speaker loses the words after the pause to the next piece ("still more
  // responsible. back to bold than he was" for "still more respectable than he was"). Long
  // speech, tune / held parts, word errors: 7 s 13.1 / 10.2 %, none 16.3 / 16.4 %; short
  // utterances in real time, tuning / held out: 7 s 14.4 / 9.6 %, none 13.3 / 8.9 % (two runs of
  // one build differ by 0.8), 4 s on held out 11.5 % (LibriVox 18.5 against 3.7).
  // python3 bench/long_speech.py stream OLD NEW --part both;
  //     python3 bench/accuracy/realtime.py --split tuning --flags '--piece SECS'
  double pieceSecs = 7.0;
};

// What is no caption, whatever the model wrote (whisper_engine.h).
struct WhisperGuardOptions {
  // How sure of its text the model must be (the mean log-probability of its word pieces): the
  // words base.en made of hiss scored -2.02 or less (tiny.en's -1.17 or less), held-out
  // sentences -1.14 or more. Its own no-speech estimate is no help here: with timestamps off it
  // read about 0 on hiss and silence, and with a window cut to the audio, as partials need, it
  // misses most hiss too. python3 bench/whisper/models.py --noise
  double leastMeanLogProb = -1.15;
  // A text of fewWords words or fewer needs only leastMeanLogProbOfFew: a one-word reply alone
  // scored as low as -1.9 ("Thanks" -1.79, "Sure" -1.90 in a final's window). Tuning split's
  // replies with no line in real time, and the non-speech clips (bench/README.md) with an F line
  // offline, the voice model asked: -1.5: 9 of 105 and 3 of 276; -2.0: 4 and 3.
  // python3 bench/accuracy/conditions.py --condition replies --split tuning;
  //     python3 bench/nonspeech/captions.py --mode offline --split both OLD NEW
  std::size_t fewWords = 2;
  double leastMeanLogProbOfFew = -2.0;
  // More words a second of the decoded stretch than a person says (with one word to spare), or
  // a phrase said more than this many times in a row: the model writing words where there were
  // none, or repeating its own text. At 4.5, counted over the speech alone, held out 15 of 107
  // utterances lost their text. python3 bench/accuracy/offline.py --split heldout
  //     --set 'whisper=--engine whisper'
  double wordsPerSec = 5.0;
  int repeats = 4;
  // Text like that ends where its words begin to say again the words just before them, and
  // stands when what is left is as much as a person says: the model now and then writes one
  // word until its limit ("5 5 5 ..." for "five five") or its whole text twice ("Please call
  // me back. Please call me back." for 2.6 s). A text that is all one phrase of repeatedWords
  // or more said twice or more at twiceWordsPerSec or more is the model writing it twice ("He
  // was not an ill-disposed young man" twice for 2.8 s), and ends after the first time.
  // python3 bench/accuracy/offline.py --split heldout --set 'whisper=--engine whisper'
  std::size_t repeatedWords = 3;
  double twiceWordsPerSec = 3.5;
};

// How the large weight matrices (attention, feed-forward, token embedding) are stored; the
// convolution kernels are F16, and biases, norms and positional embeddings F32, with any of them.
// There is no all-F32 choice: whisper.cpp then makes F32 convolution kernels, which ggml's CPU
// im2col refuses with an abort.
enum class WhisperWeights { kF16, kQ8_0, kQ5_0, kQ5_1 };

// A model as the model hub publishes it: its repository, and the SHA-256 of its weights
// (model.safetensors), which the hub's cache names the file's blob by.
struct WhisperModelFiles {
  std::string repo;
  std::string sha256;
};

// The Whisper engine (whisper_engine.h).
struct WhisperOptions {
  // The models looked for in the hub's cache, on its main branch, best first: base.en, 8.6 %
  // word errors held out, 0.49 s to decode 10 s on two cores, 176 MB; tiny.en, 16.3 %, 0.27 s,
  // 118 MB. small.en (5.3 %) costs 3.5 times as much and 630 MB, over what a caption helper
  // may take beside a call. python3 bench/whisper/models.py
  // How the weights are held once loaded: q8_0 was as accurate as f16 held out (8.6 against
  // 8.4 %), decoded 5-8 % faster in 60 MB less, and loads in 0.3 s.
  // python3 bench/whisper/models.py
  WhisperWeights weights = WhisperWeights::kQ8_0;
  // Threads that convert the weights while loading: 0.24 s for base.en with two, 0.32 with one.
  int loadThreads = 2;
  // Whether whisper.cpp decodes with its flash attention: it pads the encoder's window to 256
  // frames and attends to the padding unmasked, whatever an earlier decode left there; with a
  // window cut to the audio, as the engine's is, held-out word errors rose from 8.8 to 11.5 %,
  // and a text depended on the decode before it. python3 bench/whisper/models.py --flash-attn yes
  bool flashAttention = false;
  std::vector<WhisperModelFiles> models = {
      {"openai/whisper-base.en",
       "d4dd5542fd6a1d35639e21384238f3bfe6c557c849d392b5905d33ee29e71db5"},
      {"openai/whisper-tiny.en",
       "db59695928ded6043adaef491a53ef4e12da9611184d77c53baa691a60b958ad"},
  };
  WhisperPartialOptions partials;
  WhisperFinalOptions finals;
  WhisperGuardOptions guard;
  // The noise suppressor's settings for Whisper's input: off (suppressDb 0).
  // python3 bench/accuracy/conditions.py --condition loud --flags '--suppress DB'
  SuppressorOptions suppressor;
  // Inference threads. Two decode a window 1.4 to 1.7 times faster than one but spin, at twice
  // the CPU time; one keeps CPU per audio second under 0.8 with partials and leaves a whole core
  // of two to capture and the main loop. python3 bench/whisper/models.py --threads 1,2
  int threads = 1;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_WHISPER_OPTIONS_H_
