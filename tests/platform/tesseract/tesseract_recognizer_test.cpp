#include "platform/tesseract/tesseract_recognizer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/image/png_encoder.h"

namespace kestrova::tesseract {
namespace {

CapturedImage png(std::vector<std::uint8_t> bytes) {
  CapturedImage image;
  image.handle = CapturedImage::ImageHandle::png(std::move(bytes));
  return image;
}

// A white page: nothing Tesseract reads as text.
CapturedImage blankPage() {
  image::RGBImage pixels{64, 32, std::vector<std::uint8_t>(64 * 32 * 3, 255)};
  return png(*image::encodePNG(pixels));
}

CapturedImage pixels(PixelImage image) {
  CapturedImage captured;
  captured.handle = CapturedImage::ImageHandle::deferred(UUID::random());
  captured.pixels = std::make_shared<const PixelImage>(std::move(image));
  return captured;
}

// A row of glyph-like blobs on a white page: enough for the recognizer to find
// lines and run its network over them (what it makes of them does not matter).
PixelImage blobPage() {
  constexpr int width = 300, height = 60;
  PixelImage page{width, height, 1, std::vector<std::uint8_t>(width * height, 255)};
  std::mt19937 random(1);
  for (int glyph = 0; glyph < 30; ++glyph) {
    if (random() % 6 == 0) continue;
    const int left = 10 + glyph * 9, top = 20;
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 7; ++x)
        if (random() % 3 == 0 || x == 0 || y == 13) page.bytes[(top + y) * width + left + x] = 0;
  }
  return page;
}

int threadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// The most threads the process had while `work` ran, counting the sampler itself.
template <class F>
int mostThreadsDuring(F work) {
  std::atomic<bool> done = false;
  std::atomic<int> most = 0;
  std::thread sampler([&] {
    do most = std::max(most.load(), threadCount());
    while (!done);
  });
  work();
  done = true;
  sampler.join();
  return most;
}

TEST(TesseractRecognizer, ImagesItCannotReadGiveNoText) {
  TesseractRecognizer recognizer;
  CapturedImage deferred;
  deferred.handle = CapturedImage::ImageHandle::deferred(UUID::random());
  const std::vector<std::uint8_t> truncated = [] {
    auto bytes = *image::encodePNG(image::RGBImage{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)});
    bytes.resize(bytes.size() / 2);
    return bytes;
  }();
  struct Case {
    const char* name;
    CapturedImage image;
  } cases[] = {
      {"deferred", deferred},
      {"empty", png({})},
      {"not an image", png({'h', 'e', 'l', 'l', 'o'})},
      {"truncated PNG", png(truncated)},
      {"blank page", blankPage()},
      {"pixels shorter than their size", pixels(PixelImage{64, 32, 1, std::vector<std::uint8_t>(64 * 31, 255)})},
      {"two channels", pixels(PixelImage{8, 8, 2, std::vector<std::uint8_t>(8 * 8 * 2, 255)})},
      {"blank grey pixels", pixels(PixelImage{64, 32, 1, std::vector<std::uint8_t>(64 * 32, 255)})},
  };
  for (const auto& c : cases) EXPECT_EQ(recognizer.recognizeText(c.image), "") << c.name;
}

TEST(TesseractRecognizer, GreyAndRGBPixelsReadLikeTheSamePNG) {
  const PixelImage grey = blobPage();
  PixelImage rgb{grey.width, grey.height, 3, {}};
  for (const std::uint8_t value : grey.bytes) rgb.bytes.insert(rgb.bytes.end(), {value, value, value});
  TesseractRecognizer recognizer;
  const std::string fromPNG = recognizer.recognizeText(png(*image::encodePNG({rgb.width, rgb.height, rgb.bytes})));
  EXPECT_FALSE(fromPNG.empty());
  EXPECT_EQ(recognizer.recognizeText(pixels(grey)), fromPNG);
  EXPECT_EQ(recognizer.recognizeText(pixels(rgb)), fromPNG);
}

