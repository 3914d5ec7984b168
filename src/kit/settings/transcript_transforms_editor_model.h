#pragma once
// The vocabulary editor without a toolkit. It never edits the bound vocabulary directly:
// the controls edit a draft, the preview shows what the draft does to a sample, and only
// Apply writes the validated draft through the binding. Import fills the draft from a
// file; export writes the validated draft to one. The status line reports each
// operation.
//
// The draft is reloaded from the binding when the editor appears and after Apply, and
// at no other time. Rows are addressed by their position in a list, never by rule id:
// imported rules may share an id, and each row still edits its own rule; removing a row
// removes every rule with that row's id.
//
// Owned by the view that shows it; main thread only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/settings/settings_model.h"
#include "kit/settings/vocabulary_file.h"
#include "kit/transcript/transcript_transform_configuration.h"

namespace kestrova {

class TranscriptTransformsEditorModel {
 public:
  using Configuration = TranscriptTransformConfiguration;
  using Rule = TranscriptTransformConfiguration::Rule;
  enum class RuleList { replacements, snippets };

  static constexpr std::string_view kDefaultPreview = "Use my signature new line thanks";
  static constexpr std::string_view kApplied = "Vocabulary applied.";
  static constexpr std::string_view kImported =
      "Vocabulary imported into the editor. Review the preview, then Apply vocabulary.";
  static constexpr std::string_view kImportFailed = "Could not import this vocabulary file or version.";
  static constexpr std::string_view kEncodeFailed = "Could not encode vocabulary.";
  static constexpr std::string_view kExportFailed = "Vocabulary export did not complete.";

  TranscriptTransformsEditorModel(Binding<Configuration> configuration, std::unique_ptr<VocabularyFileDialogs> dialogs);

  // The editor was shown: the draft becomes the bound vocabulary.
  void appear();

  const Configuration& draft() const { return draft_; }
  void setSpokenPunctuation(bool on) { draft_.spokenPunctuation = on; }
  void setStyle(Configuration::Style style) { draft_.style = style; }

  const std::vector<Rule>& rules(RuleList list) const;
  void setTrigger(RuleList list, std::size_t row, const std::string& trigger);
  void setReplacement(RuleList list, std::size_t row, const std::string& replacement);
  // Appends an empty rule with a new id; nothing while the list holds 256 rules.
  void addRule(RuleList list);
  bool canAddRule(RuleList list) const;
  // Removes every rule of the list with the id of the rule at `row`.
  void removeRule(RuleList list, std::size_t row);

  const std::string& preview() const { return preview_; }
  void setPreview(std::string text) { preview_ = std::move(text); }
  // What the unvalidated draft makes of the preview text.
  std::string previewOutput() const;

  // Writes the validated draft, reloads the draft from the binding, and says so.
  void apply();
  // Asks for a file and reads it into the draft; every failure leaves the draft as it
  // was. A dismissed dialog changes nothing.
  void importVocabulary();
  void importFrom(const std::filesystem::path& path);
  // Encodes the validated draft and asks where to write it.
  void exportVocabulary();

  const std::string& message() const { return message_; }
  // The last encoded export.
  const std::string& document() const { return document_; }

 private:
  std::vector<Rule>& mutableRules(RuleList list);

  Binding<Configuration> configuration_;
  std::unique_ptr<VocabularyFileDialogs> dialogs_;
  Configuration draft_;
  std::string preview_{kDefaultPreview};
  std::string document_;
  std::string message_;
};

}  // namespace kestrova
