/*
 * Checks the parsing, rounding, line building and polling against scripted fakes, with no display,
 * real stdout or real sleeping. The window list fake replays query results, while the host fake
 * decides how many parent checks succeed and how each write turn goes. That number of checks is
 * what ends a watch loop here, so it also fixes how many cycles run. Tests of ordering compare the
 * host's recorded call list as a whole.
 */
#include "pinframe/watcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "pinframe/platform/fake/fake_window_list.h"

namespace pinframe {
namespace {

using Lines = std::vector<std::string>;

// Leading zeros cost nothing, since only the value is limited, not the number of digits. The
// 23-digit case is refused at its tenth digit, long before 64 bits could overflow.
TEST(ParseWindowNumber, AcceptsDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"-0", 0},
      {"-000", 0},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"0004294967295", 4294967295u},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--0", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"0x2A", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"42a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(parseWindowNumber(c.text), c.expected);
  }
}

TEST(N, RoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    std::int64_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 0.49999999999999994 tells true rounding from adding 0.5 and taking the floor: that sum is
  // already 1.0 in double arithmetic. The value 1e15 + 0.5 is exactly representable, so it is a
  // real half and goes up.
  const Case cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {2.5, 3},
      {10.5, 11},
      {-10.5, -11},
      {-0.4, 0},
      {-0.0, 0},
      {0.49999999999999994, 0},
      {1e15 + 0.5, 1000000000000001},
      {9223372036854775807.0, std::numeric_limits<std::int64_t>::max()},  // rounds to 2^63
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {inf, std::numeric_limits<std::int64_t>::max()},
      {-inf, std::numeric_limits<std::int64_t>::min()},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Value bounds = Value::ofDictionary({{Value::ofText("X"), Value::ofNumber(c.value)}});
    EXPECT_EQ(n(bounds, "X"), c.expected);
  }
}

