// Reading, writing and trimming a large timeshift playlist.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <limits>
#include <sstream>
#include <string>

#include "playlist/Playlist.h"

namespace {

constexpr int segmentCount = 10000;
constexpr float segmentDuration = 2.0f;

std::string segmentUri(int index) {
  return "http://127.0.0.1:8080/archive/2024/01/01/segment-" + std::to_string(index) + ".ts";
}

std::string upstreamText(int segments) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < segments; ++i) {
    text += "#EXTINF:2.000,\n" + segmentUri(i) + "\n";
  }
  return text;
}

PlaylistItem itemOf(const std::string& uri) {
  PlaylistItem item;
  item.duration = segmentDuration;
  item.setUri(uri);
  return item;
}

Playlist heldPlaylist(int segments) {
  Playlist playlist;
  for (int i = 0; i < segments; ++i) {
    playlist.addItem(itemOf("/" + segmentUri(i)));
  }
  return playlist;
}

void readPlaylist(benchmark::State& state) {
  const std::string text = upstreamText(segmentCount);
  for (auto _ : state) {
    Playlist playlist;
    std::istringstream input(text);
    benchmark::DoNotOptimize(playlist.read(input));
  }
  state.SetItemsProcessed(state.iterations() * segmentCount);
}
BENCHMARK(readPlaylist)->Unit(benchmark::kMillisecond);

void writePlaylist(benchmark::State& state) {
  const Playlist playlist = heldPlaylist(segmentCount);
  for (auto _ : state) {
    std::ostringstream output;
    benchmark::DoNotOptimize(playlist.write(output, std::numeric_limits<float>::infinity()));
  }
  state.SetItemsProcessed(state.iterations() * segmentCount);
}
BENCHMARK(writePlaylist)->Unit(benchmark::kMillisecond);

// Arguments: segments held, segments trimmed from the front. Copying the held
// playlist for each run and freeing what a run leaves are not timed.
void trimFront(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  const int removed = static_cast<int>(state.range(1));
  const Playlist full = heldPlaylist(held);
  const float limit = static_cast<float>(held - removed) * segmentDuration;
  Playlist playlist;
  for (auto _ : state) {
    state.PauseTiming();
    playlist = full;  // the previous run's leftovers are freed here, untimed
    state.ResumeTiming();
    benchmark::DoNotOptimize(playlist.trimToDuration(limit));
    if (playlist.items.size() != static_cast<std::size_t>(held - removed)) {
      state.SkipWithError("trimmed a different number of segments");
    }
  }
  state.SetItemsProcessed(state.iterations() * removed);
}
BENCHMARK(trimFront)
    ->Unit(benchmark::kMillisecond)
    ->Args({10000, 5000})   // the case asked for
    ->Args({10000, 1250})   // fewer removed from the same playlist
    ->Args({10000, 2500})
    ->Args({20000, 10000})  // half removed from a playlist twice as long
    ->Args({40000, 20000});

// Memory of a held playlist, as the heap reports it: the items, their URI
// text (each added alone, so each with text of its own) and the index. Arguments:
// segments held, characters added to each URI (tokens, longer paths).
void heldSegmentsMemory(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  const std::string padding(static_cast<std::size_t>(state.range(1)), 'x');
  std::size_t bytes = 0;
  std::size_t uriBytes = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    Playlist playlist;
    for (int i = 0; i < held; ++i) {
      playlist.addItem(itemOf("/" + segmentUri(i) + padding));
    }
    bytes = mallinfo2().uordblks - before;
    uriBytes = playlist.items.back().uri().size();
    benchmark::DoNotOptimize(&playlist.items);
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1024 * 1024);
  state.counters["bytes_per_segment"] = static_cast<double>(bytes) / held;
  state.counters["uri_length"] = static_cast<double>(uriBytes);
}
BENCHMARK(heldSegmentsMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Args({100000, 0})     // URIs of about 60 characters
    ->Args({100000, 100});  // about 160 characters

}  // namespace
