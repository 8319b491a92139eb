#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_OPTIONS_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_OPTIONS_H_

#include "harkline/platform/linux/recognizer/samples.h"

// The numbers of the stages that every engine shares, one stage a struct; each engine's own are
// in its folder's options.h. Each says what it does, why this value, and the command that
// measures it, run from the top of the tree after `scripts/build`: `offline.py` and
// `realtime.py` are in bench/accuracy/, the other scripts in bench/, and bench/README.md has the
// figures. Numbers that only describe the audio (100 ms windows, 10 ms frames) stay beside the
// code that needs them.

namespace harkline {

// The speech detector, which hears the audio as it is taken (speech_detector.h). It judges the
// audio, not what an engine makes of it, so its values are every engine's.
struct SpeechDetectorOptions {
  // A rise over the task's floor (its 10th-percentile 100 ms window) that can be speech: steady
  // white and pink hiss spread 0.4-3 dB over 7 minutes, the quietest speech heard rose 19 dB.
  // offline.py --split hiss
  double marginDb = 10;
  // A syllable-like window stands this far above a window in the second before it and one in the
  // second after: hiss fell at most 6.9 dB from one window to a later one in 7 minutes.
  // offline.py --split hiss
  double fallDb = 9;
  // How far the normalised autocorrelation of a 32 ms frame climbs back at a pitch period for it
  // to count as voiced: hiss of every level and colour reached 0.49; 89 % of the tuning split's
  // utterances had a frame over it within 0.3 s of their onset, and every one had one.
  // offline.py --split hiss; offline.py --split tuning (first partial)
  double voicedCorrelation = 0.64;
  // Once the detector has passed, a voiced frame this far over the floor is speech still going on,
  // as the partial filter counts it; a room that got louder is not voiced.
  // realtime.py --room-change 1.1 --harkline PATH
  double nearDb = 6;
  // Whether windows of exact digital silence count as the floor's lowest level (else they are
  // left out): between a noise-gated microphone's or a sink's monitor's zeros there is no room to
  // rise over. Held-out, zeros around each word: one-word replies passed 100 % (95 % without),
  // whispers 100 % (20 %), sentences 0.11 s after onset (0.36 s); still none of 16 hiss clips.
  // python3 bench/speech_detector_bench.py
  bool silenceIsFloor = true;
  // Whether nothing is reported until the detector passes; off, it counts as passed from the
  // task's first sample, with its onset there: for measuring what it keeps out of the reports,
  // and for tests that need no speech-like sound to get past it.
  // python3 bench/accuracy/ablation.py
  bool waitsForSpeech = true;
  // Light pre-emphasis before the voicing check, so that pink hiss's slow swings do not correlate
  // at every lag; at 0.97 a -30 dBFS white-hiss utterance was never voiced. offline.py --split hiss
  double preEmphasis = 0.5;
  // Whether the voice model (voice_model.h), where the recogniser has one, must also have heard
  // a voice in the task: the detector passes once both its own rule and the model have said so,
  // in either order. Off, its own rule alone. python3 bench/speech_detector_bench.py
  bool asksVoiceModel = true;
  // The model has heard a voice once voiceWindows of its 32 ms windows in a row reach
  // voiceProbability; while the task has had no voiced frame, unvoicedProbability is enough, so
  // that a whisper passes: the sounds it is least sure of (laughs, coughs, music) are voiced, and
  // it scores the unvoiced ones (breath, typing, steps) low. On the non-speech clips' tuning half
  // (46 a room), clips with a pass in a quiet room, a noisy one and between zeros: 3/2/4 (own
  // rule alone 44/38/46), every sentence, soft sentence and one-word reply passing, 7 of 150
  // synthetic whispers missed; 0.9 and 0.3: 2/2/4 and 15 missed; 0.9 alone: 2/2/2 and 77;
  // three windows: 1/1/4 and 19. python3 bench/speech_detector_bench.py
  double voiceProbability = 0.9;
  double unvoicedProbability = 0.2;
  int voiceWindows = 2;
  // The onset is where the detector's own rule heard the sound begin, unless the model first heard
  // a voice later than that by more than this (seconds): a cough that the model said no to, and
  // then speech, begins with the speech. A window that straddles the onset scores low, so the
  // model's first window is late by one or two. python3 bench/accuracy/offline.py --split tuning
  double voiceOnsetSlackSecs = 0.2;
};

// What the noise suppressor does (noise_suppressor.h). The values are each engine's: how loud a
// room must be before lowering it helps depends on what the engine makes of hiss. The defaults
// leave it off.
struct SuppressorOptions {
  // The most it takes off (dB); 0 turns it off.
  double suppressDb = 0;
  // A steady stretch this loud (dBFS) turns it on, one this quiet turns it off, so that both
  // happen in a pause.
  double onDbfs = 0;
  double offDbfs = 0;
  // steadyWindows 100 ms windows within steadySpanDb are steady; they are noise when within
  // floorSpanDb of the quietest of the last floorWindows, or when levelWindows stay within
  // levelSpanDb (a room that got louder; speech does not hold its level that long).
  int steadyWindows = 3;
  double steadySpanDb = 0;
  int floorWindows = 1;
  double floorSpanDb = 0;
  int levelWindows = 1;
  double levelSpanDb = 0;
};

// Which changed partial texts are reported (partial_filter.h).
struct PartialFilterOptions {
  // Whether the holds below apply at all; off, every changed text is reported, for measuring what
  // they keep from the partials. realtime.py --flags '--holds no'
  bool holdBack = true;
  // A text that changes this long after the last speech-like sound (seconds) is words of what
  // came after the speech, such as a room that got louder, and waits for speech: F lines later
  // than 2.8 s after the speech 1 of 102 (32 of 102 without).
  // realtime.py --room-change 1.1 --harkline PATH
  double afterSpeechSecs = 1.0;
  // Decoding with this much audio waiting (seconds), when the newest audio has had no
  // speech-like sound for quietSecs, comes late to the speaker's pause; its words wait for
  // speech, so that a listener's pause counts from the speech as it came. F max 2.72 s (3.46 s
  // without); quiet after 0.25 s and 0.6 s did worse.
  // python3 bench/first_utterance.py --own-room --count 30 OLD NEW
  double lateSecs = 0.3;
  double quietSecs = 0.4;
  // While audio is decoded once more, its text goes out only when nothing was reported for this
  // long (seconds), so that a long replay does not look like a pause. No figure of its own.
  double keepAliveSecs = 1.0;
  // While audio that waited is decoded, partials are offered at most this often (seconds of wall
  // time; infinity: never): one trace went 1.2 s without a partial, and the silence rule ended
  // the task. python3 bench/first_utterance.py --count 30 OLD NEW
  double catchUpOfferSecs = 0.2;
};

// What a task's request keeps of the audio that the capture brings after its end of audio, for
// the next task of the same recogniser (request.h).
struct RequestOptions {
  // The newest seconds of it: the program starts the next task once the final is out (and at
  // most 2.5 s after an end of audio of its own), so a speaker who went on past an end (its
  // 1.8 s rule, its 50 s limit) lost what was said while the final was decoded, 0.5 to 1.3 s
  // at each such end of long speech with Whisper. 0: none is kept.
  // python3 bench/long_speech.py stream OLD NEW
  double keptAfterEndSecs = 3.0;
};

// The stages every task runs, whatever engine decodes.
struct PipelineOptions {
  SpeechDetectorOptions speechDetector;
  PartialFilterOptions partials;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_OPTIONS_H_