// Runs one test of this file in a new process: `environment` with OMP_THREAD_LIMIT left
// out, plus `extra`. True when the child's test passed.
bool passesInAChild(const std::string& test, const std::vector<std::string>& extra) {
  const std::string filter = "--gtest_filter=TesseractRecognizer." + test;
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<std::string> variables = extra;
  for (char** v = environ; *v; ++v) {
    if (!std::string_view(*v).starts_with("OMP_THREAD_LIMIT=")) variables.emplace_back(*v);
  }
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The library's OpenMP teams would start threads of their own within a recognition and
// keep them for the next; here the recognition stays on its caller's thread. It runs in
// a process of its own, without the user's thread limit: after another recognition, a
// team's threads would already be there and go unseen.
TEST(TesseractRecognizer, RecognitionRunsOnItsCallersThreadAlone) {
  if (!std::getenv("KESTROVA_RECOGNIZER_ALONE")) {
    EXPECT_TRUE(passesInAChild("RecognitionRunsOnItsCallersThreadAlone", {"KESTROVA_RECOGNIZER_ALONE=1"}))
        << "the child's check failed";
    return;
  }
  ASSERT_TRUE(TesseractRecognizer::recognitionIsSingleThreaded());
  TesseractRecognizer recognizer;
  ASSERT_TRUE(recognizer.prepare());
  const CapturedImage page = pixels(blobPage());
  const int before = threadCount();
  std::string text;
  EXPECT_EQ(mostThreadsDuring([&] { text = recognizer.recognizeText(page); }), before + 1) << "the sampler alone";
  EXPECT_FALSE(text.empty()) << "the page was read";
  EXPECT_EQ(threadCount(), before);
}

// libgomp reads OMP_THREAD_LIMIT as it loads, so this runs in a child started with it.
TEST(TesseractRecognizer, AThreadLimitTheUserSetHolds) {
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    EXPECT_TRUE(passesInAChild("AThreadLimitTheUserSetHolds", {"OMP_THREAD_LIMIT=2"})) << "the child's check failed";
    return;
  }
  EXPECT_FALSE(TesseractRecognizer::recognitionIsSingleThreaded());
  TesseractRecognizer recognizer;
  ASSERT_TRUE(recognizer.prepare());
  const int before = threadCount();
  EXPECT_FALSE(recognizer.recognizeText(pixels(blobPage())).empty());
  EXPECT_GT(threadCount(), before) << "a team of two took a thread of its own";
}

TEST(TesseractRecognizer, EnginesAreMadeOncePerConcurrentCaller) {
  TesseractRecognizer recognizer;
  ASSERT_TRUE(recognizer.prepare());
  for (int i = 0; i < 3; ++i) recognizer.recognizeText(blankPage());
  EXPECT_EQ(recognizer.engineCount(), 1u) << "one caller at a time reuses one engine";

  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      for (int j = 0; j < 3; ++j) recognizer.recognizeText(blankPage());
    });
  for (auto& worker : workers) worker.join();
  EXPECT_LE(recognizer.engineCount(), 3u);
}

TEST(TesseractRecognizer, PreparesInTheBackgroundAndWaitsForItWhenDestroyed) {
  { TesseractRecognizer().prepareInBackground(); }  // destroyed while it loads
  TesseractRecognizer recognizer;
  recognizer.prepareInBackground();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recognizer.engineCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(recognizer.engineCount(), 1u);
}

TEST(TesseractRecognizer, AMissingModelMakesNoEngineAndReadsNothing) {
  TesseractRecognizer recognizer("eng", "/nonexistent/tessdata");
  EXPECT_FALSE(recognizer.prepare());
  EXPECT_EQ(recognizer.recognizeText(blankPage()), "");
  EXPECT_EQ(recognizer.engineCount(), 0u);
}

}  // namespace
}  // namespace kestrova::tesseract
