#pragma once
// The short state of one model as menus, the dictation indicator, diagnostics and the
// model manager show it.
#include <optional>
#include <string>

namespace kestrova {

class ModelStatus {
 public:
  // The cases in declaration order.
  enum class Case { downloading, failed, unknown, notDownloaded, ready };

  // Files are being fetched; an absent fraction (0...1) means no progress figure.
  static ModelStatus downloading(std::optional<double> fraction = std::nullopt) {
    ModelStatus s(Case::downloading);
    s.fraction_ = fraction;
    return s;
  }
  // The last attempt or probe failed; the message says why.
  static ModelStatus failed(std::string message) {
    ModelStatus s(Case::failed);
    s.message_ = std::move(message);
    return s;
  }
  static ModelStatus unknown() { return ModelStatus(Case::unknown); }
  static ModelStatus notDownloaded() { return ModelStatus(Case::notDownloaded); }
  static ModelStatus ready() { return ModelStatus(Case::ready); }

  ModelStatus() : ModelStatus(Case::unknown) {}

  Case kind() const { return case_; }
  // The payload of downloading (absent for every other case).
  std::optional<double> fraction() const { return fraction_; }
  // The payload of failed (empty for every other case).
  const std::string& message() const { return message_; }

  // One mark per case: "↻", "⚠", "•", "↓", "✓".
  std::string glyph() const;
  // "downloading…", "downloading 42%", "failed (<message>)", "—", "not downloaded", "ready".
  std::string menuLabel() const;

  // Same case and equal payloads; present fractions compare as numbers.
  friend bool operator==(const ModelStatus&, const ModelStatus&) = default;

 private:
  explicit ModelStatus(Case c) : case_(c) {}
  Case case_;
  std::optional<double> fraction_;
  std::string message_;
};

}  // namespace kestrova
