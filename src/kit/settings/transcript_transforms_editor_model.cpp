/*
 * Keeps a working copy of the vocabulary that can be edited, previewed, imported and exported
 * without touching the bound value until apply(). appear() must run before editing, since the
 * constructor fills the draft with defaults rather than the bound vocabulary. Row edits reach the
 * draft through mutableRules(), and import replaces the whole draft at once. Import, export and
 * apply share message_, where a later text overwrites the earlier one.
 */
#include "kit/settings/transcript_transforms_editor_model.h"

#include "kit/transcript/transcript_transform_pipeline.h"
#include "kit/transcript/transcript_vocabulary_document.h"

namespace kestrova {

TranscriptTransformsEditorModel::TranscriptTransformsEditorModel(Binding<Configuration> configuration,
                                                                 std::unique_ptr<VocabularyFileDialogs> dialogs)
    : configuration_(std::move(configuration)), dialogs_(std::move(dialogs)), draft_(Configuration::default_()) {}

void TranscriptTransformsEditorModel::appear() { draft_ = configuration_.get(); }

const std::vector<TranscriptTransformsEditorModel::Rule>& TranscriptTransformsEditorModel::rules(RuleList list) const {
  return list == RuleList::replacements ? draft_.replacements : draft_.snippets;
}

std::vector<TranscriptTransformsEditorModel::Rule>& TranscriptTransformsEditorModel::mutableRules(RuleList list) {
  return list == RuleList::replacements ? draft_.replacements : draft_.snippets;
}

void TranscriptTransformsEditorModel::setTrigger(RuleList list, std::size_t row, const std::string& trigger) {
  auto& rules = mutableRules(list);
  // A row past the end is ignored, so a late edit from a row already removed does no harm to the
  // list.
  if (row < rules.size()) rules[row].trigger = trigger;
}

void TranscriptTransformsEditorModel::setReplacement(RuleList list, std::size_t row, const std::string& replacement) {
  auto& rules = mutableRules(list);
  if (row < rules.size()) rules[row].replacement = replacement;
}

bool TranscriptTransformsEditorModel::canAddRule(RuleList list) const {
  return rules(list).size() < Configuration::kMaximumRules;
}

void TranscriptTransformsEditorModel::addRule(RuleList list) {
  if (!canAddRule(list)) return;
  // Both texts start empty and stay so in the draft; validation runs only when the draft is
  // applied, not here.
  mutableRules(list).push_back(Rule{UUID::random(), "", ""});
}

void TranscriptTransformsEditorModel::removeRule(RuleList list, std::size_t row) {
  auto& rules = mutableRules(list);
  if (row >= rules.size()) return;
  // Copied, not referenced: erase_if moves rules while it runs, and a reference into the vector
  // could then name another rule's id. With ids A, B, A, removing row 0 leaves only B.
  const UUID id = rules[row].id;
  std::erase_if(rules, [&id](const Rule& rule) { return rule.id == id; });
}

std::string TranscriptTransformsEditorModel::previewOutput() const {
  return TranscriptTransformPipeline(draft_).apply(preview_);
}

void TranscriptTransformsEditorModel::apply() {
  configuration_.set(draft_.validated());
  // Reading back makes the editor show what the binding now holds, including whatever validation
  // changed in the draft.
  draft_ = configuration_.get();
  message_ = kApplied;
}

void TranscriptTransformsEditorModel::importVocabulary() {
  const VocabularyFileDialogs::Choice choice =
      dialogs_ ? dialogs_->chooseFileToImport() : VocabularyFileDialogs::Choice{};
  switch (choice.outcome) {
    case VocabularyFileDialogs::Choice::Outcome::chosen: importFrom(choice.path); return;
    case VocabularyFileDialogs::Choice::Outcome::failed: message_ = kImportFailed; return;
    case VocabularyFileDialogs::Choice::Outcome::dismissed: return;
  }
}

void TranscriptTransformsEditorModel::importFrom(const std::filesystem::path& path) {
  const auto bytes = readVocabularyFileBytes(path, TranscriptVocabularyDocument::kMaximumBytes);
  if (!bytes) {
    message_ = kImportFailed;
    return;
  }
  try {
    // read() has to return before the assignment happens, so when it throws the old draft is still
    // whole.
    draft_ = TranscriptVocabularyDocument::read(*bytes);
    message_ = kImported;
  } catch (const std::exception&) {
    message_ = kImportFailed;
  }
}

void TranscriptTransformsEditorModel::exportVocabulary() {
  try {
    // Encoded before the dialog opens, so an encoding failure never asks for a destination.
    // document_ keeps the new text even if the dialog is then dismissed or the write fails.
    document_ = TranscriptVocabularyDocument::make(draft_).encoded();
  } catch (const std::exception&) {
    message_ = kEncodeFailed;
    return;
  }
  const VocabularyFileDialogs::Choice choice =
      dialogs_ ? dialogs_->chooseExportDestination(kVocabularyFileProposedName) : VocabularyFileDialogs::Choice{};
  switch (choice.outcome) {
    case VocabularyFileDialogs::Choice::Outcome::chosen:
      if (!writeVocabularyFile(choice.path, document_)) message_ = kExportFailed;
      return;
    case VocabularyFileDialogs::Choice::Outcome::failed: message_ = kExportFailed; return;
    case VocabularyFileDialogs::Choice::Outcome::dismissed: return;
  }
}

}  // namespace kestrova
