// What a call that takes a save handle costs at the boundary itself: the
// handle's lookup and its lease, with no runtime call behind it
// (AsfVideoFast2 compares the save's two next times), on one live save and
// on a handle that was ended. One thread, and two threads on two saves.
// Run: build/bench/bench_calls
#include "asfsave.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

AsfSaver* StartSave(const std::string& file) {
  static WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = 2;
  wave.nSamplesPerSec = 44100;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = 4;
  wave.nAvgBytesPerSec = 44100 * 4;
  static WM_MEDIA_TYPE type{};
  type.majortype = WMMEDIATYPE_Audio;
  type.subtype = WMMEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = 1;
  type.lSampleSize = 4;
  type.formattype = WMFORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  type.pbFormat = reinterpret_cast<BYTE*>(&wave);
  return SaveAsfStart2(file.c_str(), 0, &type, nullptr, 1);
}

std::string TempName(const char* leaf) {
  return std::string("/tmp/bench_calls_") + std::to_string(::getpid()) + "_" + leaf;
}

// Each thread on a save of its own, as a host that records several files.
void BM_VideoFastOnALiveSave(benchmark::State& state) {
  if (state.thread_index() == 0) AsfInit();
  const std::string file = TempName(("live" + std::to_string(state.thread_index()) + ".wma").c_str());
  AsfSaver* save = StartSave(file);
  if (!save) state.SkipWithError("no save");
  for (auto _ : state) benchmark::DoNotOptimize(AsfVideoFast2(save));
  SaveAsfEnd2(save);
  std::remove(file.c_str());
}
BENCHMARK(BM_VideoFastOnALiveSave)->Threads(1)->Threads(2);

void BM_VideoFastOnAnEndedHandle(benchmark::State& state) {
  AsfInit();
  const std::string file = TempName("ended.wma");
  AsfSaver* save = StartSave(file);
  SaveAsfEnd2(save);
  for (auto _ : state) benchmark::DoNotOptimize(AsfVideoFast2(save));
  std::remove(file.c_str());
}
BENCHMARK(BM_VideoFastOnAnEndedHandle);

}  // namespace
