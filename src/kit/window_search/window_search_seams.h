#pragma once
// How window search reaches the desktop and the model back ends, so that its logic runs
// without a display. Seven seams, in this order: WindowEnumerating, WindowCapturing,
// TextRecognizing, Embedding, WindowDescribing (window_describing.h), TabEnumerating,
// WindowFocusing.
//
// Every operation blocks its caller until it is over: window search calls them from
// background tasks, never from the main thread. None of the seams fixes a thread of its
// own; each implementation says where it runs its work (the X11 enumerator and focuser
// serialize on private queues). Implementations are shared objects, held by
// std::shared_ptr by whoever drives a search.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kit/window_search/captured_image.h"
#include "kit/window_search/tab_info.h"
#include "kit/window_search/window_describing.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

// Lists the open windows.
class WindowEnumerating {
 public:
  virtual ~WindowEnumerating() = default;
  // The windows open now, in the platform list's order (front to back). An empty list,
  // never an exception, says the platform gave nothing. Any thread.
  virtual std::vector<WindowInfo> windows() = 0;
};

// Captures a window's pixels.
class WindowCapturing {
 public:
  virtual ~WindowCapturing() = default;
  // The window at `scale` (1 is full resolution) in `form`: as pixels in memory (a
  // deferred handle and `pixels`) or as a PNG; nothing when it cannot be captured (gone,
  // unmapped, too large, no screen-reading right). Any thread.
  virtual std::optional<CapturedImage> capture(const WindowInfo& window, double scale, CaptureForm form) = 0;
};

// Recognizes the text in a captured window.
class TextRecognizing {
 public:
  virtual ~TextRecognizing() = default;
  // The text read from the image (its pixels, else its PNG), lines joined by line feeds;
  // empty when nothing was read or recognition failed. Any thread.
  virtual std::string recognizeText(const CapturedImage& image) = 0;
};

// Turns text into vectors of 32-bit floating-point numbers.
class Embedding {
 public:
  virtual ~Embedding() = default;
  // The length of every vector this embedder returns.
  virtual std::size_t dimensions() const = 0;
  // The vector of one text. Never throws. Any thread.
  virtual std::vector<float> embedText(const std::string& text) = 0;
  // Readies the embedder (loads its model, reaches its endpoint); true when ready.
  virtual bool prepare() = 0;

  // One vector per text, in input order: embedText() once per text, each call after the
  // previous one returned. An empty list calls nothing.
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) {
    std::vector<std::vector<float>> vectors;
    vectors.reserve(texts.size());
    for (const auto& text : texts) vectors.push_back(embedText(text));
    return vectors;
  }
};

// Lists the tabs of tabbed windows.
class TabEnumerating {
 public:
  virtual ~TabEnumerating() = default;
  // The window's tabs in tab order; empty for a window without tabs. Any thread.
  virtual std::vector<TabInfo> tabs(const WindowInfo& window) = 0;
  // Makes the tab its window's current one; true when it was selected. Quick: it only
  // sends the request. Any thread.
  virtual bool selectTab(const TabInfo& tab) = 0;
};

// Brings a window to the front.
class WindowFocusing {
 public:
  virtual ~WindowFocusing() = default;
  // Finds the window again and raises it; true when it was raised, false when it was not
  // found or the raise failed. Blocks until the attempt is over and never throws. Any
  // thread except the implementation's own queue.
  virtual bool raise(const WindowInfo& window) = 0;
};

}  // namespace kestrova
