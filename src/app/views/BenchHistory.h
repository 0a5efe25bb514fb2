#pragma once
// Benchmark hook, for bench/bench_history only. With VANTREL_BENCH_HISTORY=1 in the
// environment the window opens on the chat screen and, from its first paint until the
// conversation list is complete, a 1 ms timer on the main thread measures its longest stall;
// then "history first-rows-ms <A> stall-ms <B> complete-ms <C> parsed <N>" goes to stderr
// (first rows: the list's first paint with rows in it, after the window's first paint).
class AppState;
class QWidget;

namespace BenchHistory {
void install(QWidget *window, AppState &state);
}
