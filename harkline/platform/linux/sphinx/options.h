#ifndef HARKLINE_PLATFORM_LINUX_SPHINX_OPTIONS_H_
#define HARKLINE_PLATFORM_LINUX_SPHINX_OPTIONS_H_

#include <string>
#include <vector>

// Every number the recogniser's pipeline runs on, one stage a struct. Each says what it does, why
// this value, and the command that measures it (commands run from the top of the tree after
// `scripts/build`; `offline.py` is bench/accuracy/offline.py, `realtime.py` its real-time
// sibling, `decode_bench` and `accuracy_decode` the programs in build/release/bench/).

namespace harkline {

// The decoder's input: the model's rate, mono, signed 16-bit.
inline constexpr int kSphinxSampleRate = 16000;

// The capture's buffers turned into the decoder's input, and the test for speech-like sound that
// hears the audio as it is taken (speech_test.h).
struct SpeechTestOptions {
  // A level rise over the task's floor (its 10th-percentile 100 ms window) that counts as speech:
  // steady hiss spreads 0.4-3 dB over 7 minutes, the quietest speech heard rises 19 dB.
  // offline.py --split hiss (hiss alone gives no text)
  double marginDb = 10;
  // A syllable-like window stands this far above a window in the second before it and one in the
  // second after it: hiss fell at most 6.9 dB from one window to a later one in 7 minutes.
  // offline.py --split hiss (rooms that get louder give no text)
  double fallDb = 9;
  // How far the normalised autocorrelation of a 32 ms frame climbs back at a pitch period for the
  // frame to count as voiced: hiss of every level and colour reached 0.49; 89 % of the tuning
  // split's utterances had a frame over it within 0.3 s of their onset, and every one had one.
  // offline.py --split tuning (first-P latency) and --split hiss
  double voicedCorrelation = 0.64;
  // Once speech was heard, a voiced frame this far over the floor is speech still going on; a
  // room that got louder after the speech is not voiced.
  // realtime.py --gap-hiss both (partials of hiss after speech)
  double nearDb = 6;
};

// Loud steady hiss lowered before decoding (noise_suppressor.h).
struct SuppressorOptions {
  // The most the suppressor takes off (dB); 0 turns it off. Held-out split in -30 dBFS hiss:
  // word errors fell by about a third; under quieter hiss it only changed words already right.
  // offline.py --set off='--suppress 0'
  double suppressDb = 15;
  // A steady stretch this loud turns suppression on, one this quiet turns it off, so that both
  // happen in a pause: -36 dBFS is the loudest hiss where the decoder still kept most words.
  // offline.py --split heldout (the -30 and -40 dBFS groups)
  double onDbfs = -36;
  double offDbfs = -39;
  // Three 100 ms windows within this span are steady; they are noise when within floorSpanDb of
  // the quietest window of the last 3 s, or when five windows stay within levelSpanDb (a room
  // that got louder: speech does not hold its level that long).
  // build/release/harkline/sphinx_tests --gtest_filter='NoiseSuppressor.*'
  double steadySpanDb = 4;
  double floorSpanDb = 2;
  double levelSpanDb = 2;
};

// A fresh decoder's normalisation started from its first speech (cold_start.h).
struct ColdStartOptions {
  // Speech a fresh decoder hears before its normalisation starts from it (seconds); 0 keeps the
  // model's built-in means. A fresh decoder per utterance: 0.5, 1.0, 1.5 s took word errors from
  // 68 % to 58, 54 and 52 % (a warm decoder: 53 %); 2.0 s did no better.
  // python3 bench/second_pass_bench.py
  double speechSecs = 1.5;
  // The most wall time, at the pace given, that decoding the kept first speech once more may
  // take; with less time the normalisation holds only from there on, and decoding falls behind
  // the audio by up to this much. python3 bench/first_utterance.py --count 30 (F max)
  double replaySecs = 2.0;
  // The frames' loudness (first cepstral value, about 0.41 a dB, smoothed over about three
  // frames) rises this much, about 8 dB, over its lowest for speech: a level room rises 1-2 dB.
  // build/release/harkline/sphinx_tests --gtest_filter='ColdStart.*'
  double speechRise = 3.3;
  double smoothing = 0.35;
  // Fewer frames of speech than this say too little about the speaker to start from.
  int fewestFrames = 10;
  // The front end lets frames through some way behind the audio that makes them, so the keeping
  // starts this long before the samples in which the first came (seconds).
  double lookBehindSecs = 0.5;
  // The kept speech decoded once more goes in pieces of this many samples, partials offered
  // between (0.26 s: a partial at least as often as the capture delivers one buffer).
  int replayChunkSamples = 4096;
  // CPU seconds per kept second that decoding it once more is counted at, at least: 1.9 s kept
  // left 1.7 s waiting on a core shared with three busy loops, where the decoder thread has a
  // quarter of it. python3 bench/busy_machine.py
  double replayCpuPace = 0.5;
};

// Cutting a task's audio into segments at the pauses the decoder hears (segmenter.h).
struct SegmenterOptions {
  // Whether a pause after speech ends a segment, so that the end of audio finds almost nothing
  // left to decode; it cost no accuracy against longer segments.
  // python3 bench/long_speech.py decode (end of audio to final)
  bool atPauses = true;
  // The longest segment without a pause (seconds; 0: no limit); the decoder's own end of an
  // utterance runs passes over all of it. python3 bench/long_speech.py decode
  double longestSecs = 20.0;
  // A pause ends a segment only once it is this long (seconds); 0 cuts at every pause.
  // decode_bench --shortest-segment SECS
  double shortestSecs = 0.0;
  // Past this share of the longest segment, a buffer is cut at its quietest moment when that
  // moment is quietRatio (energy, about 15 dB) below the buffer's loudest.
  double softCutShare = 0.75;
  double quietRatio = 1.0 / 32;
};

// Decoding that falls behind the audio (a busy machine) takes the narrow search until it has
// caught up (catch_up.h).
struct CatchUpOptions {
  // Whether the narrow search is used at all: while behind, and for a fresh decoder's first
  // speech until it is decoded once more (from the built-in means the decoder's own search ran
  // four to five times slower than real time on speech). About 45 MB of memory.
  // python3 bench/busy_machine.py; python3 bench/first_utterance.py
  bool narrowWhenBehind = true;
  // Behind: more than behindSecs waits while decoding takes more than slowPace of the audio's
  // duration in wall time, or more than farBehindSecs waits whatever the pace. Caught up:
  // nothing waits, and on the narrow search decoding runs under narrowFastPace. On a core
  // shared with three busy loops 0.5 s and 0.8 switched too late (an F line after 4 s or none);
  // 0.25 s and 0.6 kept every one within 3.1 s, and an idle machine never reaches them.
  // python3 bench/busy_machine.py
  double behindSecs = 0.25;
  double farBehindSecs = 3.0;
  double slowPace = 0.6;
  double narrowFastPace = 0.3;
  // This far behind in speech on the wide search, the narrow one takes over at the next
  // buffer's quietest moment, quiet or not: speech in loud hiss has no quiet moment in an 85 ms
  // buffer, and waiting for one let over 2 s wait by the end of speech.
  // python3 bench/first_utterance.py --own-room
  double switchAnywaySecs = 1.0;
  // About how much dearer the decoder's own search is than the narrow one, on speech.
  // decode_bench --no-narrow against decode_bench (CPU per audio second)
  double wideOverNarrowCost = 2.5;
  // Weight of the newest buffer in the running pace, and what is kept of the wall and CPU time
  // sums at each buffer (about the last ten buffers count for the share of a core).
  double paceWeight = 0.25;
  double shareKeep = 0.9;
};

// Which changed partial texts are reported (partial_filter.h).
struct PartialFilterOptions {
  // A text that changes this long after the last speech-like sound (seconds) is words of what
  // came after the speech, such as a room that got louder, and waits for speech.
  // realtime.py --room-change 1 (partials of hiss after speech)
  double afterSpeechSecs = 1.0;
  // Decoding that began this far behind the audio (seconds), while the newest audio has had no
  // speech-like sound for quietSecs, comes late to the speaker's pause; its words wait for speech
  // so that a listener's pause counts from the speech as it came.
  // python3 bench/first_utterance.py --timeline
  double lateSecs = 0.3;
  double quietSecs = 0.4;
  // While audio is decoded once more, its text goes out only when nothing was reported for this
  // long (seconds), so that a listener does not take the decoder's work for a pause.
  double keepAliveSecs = 1.0;
  // While audio that waited is decoded, partials are offered at most this often (seconds of wall
  // time): a listener never waits the 1.8 s of a pause, and no faster than captions are read.
  // build/release/harkline/sphinx_tests --gtest_filter='*AudioThatWaited*'
  double catchUpOfferSecs = 0.2;
};

// One decoder setting: the flag, its value for the decoder's own search, and for the narrow
// search where it differs (empty: the same).
struct DecoderSetting {
  std::string flag;
  std::string value;
  std::string narrow;
};

struct SphinxOptions {
  SpeechTestOptions speechTest;
  SuppressorOptions suppressor;
  ColdStartOptions coldStart;
  SegmenterOptions segmenter;
  CatchUpOptions catchUp;
  PartialFilterOptions partials;
  // The decoder settings after the model's files. Swept on the tuning split, reported on the
  // held-out one: wider beams cost CPU for no measured gain; the narrow values keep up on a
  // quarter of a core. -vad_threshold 2.0 over the built-in 3.0 kept soft onsets.
  // python3 bench/accuracy/offline.py --set NAME='-beam 1e-60 ...'
  std::vector<DecoderSetting> decoder = {
      {"-maxhmmpf", "30000", "1500"}, {"-beam", "1e-48", "1e-40"}, {"-pbeam", "1e-48", "1e-40"},
      {"-wbeam", "7e-29", "1e-24"},   {"-fwdflat", "yes", ""},     {"-bestpath", "yes", "no"},
      {"-vad_threshold", "2.0", ""},
  };
  // More decoder arguments as flag and value pairs, given after the settings above so that they
  // win; for benchmarks that compare settings.
  std::vector<std::string> decoderArgs;
  // The folder of the US English model.
  std::string modelDir;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_SPHINX_OPTIONS_H_
