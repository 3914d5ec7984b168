#pragma once
// Text recognition of captured windows with Tesseract and its English model, at the
// capture's own resolution (a window is read at full size; its scaled copy is for the
// describe models), with the library's automatic layout analysis: a window's text may
// stand anywhere in it, a single word as well as a page.
//
// A shared object. recognizeText() may run on several threads at once: each call takes
// an engine of its own from the recognizer's pool and puts it back when done, so there
// are never more engines than callers at once, each made once and reused; engines are
// made one at a time in the whole process (loading a model is not thread-safe). The
// library's own messages are off. Each recognition runs on its caller's thread alone:
// the library's OpenMP teams are not started there unless the user set OMP_THREAD_LIMIT.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/support/task.h"
#include "kit/window_search/window_search_seams.h"

namespace tesseract {
class TessBaseAPI;
}

namespace kestrova::tesseract {

class TesseractRecognizer final : public TextRecognizing {
 public:
  // `dataFolder` none: the library's own tessdata folder (or $TESSDATA_PREFIX).
  explicit TesseractRecognizer(std::string language = "eng", std::optional<std::string> dataFolder = std::nullopt);
  ~TesseractRecognizer() override;
  TesseractRecognizer(const TesseractRecognizer&) = delete;
  TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

  // Makes one engine ahead of the first search; false when the model cannot be loaded.
  // Any thread.
  bool prepare();
  // prepare() on a thread of its own, so that the caller (the feature's start on the main
  // thread) does not wait for the model to load; the destructor waits for it.
  void prepareInBackground();

  // The text of a capture, read from its pixels in memory (grey or RGB), else from its
  // PNG; lines joined by line feeds, white space trimmed at both ends. Empty for a
  // deferred image without pixels, pixels that do not match their size, bytes that are
  // no image, an engine that cannot be made, or an image without text. Never throws. Any
  // thread.
  std::string recognizeText(const CapturedImage& image) override;

  // Whether recognitions keep to their callers' threads: false when the user set
  // OMP_THREAD_LIMIT (their limit holds) or the library has no OpenMP runtime.
  static bool recognitionIsSingleThreaded();

  // Engines made so far (tests).
  std::size_t engineCount() const;

 private:
  struct EngineDeleter {
    void operator()(::tesseract::TessBaseAPI* engine) const;
  };
  using Engine = std::unique_ptr<::tesseract::TessBaseAPI, EngineDeleter>;

  Engine take();
  void giveBack(Engine engine);

  const std::string language_;
  const std::optional<std::string> dataFolder_;
  mutable std::mutex mutex_;  // guards the two below
  std::vector<Engine> idle_;
  std::size_t made_ = 0;
  BackgroundTask preparing_;  // last: it ends before the pool goes
};

}  // namespace kestrova::tesseract
