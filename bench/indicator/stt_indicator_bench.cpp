// One microphone level reading on the dictation indicator during a recording (offscreen
// Qt): the meter, the orb, the level bar and the title, without a relayout. The goal is
// at most 50 µs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>

#include "app/stt/stt_indicator.h"
#include "kit/support/main_executor.h"

namespace {

using namespace kestrova;

void BM_IndicatorLevelReading(benchmark::State& state) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bench_indicator";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  auto loop = std::make_shared<ManualRunLoop>();
  auto indicator = app::SttIndicator::make(loop, loop->sharedClock());
  SttLiveInfo info(SttActivity::recording, SpeechToTextConfiguration::Backend::appleSpeechAnalyzer, 0);
  info.startedAt = loop->clock().now();
  info.captureHealth = CaptureHealth::listening;
  info.micLive = true;
  indicator->update(info);
  int step = 0;
  for (auto _ : state) {
    loop->clock().advance(std::chrono::milliseconds(20));
    const float rms = 0.05f + 0.04f * static_cast<float>(std::sin(step++ * 0.3));
    indicator->updateMicrophoneLevel({rms, loop->clock().now(), *info.startedAt});
  }
  indicator->hide();
}
BENCHMARK(BM_IndicatorLevelReading);

}  // namespace
