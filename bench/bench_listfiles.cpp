// listFiles over a generated tree of 100,000 files (100 folders of 1,000), recursive with a
// mask: files listed per second on a warm cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "HostLibrary.h"
#include "run_drift.h"

namespace {

const std::string& Tree() {
  static TempDir dir;
  static bool made = false;
  if (!made) {
    for (int d = 0; d < 100; ++d) {
      const std::string folder = dir.path() + "/album" + std::to_string(d);
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 1000; ++f) std::ofstream(folder + "/track" + std::to_string(f) + (f % 2 ? ".mp3" : ".MP3"));
    }
    made = true;
  }
  return dir.path();
}

void BM_ListFilesRecursive(benchmark::State& state) {
  const std::u16string root = std::u16string(Tree().begin(), Tree().end());
  hostlib::CollectFiles(true, false, true, root, u"*.mp3");  // warms the cache
  size_t files = 0;
  for (auto _ : state) {
    auto list = hostlib::CollectFiles(true, false, true, root, u"*.mp3");
    files += list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListFilesRecursive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
