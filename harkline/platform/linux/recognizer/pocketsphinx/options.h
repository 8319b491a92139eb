#ifndef HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_OPTIONS_H_
#define HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_OPTIONS_H_

#include <string>
#include <vector>

#include "harkline/platform/linux/recognizer/options.h"

// Every number of the PocketSphinx engine, one part a struct; the shared stages' are in the
// recogniser's options.h, whose opening says how to read them.

namespace harkline {

// A fresh decoder's normalisation started from its first speech (cold_start.h).
struct ColdStartOptions {
  // Speech a fresh decoder hears before its normalisation starts from it (seconds); 0 keeps the
  // means it started from (startMeans). Fresh per utterance, started from the model's own means:
  // 0.5, 1.0, 1.5 s took word errors from 68 % to 58, 54 and 52 % (a warm decoder 53 %); 2.0 s
  // did no better. python3 bench/cold_start_bench.py; offline.py --fresh --shards 3 --no-stock
  // --set 'N=--narrow no --cold-start SECS'
  double speechSecs = 1.5;
  // The most wall time, at the pace the pipeline gives, that decoding the kept speech once more
  // may take; with less time only the normalisation starts from it. Tuning, fresh: 51.1 %; never
  // 59.7 %; always 51.0 % at 1.09 against 0.80 CPU s per audio s.
  // offline.py --fresh --shards 3 --no-stock --set 'N=--narrow no --replay SECS'
  double replaySecs = 2.0;
  // The frames' loudness (first cepstral value, about 0.41 a dB, smoothed over about three frames)
  // rises this much, about 8 dB, over its lowest for speech: a level room rises 1-2 dB.
  // With the speech detector alone (0) first utterances came out 5 to 6 points worse (51.7, 50.3
  // against 45.6, 45.3 %). python3 bench/first_utterance.py --own-room --count 30 OLD NEW
  double speechRise = 3.3;
  double smoothing = 0.35;
  // Fewer frames of speech than this say too little about the speaker to start from.
  int fewestFrames = 10;
  // The front end lets frames through some way behind the audio that makes them, so the keeping
  // starts this long before the samples in which the first came (seconds): kept from the first
  // frames only, the speech decoded once more lacked its first 50 ms. Same command.
  double lookBehindSecs = 0.5;
  // The kept speech is decoded once more in pieces of this many samples, partials offered
  // between them, so that a listener sees signs of life during it.
  int replayChunkSamples = 4096;
  // CPU seconds per kept second that decoding it once more is counted at, at least, in the share
  // of a core the decoder thread has had: 1.9 s kept left 1.7 s waiting on a core shared with
  // three busy loops, where the decoder thread had a quarter of it.
  // python3 bench/busy_machine.py --core K --loaded-only OLD NEW
  double replayCpuPace = 0.5;
};

// A task's speech decoded once more at the end of its audio (second_pass.h).
struct SecondPassOptions {
  // The most wall time from the end of audio to the end of decoding it once more (seconds), at
  // the pace the cold start's replay is counted at, in a task that began on a decoder that had
  // heard no speech (one-shot mode's only task); 0: never. The end of the first pass, and a
  // replay the cold start had due only at the end, count in it, so that a speaker still speaking
  // when the listening ends (a replay of up to 2 s, then the pass) still has the final within
  // one-shot mode's 3 s wait. A pass that runs longer is given up and the first pass's text
  // stands. At 2.2 s more utterances had the pass, and the final came up to 2.98 s after the
  // listening (45 held-out, two runs on a loaded machine; at 1.5 s, 1.97 s).
  // oneshot.py --limit 40 OLD NEW "harkline_with_args --second-pass 2.2 --"
  // Held-out, offline, fresh per utterance, at 2.0 s: 50.9 against 53.2 %, end of audio to final
  // 0.83 s median, 1.84 s p90 (0.00 / 0.95 s without). offline.py --split heldout --fresh
  // --no-stock --set on= --set 'off=--second-pass 0'
  // A capture that goes on after the end of audio (stream mode's) gives the pass up at its next
  // piece: what the capture brings until the next task is lost. Not given up, between zeros (24
  // held-out, three runs), the first sentence's final came after the next one had begun in every
  // run: word errors 37.3 (34.3-40.0) against 34.0 (32.1-35.4) % given up.
  // conditions.py --condition zeros --limit 24 --no-stock --harkline PATH
  // A warm decoder's tasks never have it: they are stream mode's, whose capture goes on. Run
  // there at 1.5 s and not given up, it cost word errors in the quiet room, loud hiss and between
  // zeros (two runs each), and 3 F lines came after the next utterance had begun.
  // conditions.py --condition quiet --condition loud --condition zeros --limit 16 --no-stock
  double budgetSecs = 1.5;
  // From this long before the speech detector's onset (seconds): the decoder's own voice activity
  // lets frames through 0.2 s before the speech it hears.
  double lookBehindSecs = 0.3;
  // To this long after the audio that gave the last words (seconds), so that the last word
  // ends in the pass as it did in the first.
  double tailSecs = 0.3;
  // The newest audio kept for it (seconds): one-shot mode listens 10 s by default.
  double longestSecs = 30.0;
};

// Cutting a task's audio into segments at the pauses the decoder hears (segmenter.h).
struct SegmenterOptions {
  // Whether a pause after speech ends a segment, so that the end of audio finds almost nothing
  // left to decode: end of audio to final 0.00 s median and p90 (0.24 / 0.47 s without).
  // offline.py --split heldout --set built-in=
  bool atPauses = true;
  // Whether the segments that ended before the speech detector's onset are left out of the text:
  // words the decoder made of the room before the speech led its text. Held-out in real time
  // 50.4 %, 57.4 % with no room words left out. realtime.py --gap-hiss both --harkline PATH;
  // python3 bench/accuracy/ablation.py
  bool leaveOutBeforeOnset = true;
  // The longest segment without a pause (seconds; 0: no limit); the decoder's own end of an
  // utterance runs passes over all of it. python3 bench/long_speech.py stream; long_speech.py
  // decode
  double longestSecs = 20.0;
  // A pause ends a segment only once it is this long (seconds); cutting at every pause cost no
  // accuracy against longer segments. decode_bench --shortest-segment SECS
  double shortestSecs = 0.0;
  // From this share of the longest segment on, a buffer is cut at its quietest moment when that
  // moment's energy is at most quietRatio (about 15 dB under) of the buffer's loudest.
  // python3 bench/long_speech.py stream
  double softCutShare = 0.75;
  double quietRatio = 1.0 / 32;
};

// Decoding that is behind the audio takes the narrow search until it has caught up
// (catch_up.h); the same search decodes a fresh decoder's first speech until it is decoded once
// more.
struct CatchUpOptions {
  // Whether the narrow search exists (about 45 MB more memory). A fresh decoder's own search is
  // at its dearest on its first speech, before its normalisation has heard the speaker: fresh,
  // tuning 51.0 % at 0.442 CPU s per audio s with it, 50.8 % at 0.673 without.
  // offline.py --fresh; python3 bench/busy_machine.py --core K --loaded-only OLD NEW
  bool narrowWhenBehind = true;
  // Behind: more than behindSecs waits while decoding takes more than slowPace of the audio's
  // duration in wall time, or more than farBehindSecs waits whatever the pace. Caught up: nothing
  // waits, and on the narrow search decoding runs under narrowFastPace. On a core shared with
  // three busy loops 0.5 s and 0.8 switched too late (F max 4.07 and 3.92 s, one F line lost);
  // these kept F max at 3.12 and 3.08 s, and an idle machine never reaches them.
  // python3 bench/busy_machine.py --core K --rounds 2 OLD NEW
  double behindSecs = 0.25;
  double farBehindSecs = 3.0;
  double slowPace = 0.6;
  double narrowFastPace = 0.3;
  // With this much audio waiting in speech on the wide search, the narrow one takes over at the
  // next buffer's quietest moment, quiet or not: speech in loud hiss has no quiet moment in an
  // 85 ms buffer, and waiting for one let 2.2 s wait. Held-out 9 in -30 dBFS hiss, six runs: F 1.16
  // to 2.37 s after the speech (1.00 to 4.16 s waiting for a quiet moment).
  // python3 bench/first_utterance.py --start 9 --count 1
  double switchAnywaySecs = 1.0;
  // About how much dearer the decoder's own search is than the narrow one on speech, for the
  // time a replay would take. decode_bench FILE against decode_bench --narrow no FILE
  double wideOverNarrowCost = 2.5;
  // Weight of the newest buffer in the running pace, and what is kept of the decaying wall and
  // CPU time sums of the share of a core (cpu_share.h) at each buffer: about the last ten
  // buffers count.
  // python3 bench/busy_machine.py --core K --loaded-only OLD NEW
  double paceWeight = 0.25;
  double shareKeep = 0.9;
};

// What is no caption, whatever the decoder made of the audio (sphinx_engine.h).
struct SphinxGuardOptions {
  // A final whose task had a voiced frame but which the voice model heard as a voice for less
  // than this (seconds of its 32 ms windows at the speech detector's voiceProbability; 0: no
  // check) is no caption: coughs, music and breathing the detector barely passed gave words as
  // sure as quiet replies' (the decoder's posteriors, acoustic scores and words a second did not
  // tell them apart). Offline, non-speech clips with an F line, tuning 9 -> 7 (two male coughs at
  // 0.06 s), held out 20 -> 14; no sentence, soft sentence, reply or recording lost (the least
  // voice of those: 0.22 s tuning, 0.13 s held out); laughter, which the model hears as a voice,
  // still passes. python3 bench/nonspeech/captions.py --mode offline --split both OLD NEW;
  // replies: HF_HUB_CACHE=/nonexistent python3 bench/accuracy/conditions.py --condition replies
  double leastVoiceSecs = 0.09;
};

// One decoder setting: the flag, its value for the decoder's own search, and for the narrow
// search where it differs (empty: the same).
struct DecoderSetting {
  std::string flag;
  std::string value;
  std::string narrow;
};

// The PocketSphinx engine (sphinx_engine.h).
struct SphinxOptions {
  // Loud steady hiss lowered before decoding (noise_suppressor.h). The most it takes off: tuning
  // split off 58.1 %, 10 dB 53.6 %, 15 dB 52.7 %, 20 dB 54.0 %. The levels that turn it on and
  // off: under quieter hiss it only changed words the decoder had right; each -30 dBFS tuning file
  // turns it on 0.3 s in, none at -40 or -50. The steady stretches: a 2 s floor turned it on in
  // speech in 2 files. offline.py --set 'off=--narrow no --suppress 0' --set
  // 'on=--narrow no --suppress 15'
  SuppressorOptions suppressor = {.suppressDb = 15,
                                  .onDbfs = -36,
                                  .offDbfs = -39,
                                  .steadyWindows = 3,
                                  .steadySpanDb = 4,
                                  .floorWindows = 30,
                                  .floorSpanDb = 2,
                                  .levelWindows = 5,
                                  .levelSpanDb = 2};
  ColdStartOptions coldStart;
  SecondPassOptions secondPass;
  SegmenterOptions segmenter;
  CatchUpOptions catchUp;
  SphinxGuardOptions guard;
  // The decoder settings after the model's files, swept on the tuning split: -maxhmmpf 3000 cost
  // about 7 points; wider beams gained nothing at 1.9 times the CPU; -fwdflat no 59.3 %, with
  // -bestpath no 61.1 % against 57.3 %; -vad_threshold 3.5 left 17 of 123 utterances without
  // text. The narrow values are cheap enough to catch up on a busy core.
  // offline.py --split tuning --sets bench/accuracy/sweep-coarse.txt --shards 2 --no-stock
  std::vector<DecoderSetting> decoder = {
      {"-maxhmmpf", "30000", "1500"}, {"-beam", "1e-48", "1e-40"}, {"-pbeam", "1e-48", "1e-40"},
      {"-wbeam", "7e-29", "1e-24"},   {"-fwdflat", "yes", ""},     {"-bestpath", "yes", "no"},
      {"-vad_threshold", "2.0", ""},
  };
  // Where a fresh decoder's live normalisation starts, as if it had heard `startFrames` frames
  // of these means (1.5 s, as the cold start's): typical speech's, the mean over the tuning split
  // of the means the cold start took from each file's first 1.5 s of speech. The model's own
  // (-cmninit, which its files override) are far from speech on any microphone here. Held-out,
  // fresh per file, without the cold start: 49.7 and 53.3 % word errors against 60.2 and 65.1 %
  // from the model's own (two runs); with it, 50.4 and 53.5 against 50.1 and 53.9 %: the start
  // is what a decoder hears its first speech with when it cannot decode it once more, behind on a
  // busy core. A fresh process's first utterance on a core three busy loops share: 71.3 against
  // 79.1 %, first P 0.61 against 0.73 s (first_utterance.py --own-room --count 30, each build
  // behind taskset -c K). Unloaded, in real time: one-shot 48.7 against 47.7 % over four runs,
  // within the spread (oneshot.py --limit 40 --runs 1). Empty: the model's own.
  // offline.py --split heldout --fresh --no-stock --set on= --set 'off=--typical-start no'
  //     --set 'on-cold0=--cold-start 0' --set 'off-cold0=--typical-start no --cold-start 0'
  std::vector<double> startMeans = {61.96, -4.59, -1.17, 6.38, -5.74, -2.06, -2.01,
                                    -6.18, -3.12, -2.52, 1.23, -1.94, -1.02};
  int startFrames = 150;
  // More decoder arguments as flag and value pairs, given after the settings above so that they
  // win; for benchmarks that compare settings.
  std::vector<std::string> decoderArgs;
  // The folder of the US English model; empty: the one found when the program was built.
  std::string modelDir;
};

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_RECOGNIZER_POCKETSPHINX_OPTIONS_H_
