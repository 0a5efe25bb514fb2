#pragma once
// Benchmark hooks, for the benchmarks that run the real program; each is off unless its
// variable is in the environment.
// - VANTREL_BENCH_HISTORY=1 (bench_history): the window opens on the chat screen and, from its
//   first paint until the conversation list is complete, a 1 ms timer on the main thread
//   measures its longest stall; then "history first-rows-ms <A> stall-ms <B> complete-ms <C>
//   parsed <N>" goes to stderr (first rows: the list's first paint with rows in it, after the
//   window's first paint).
// - VANTREL_BENCH_STALLS=<seconds> (bench_modellist): for that long after the first paint the
//   same timer measures the longest stall; then "stalls longest-ms <A> installed <N>" (the
//   models the engine listed) goes to stderr.
class AppState;
class QWidget;

namespace BenchHooks {
void install(QWidget *window, AppState &state);
}
