/*
 * Runs a detection model over a screenshot and turns its boxes into labelled inventory items with
 * desktop coordinates. The scanner splits a long category list into batches, runs them in order,
 * then removes duplicates across all of them and numbers what is left. The provider takes that
 * list, scales each box to pixels, resolves it through the coordinate chain and leaves out boxes
 * that fall off the display. A missing image or a cancelled scan ends in an exception, not in a
 * partial snapshot.
 */
#include "kit/grounding/screen_inventory_scanner.h"

#include <algorithm>
#include <unordered_map>

#include "kit/observation/coordinate_chain.h"
#include "kit/support/task.h"
#include "kit/support/text.h"

namespace kestrova {

// Shared area divided by covered area. Two 100 by 100 boxes set 10 apart sideways share 9000 of
// 11000, about 0.82. Boxes that only touch, or have no area, give 0.
double intersectionOverUnion(const Rect& a, const Rect& b) {
  const double left = std::max(a.minX(), b.minX()), right = std::min(a.maxX(), b.maxX());
  const double top = std::max(a.minY(), b.minY()), bottom = std::min(a.maxY(), b.maxY());
  if (!(right - left > 0) || !(bottom - top > 0)) return 0;
  const double intersection = (right - left) * (bottom - top);
  const double unionArea = a.width() * a.height() + b.width() * b.height() - intersection;
  if (!(unionArea > 0)) return 0;
  return intersection / unionArea;
}

LocateAnythingInventoryScanner::LocateAnythingInventoryScanner(std::shared_ptr<LocateAnythingRunning> runner,
                                                               int batchSize)
    : runner_(std::move(runner)), batchSize_(std::max(batchSize, 1)) {}

// Keeps the category order: five categories with a batch size of 2 become requests of 2, 2 and 1.
// A task without categories, or with few enough for one batch, goes out as the profile's own
// request.
std::vector<LocateAnythingRequest> LocateAnythingInventoryScanner::requests(
    const LocateAnythingInventoryProfile& profile) const {
  const LocateAnythingTask& task = profile.request.task;
  if (!task.hasCategories()) return {profile.request};
  const auto& categories = task.categories;
  // The constructor holds batchSize_ at 1 or more; a 0 would keep the loop below from advancing
  // and make requestCount() divide by zero.
  const auto batch = static_cast<std::size_t>(batchSize_);
  std::vector<LocateAnythingRequest> out;
  if (categories.size() <= batch) return {profile.request};
  for (std::size_t start = 0; start < categories.size(); start += batch) {
    const std::size_t end = std::min(start + batch, categories.size());
    // Copying the whole task carries its other settings into each batch; only the categories are
    // replaced.
    LocateAnythingTask chunk = task;
    chunk.categories.assign(categories.begin() + static_cast<std::ptrdiff_t>(start),
                            categories.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back({std::move(chunk)});
  }
  return out;
}

// Gives the size of the list requests() would return without building it, so a change to the
// batching must be made in both. The division rounds up: five categories in batches of 2 give (5 +
// 1) / 2 = 3. An empty category list still counts as one request.
int LocateAnythingInventoryScanner::requestCount(const LocateAnythingInventoryProfile& profile) const {
  const LocateAnythingTask& task = profile.request.task;
  if (!task.hasCategories()) return 1;
  const auto batch = static_cast<std::size_t>(batchSize_);
  return static_cast<int>(std::max<std::size_t>(1, (task.categories.size() + batch - 1) / batch));
}

std::vector<LocateAnythingInventoryItem> LocateAnythingInventoryScanner::scan(
    const std::vector<std::uint8_t>& imageData, const LocateAnythingInventoryProfile& profile,
    const LocateAnythingRequestHandler& onRequest, std::stop_token stop) const {
  const auto list = requests(profile);
  const int count = static_cast<int>(list.size());
  std::vector<LocateAnythingDetection> detections;
  for (int position = 1; position <= count; ++position) {
    const LocateAnythingRequest& request = list[static_cast<std::size_t>(position) - 1];
    // Tested before the handler is told, so no request is announced once a stop has been seen. The
    // token also goes to the runner for the time the detection itself takes.
    throwIfCancelled(stop);
    if (onRequest) onRequest(position, count, request);
    auto found = runner_->detect(imageData, request, stop);
    detections.insert(detections.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // Done once over all batches, because separate requests can return the same label for the same
  // place.
  const auto kept = deduplicated(detections);
  std::vector<LocateAnythingInventoryItem> items;
  items.reserve(kept.size());
  const std::string sourceTaskID(profile.request.task.id());
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const std::string_view label = kept[n].label ? trimWhitespace(*kept[n].label) : std::string_view();
    // Numbered after duplicates are gone, so the ids of one scan run from 1 without gaps. A
    // missing or blank label falls back to the profile's display name.
    items.push_back({profile.id + "-" + std::to_string(n + 1), label.empty() ? profile.displayName : std::string(label),
                     kept[n].box, sourceTaskID});
  }
  return items;
}

// The first detection of a place wins and order is preserved. Each box is compared only with boxes
// already kept, so a dropped one does not suppress others.
std::vector<LocateAnythingDetection> LocateAnythingInventoryScanner::deduplicated(
    const std::vector<LocateAnythingDetection>& detections) {
  // Only boxes under the same label can be duplicates, so accepted boxes are kept per label.
  std::unordered_map<std::string, std::vector<Rect>> acceptedByLabel;
  std::vector<Rect> acceptedUnlabelled;
  std::vector<LocateAnythingDetection> kept;
  for (const auto& detection : detections) {
    std::vector<Rect>* accepted = &acceptedUnlabelled;
    // " Button" and "button" share one list. Detections without a label have their own list and
    // are not compared with labelled ones, even blank ones.
    if (detection.label) accepted = &acceptedByLabel[lowercased(trimWhitespace(*detection.label))];
    const bool duplicate = std::any_of(accepted->begin(), accepted->end(), [&](const Rect& box) {
      return intersectionOverUnion(box, detection.box) >= 0.75;
    });
    if (duplicate) continue;
    accepted->push_back(detection.box);
    kept.push_back(detection);
  }
  return kept;
}

LocateAnythingScreenInventoryProvider::LocateAnythingScreenInventoryProvider(LocateAnythingInventoryScanner scanner)
    : scanner_(std::move(scanner)) {}

LocateAnythingScreenInventoryProvider::LocateAnythingScreenInventoryProvider(
    std::shared_ptr<LocateAnythingRunning> runner, int batchSize)
    : scanner_(std::move(runner), batchSize) {}

ScreenInventorySnapshot LocateAnythingScreenInventoryProvider::inventory(
    const AgentObservation& from, const LocateAnythingInventoryProfile& profile,
    const LocateAnythingRequestHandler& onRequest, std::stop_token stop) const {
  // Checked first so that no model request is spent on an observation that has no image.
  if (!from.imageData) throw ScreenInventoryError::missingImageData();
  const auto scanned = scanner_.scan(*from.imageData, profile, onRequest, std::move(stop));

  const CoordinateChain chain =
      from.chain ? *from.chain : CoordinateChain::forObservation(from, ModelCoordinateSpace::imagePixels());
  const Size pixels = from.pixelSize;
  const bool hasPixels = pixels.width > 0 && pixels.height > 0;

  ScreenInventorySnapshot snapshot;
  snapshot.profileID = profile.id;
  snapshot.profileName = profile.displayName;
  snapshot.pixelSize = from.pixelSize;
  snapshot.displayBounds = from.displayBounds;
  snapshot.scaleFactor = from.scaleFactor;
  for (const auto& item : scanned) {
    const Rect& box = item.box;
    // Box coordinates are thousandths of the screenshot's sides: x 250 on a width of 1920 becomes
    // pixel 480.
    const Rect boxPixels = hasPixels ? Rect(box.origin.x * pixels.width / 1000, box.origin.y * pixels.height / 1000,
                                            box.size.width * pixels.width / 1000, box.size.height * pixels.height / 1000)
                                     : Rect();
    const Point topLeft = chain.resolveToDesktop({boxPixels.minX(), boxPixels.minY()});
    const Point bottomRight = chain.resolveToDesktop({boxPixels.maxX(), boxPixels.maxY()});
    // Both corners must lie on the display; a box that sticks out is dropped whole, not clipped.
    // Those that remain keep their ids from the scan, so the snapshot's ids can have gaps.
    if (!from.displayBounds.containsIncludingEdges(topLeft) ||
        !from.displayBounds.containsIncludingEdges(bottomRight)) {
      continue;
    }
    // Minimum and absolute difference give a proper rectangle even if the chain swaps the order of
    // the corners.
    const Rect desktopBox(std::min(topLeft.x, bottomRight.x), std::min(topLeft.y, bottomRight.y),
                          std::abs(bottomRight.x - topLeft.x), std::abs(bottomRight.y - topLeft.y));
    // Filled by position, so this list has to follow the field order of ScreenInventoryItem. The
    // point is the centre of the desktop box.
    snapshot.items.push_back({item.id, item.label, item.box, boxPixels, desktopBox,
                              {desktopBox.midX(), desktopBox.midY()}, item.sourceTaskID, std::nullopt});
  }
  return snapshot;
}

}  // namespace kestrova
