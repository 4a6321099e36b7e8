// A small benchmark harness: each benchmark is a function registered with
// QUILLON_BENCH and a one-line purpose, which `sifter_bench --list` prints;
// the driver runs each one in a child process of its own, so the peak memory
// it reports (the child's high-water mark) is that benchmark's alone.
// Figures are printed, never asserted; sifter/bench/README.md keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sifter::bench {

using BenchFn = void (*)();

struct Registrar {
  Registrar(const char* name, const char* purpose, BenchFn fn);
};

// Prints one figure: "<bench>  <what>  <value> <unit>".
void Report(const std::string& what, double value, const std::string& unit);
// Wall-clock seconds that fn takes.
double Seconds(const std::function<void()>& fn);
// The process's peak resident set in MiB so far.
double PeakRssMiB();
// A scratch folder for the benchmark's inputs (removed at exit).
std::string ScratchDir();
// Runs a shell command, returns its exit status.
int Shell(const std::string& command);
// Writes the bytes `build` makes to `path`, built in a child process so that
// they do not count in this process's peak memory; a failure ends the run.
void WriteInChild(const std::string& path, const std::function<std::vector<uint8_t>()>& build);
// The same into the scratch folder under `name`; the file's path.
std::string WriteBenchFile(const std::string& name, const std::function<std::vector<uint8_t>()>& build);
// The CPU time (user and system) of this process so far.
double CpuSeconds();
// One ProcessFile call (mode 0 scan, 1 clean) on a copy of the file, in a
// child process with an initialised engine and the shipped rules: reports
// its CPU and wall time, the peak memory it added, and whether the file was
// found (scan) or cleaned (clean), each figure named by `label`.
void MeasureCall(const std::string& label, const std::string& path, int mode);

}  // namespace sifter::bench

// QUILLON_BENCH(name, "what it measures, in one line") { ... }
// The purpose is a string literal; a benchmark registered without one still
// runs, but `--list` names it and fails.
#define QUILLON_BENCH(name, ...)                                                         \
  static void name##_bench();                                                            \
  static ::sifter::bench::Registrar name##_registrar(#name, "" __VA_ARGS__, name##_bench); \
  static void name##_bench()