// Separates two kinds of bad input: a wrong shape makes the whole line "gone", while a missing or
// mistyped number inside well-formed bounds only becomes 0.
TEST(BoundsLine, DescribesOrSaysGone) {
  const Value text = Value::ofText("x");
  const Value number = Value::ofNumber(1);
  auto entryWith = [](std::vector<Value::Entry> entries) {
    return Value::ofArray({Value::ofDictionary(std::move(entries))});
  };
  struct Case {
    const char* name;
    std::optional<Value> result;
    std::string line;
  };
  const Value boundsKey = Value::ofText(std::string(kCGWindowBounds));
  // "entry without keys" passes the text-key check, as an empty dictionary has no wrong key, and
  // is gone only because no bounds are found. "empty bounds" passes the same check but does have
  // bounds, so it gives four zeros. The last case also shows that an on-screen value of 2 counts
  // as visible.
  const Case cases[] = {
      {"on screen", rect(-40, 25, 640, 480, true), "-40 25 640 480 1"},
      {"off screen", rect(10, 20, 30, 40, false), "10 20 30 40 0"},
      {"rounded", rect(10.5, -10.5, -0.4, 0.49999999999999994, true), "11 -11 0 0 1"},
      {"nothing", std::nullopt, "gone"},
      {"not an array", Value::ofNumber(3), "gone"},
      {"empty array", Value::ofArray({}), "gone"},
      {"entry not a dictionary", Value::ofArray({number}), "gone"},
      {"later entry not text-keyed",
       Value::ofArray({rect(1, 2, 3, 4, true).items[0], Value::ofDictionary({{number, text}})}),
       "gone"},
      {"entry without keys", entryWith({}), "gone"},
      {"no bounds key", entryWith({{Value::ofText("other"), text}}), "gone"},
      {"bounds not a dictionary", entryWith({{boundsKey, number}}), "gone"},
      {"bounds with a number key",
       entryWith({{boundsKey, Value::ofDictionary({{number, number}})}}), "gone"},
      {"empty bounds", window({}, Value::ofNumber(1)), "0 0 0 0 1"},
      {"missing width",
       window({{Value::ofText("X"), Value::ofNumber(5)},
               {Value::ofText("Y"), Value::ofNumber(6)},
               {Value::ofText("Height"), Value::ofNumber(8)}},
              Value::ofNumber(1)),
       "5 6 0 8 1"},
      {"text value",
       window({{Value::ofText("X"), text}, {Value::ofText("Y"), Value::ofNumber(6)}},
              Value::ofNumber(1)),
       "0 6 0 0 1"},
      {"on-screen key absent", window({{Value::ofText("X"), Value::ofNumber(1)}}, std::nullopt),
       "1 0 0 0 0"},
      {"on-screen not a number", window({}, text), "0 0 0 0 0"},
      {"keys matched exactly",
       window({{Value::ofText("x"), Value::ofNumber(1)}, {Value::ofText("Width "), number}},
              Value::ofNumber(2)),
       "0 0 0 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boundsLine(c.result), c.line);
  }
}

struct WatchRun {
  Lines lines;
  int checks;
  // Counted as queries made to the window list.
  std::size_t cycles;
  int status;
};

// Runs watch with a stdout that takes everything at once. No write then tests the parent, so each
// successful check pays for exactly one cycle and `checksWhileAlive` equals the number of cycles.
WatchRun watchFor(std::vector<std::optional<Value>> results, int checksWhileAlive) {
  ScriptedWindowList windows(std::move(results));
  FakeHost host(4242, checksWhileAlive);
  const int status = watch(windows, host, 29360135, 4242);
  for (std::uint32_t asked : windows.windows) EXPECT_EQ(asked, 29360135u);
  for (std::uint32_t sleep : host.sleeps) EXPECT_EQ(sleep, kCycleSleepMicros);
  // Holds because no run here loses its parent in the middle of a write, which would return before
  // the sleep.
  EXPECT_EQ(host.sleeps.size(), windows.windows.size());  // one sleep after every cycle
  return {host.lines, host.checks, windows.windows.size(), status};
}

// The last scripted result repeats, so "still window" needs a single entry for its five cycles. A
// line counts as a change against the one before it, not against all earlier ones: in "gone and
// back" the first line is written a second time.
TEST(Watch, WritesOnlyChanges) {
  const Value a = rect(1, 2, 3, 4, true);
  const Value b = rect(1, 2, 3, 5, true);
  struct Case {
    const char* name;
    std::vector<std::optional<Value>> results;
    int cycles;
    Lines lines;
  };
  const Case cases[] = {
      {"still window", {a}, 5, {"1 2 3 4 1"}},
      {"never existed", {std::nullopt}, 5, {"gone"}},
      {"gone and back",
       {a, std::nullopt, std::nullopt, a, a},
       5,
       {"1 2 3 4 1", "gone", "1 2 3 4 1"}},
      {"resized", {a, a, b, b}, 4, {"1 2 3 4 1", "1 2 3 5 1"}},
      {"only on-screen changes",
       {a, rect(1, 2, 3, 4, false), a},
       3,
       {"1 2 3 4 1", "1 2 3 4 0", "1 2 3 4 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchRun run = watchFor(c.results, c.cycles);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.cycles, static_cast<std::size_t>(c.cycles));
    // The extra check is the one that finds the parent gone and ends the loop.
    EXPECT_EQ(run.checks, c.cycles + 1);  // checked before every cycle and once more
    EXPECT_EQ(run.status, 0);
  }
}

// With 0 successful checks the first test already fails, so the window is not even queried.
TEST(Watch, ParentGoneBeforeTheFirstCycleWritesNothing) {
  WatchRun run = watchFor({rect(1, 2, 3, 4, true)}, 0);
  EXPECT_EQ(run.lines, Lines{});
  EXPECT_EQ(run.cycles, 0u);
  EXPECT_EQ(run.status, 0);
}

// The record is "abc" plus a line feed, four bytes. The expected calls show that a parent check
// follows each wait or write that made no progress, and none follows a write that took bytes.
TEST(WriteRecord, WaitsForStdoutAndTestsTheParentBetweenWaits) {
  const StdoutTurn busy{false};
  const StdoutTurn wouldBlock{true, 0};
  // Unlike wouldBlock, this turn also fails, which ends the record at once instead of leading to
  // another wait.
  const StdoutTurn refused{true, 0, true};
  auto takes = [](std::size_t n) { return StdoutTurn{true, n}; };
  struct Case {
    const char* name;
    std::deque<StdoutTurn> turns;
    int checksWhileAlive;
    Lines calls;
    std::string out;
    // The return value, which is true for a dropped record as well; only `out` tells the two
    // apart.
    bool written;
  };
  // Once the scripted turns run out, stdout takes everything, which is why several cases end in
  // "wrote 4". In the partial case, turns of 1 and 2 bytes leave 1 for the last write, and 0
  // successful checks do no harm because the parent is not asked.
  const Case cases[] = {
      {"takes it at once", {}, 0, {"ready", "wrote 4"}, "abc\n", true},
      {"busy, then takes it",
       {busy, busy},
       5,
       {"busy", "parent", "busy", "parent", "ready", "wrote 4"},
       "abc\n",
       true},
      {"parent goes while stdout is busy",
       {busy, busy, busy, busy},
       1,
       {"busy", "parent", "busy", "parent"},
       "",
       false},
      {"would block, waits again",
       {wouldBlock},
       5,
       {"ready", "wrote 0", "parent", "ready", "wrote 4"},
       "abc\n",
       true},
      {"parent goes while every write would block",
       {wouldBlock, wouldBlock, wouldBlock},
       2,
       {"ready", "wrote 0", "parent", "ready", "wrote 0", "parent", "ready", "wrote 0", "parent"},
       "",
       false},
      {"partial writes are continued",
       {takes(1), takes(2)},
       0,
       {"ready", "wrote 1", "ready", "wrote 2", "ready", "wrote 1"},
       "abc\n",
       true},
      {"parent goes after part of the record",
       {takes(2), busy, busy},
       1,
       {"ready", "wrote 2", "busy", "parent", "busy", "parent"},
       "ab",
       false},
      {"refused for good: dropped", {refused}, 0, {"ready", "refused"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host(4242, c.checksWhileAlive);
    host.turns = c.turns;
    EXPECT_EQ(writeRecord(host, "abc", 4242), c.written);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(host.out, c.out);
    for (std::uint32_t wait : host.waits) EXPECT_EQ(wait, kWriteWaitMicros);
  }
}

TEST(Watch, ParentGoneWhileALineWaitsEndsWithStatusZero) {
  // Given a reader that stopped reading: the first line never goes in.
  ScriptedWindowList windows({rect(1, 2, 3, 4, true)});
  // The loop's own test uses the first of the three checks and two busy waits use the others; the
  // check after the third wait fails.
  FakeHost host(4242, 3);
  // More busy turns than the three that are used, so stdout cannot start taking bytes before the
  // parent is gone.
  host.turns.assign(10, StdoutTurn{false});
  EXPECT_EQ(watch(windows, host, 7, 4242), 0);
  // No "sleep" appears: watch returns straight from the failed write.
  EXPECT_EQ(host.calls, (Lines{"parent", "busy", "parent", "busy", "parent", "busy", "parent"}));
  EXPECT_EQ(windows.windows.size(), 1u);
  EXPECT_EQ(host.out, "");
}

TEST(Watch, ALineThatWaitedIsWrittenWholeAndWatchingGoesOn) {
  ScriptedWindowList windows({rect(1, 2, 3, 4, true), rect(5, 6, 7, 8, false)});
  // One check starts the first cycle and two follow the busy and the would-block turn. The
  // remaining three allow three more cycles, of which only the first sees a change.
  FakeHost host(4242, 6);
  // The third turn takes "1 2", and the remaining seven bytes of the ten-byte record go in with
  // the next write.
  host.turns = {StdoutTurn{false}, StdoutTurn{true, 0}, StdoutTurn{true, 3}};
  EXPECT_EQ(watch(windows, host, 7, 4242), 0);
  // Comparing the raw bytes as well shows that the split record was neither repeated nor cut.
  EXPECT_EQ(host.lines, (Lines{"1 2 3 4 1", "5 6 7 8 0"}));
  EXPECT_EQ(host.out, "1 2 3 4 1\n5 6 7 8 0\n");
}

TEST(Watch, ARefusedLineIsNotTriedAgain) {
  // Given a stdout that refuses for good (no reader, SIGPIPE ignored): the same bounds are not
  // written again each cycle, and a change is tried once more.
  ScriptedWindowList windows(
      {rect(1, 2, 3, 4, true), rect(1, 2, 3, 4, true), rect(5, 6, 7, 8, true)});
  FakeHost host(4242, 3);
  // One refusal for each distinct line; a repeated attempt in the second cycle would use up the
  // second turn early.
  host.turns = {StdoutTurn{true, 0, true}, StdoutTurn{true, 0, true}};
  EXPECT_EQ(watch(windows, host, 7, 4242), 0);
  // The second cycle is just "parent" and "sleep": the bounds match the refused line, so stdout is
  // not even waited for.
  EXPECT_EQ(host.calls, (Lines{"parent", "ready", "refused", "sleep", "parent", "sleep", "parent",
                               "ready", "refused", "sleep", "parent"}));
}

}  // namespace
}  // namespace pinframe
