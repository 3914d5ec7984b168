#include "platform/tesseract/tesseract_recognizer.h"

#include <dlfcn.h>

#include <cstdlib>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "kit/support/log.h"
#include "kit/support/text.h"

namespace kestrova::tesseract {

namespace {

const Logger& logger() { return Log::category("windowsearch.ocr"); }

// Screen pixels: no resolution to estimate, and the estimate's warning stays quiet.
constexpr int kScreenDPI = 96;

// Debian's Tesseract runs parts of its recognizer in OpenMP parallel regions with a team
// size of its own, and libgomp reads OMP_THREAD_LIMIT only when it loads. Window search
// already reads several windows at once, one recognition per worker: teams on top of
// those only add threads that spin and wait for the cores. Unless the user set
// OMP_THREAD_LIMIT, no parallel region is active on a recognizing thread (the maximum of
// active levels is per thread), so each recognition runs on its caller alone.
using SetMaxActiveLevels = void (*)(int);

SetMaxActiveLevels serialWithoutUserLimit() {
  static const SetMaxActiveLevels set = []() -> SetMaxActiveLevels {
    if (std::getenv("OMP_THREAD_LIMIT")) return nullptr;
    // The OpenMP runtime Tesseract was linked with; none when it was built without.
    return reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  }();
  return set;
}

void runParallelRegionsOnThisThread() {
  if (const SetMaxActiveLevels set = serialWithoutUserLimit()) set(0);
}

}  // namespace

bool TesseractRecognizer::recognitionIsSingleThreaded() { return serialWithoutUserLimit() != nullptr; }

void TesseractRecognizer::EngineDeleter::operator()(::tesseract::TessBaseAPI* engine) const {
  if (!engine) return;
  engine->End();
  delete engine;
}

TesseractRecognizer::TesseractRecognizer(std::string language, std::optional<std::string> dataFolder)
    : language_(std::move(language)), dataFolder_(std::move(dataFolder)) {}

TesseractRecognizer::~TesseractRecognizer() = default;

bool TesseractRecognizer::prepare() {
  Engine engine = take();
  if (!engine) return false;
  giveBack(std::move(engine));
  return true;
}

void TesseractRecognizer::prepareInBackground() {
  preparing_ = BackgroundTask("ocrPrepare", [this](std::stop_token) { prepare(); });
}

std::size_t TesseractRecognizer::engineCount() const {
  std::lock_guard lock(mutex_);
  return made_;
}

TesseractRecognizer::Engine TesseractRecognizer::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Engine engine = std::move(idle_.back());
      idle_.pop_back();
      return engine;
    }
  }
  // Loading a model touches the library's shared state: one engine is made at a time,
  // in the whole process.
  static std::mutex making;
  std::lock_guard makingLock(making);
  Engine engine(new ::tesseract::TessBaseAPI());
  // Quiet: no debug file, no messages on standard error.
  const int failed = engine->Init(dataFolder_ ? dataFolder_->c_str() : nullptr, language_.c_str(),
                                  ::tesseract::OEM_DEFAULT);
  if (failed) {
    logger().error("Tesseract could not load its \"{}\" model", language_);
    return nullptr;
  }
  engine->SetVariable("debug_file", "/dev/null");
  // The library's own default reads the whole image as one uniform block of text, which
  // suits a scanned page: a window holds text anywhere, often little of it, and the one
  // line of a window that shows a single word was lost in such a block. The automatic
  // layout analysis finds each block where it stands.
  engine->SetPageSegMode(::tesseract::PSM_AUTO);
  std::lock_guard lock(mutex_);
  ++made_;
  return engine;
}

void TesseractRecognizer::giveBack(Engine engine) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(engine));
}

std::string TesseractRecognizer::recognizeText(const CapturedImage& image) {
  PIX* pix = nullptr;
  const PixelImage* pixels = image.pixels.get();
  if (pixels && !pixels->isValid()) {
    logger().notice("window {}: the capture's pixels do not match its size", image.windowRef.windowID);
    return {};
  }
  if (!pixels) {
    const std::vector<std::uint8_t>* png = image.handle.pngBytes();
    if (!png || png->empty()) return {};
    pix = pixReadMem(png->data(), png->size());
    if (!pix) {
      logger().notice("window {}: the capture is no image Tesseract can read", image.windowRef.windowID);
      return {};
    }
  }
  std::string text;
  Engine engine = take();
  if (engine) {
    runParallelRegionsOnThisThread();
    if (pixels)
      engine->SetImage(pixels->bytes.data(), pixels->width, pixels->height, pixels->channels,
                       pixels->width * pixels->channels);
    else
      engine->SetImage(pix);
    engine->SetSourceResolution(kScreenDPI);
    if (char* raw = engine->GetUTF8Text()) {
      text = std::string(trimWhitespace(raw));
      delete[] raw;
    }
    engine->Clear();
    giveBack(std::move(engine));
  }
  if (pix) pixDestroy(&pix);
  return text;
}

}  // namespace kestrova::tesseract
