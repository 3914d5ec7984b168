#include "platform/tesseract/tesseract_recognizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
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
  };
  for (const auto& c : cases) EXPECT_EQ(recognizer.recognizeText(c.image), "") << c.name;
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
