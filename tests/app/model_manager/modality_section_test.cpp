/*
 * Builds the section, row and endpoint widgets over an in-memory model and checks what they show
 * and which callbacks their controls fire. The fixture holds the view state and configuration;
 * publishing applies both to the model, and widgets that already exist must then redraw
 * themselves. Clicks travel the other way, through the model's callbacks into recording vectors,
 * so nothing is selected, fetched or deleted for real. A change therefore reaches the widgets only
 * when the test publishes it or calls the model. Sections are declared after the fixture, so they
 * are destroyed before the model they were given.
 */
#include "app/model_manager/modality_section.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "kit/model_inventory/model_manager_renderer.h"
#include "model_views_test_support.h"
#include "title_width.h"

namespace kestrova::app {
namespace {

using Phase = ModelDownloadProgress::Phase;

// Converts to std::string so that a whole list of labels can be compared, and printed on failure,
// in one expectation.
std::vector<std::string> texts(const std::vector<QPushButton*>& buttons) {
  std::vector<std::string> out;
  for (auto* b : buttons) out.push_back(b->text().toStdString());
  return out;
}

// Leaves the actions empty and the modality unset: role() fills in the modality, and a test adds
// the actions it needs. The "Name of " prefix is what the confirmation titles further down expect.
ModelRow makeRow(std::string id, BackendCategory category, ModelStatus status = ModelStatus::notDownloaded()) {
  ModelRow r;
  r.id = std::move(id);
  r.displayName = "Name of " + r.id;
  r.category = category;
  r.status = std::move(status);
  return r;
}

// A model with one section and one editor state per role given.
struct Fixture {
  // Qt needs an application object before the first widget is made. As a reference to a shared one
  // it also outlives the fixture and its widgets.
  QApplication& app = testing::modelViewsApplication();
  ModelManagerModel model;
  ModelManagerViewState state;
  Configuration configuration;
  // The recorders keep the arguments in call order, so comparing a whole vector also shows that no
  // extra call was made.
  std::vector<std::string> used, downloads, deletions, cancels, forgets;
  std::vector<std::pair<ModelModality, BackendCategory>> categories;
  std::vector<std::pair<ModelModality, APIEndpointConfig>> saved;
  std::vector<TextModelSpec> added;

  // The callbacks only record. They do not change state or configuration, so a click has no
  // follow-up unless the test publishes one. They capture this, so a fixture must stay where it
  // was built.
  Fixture() {
    model.onUse = [this](const std::string& id) { used.push_back(id); };
    model.onDownload = [this](const std::string& id) { downloads.push_back(id); };
    model.onDelete = [this](const std::string& id) { deletions.push_back(id); };
    model.onCancelDownload = [this](const std::string& id) { cancels.push_back(id); };
    model.onForgetCustomTextModel = [this](const std::string& id) { forgets.push_back(id); };
    model.onSetCategory = [this](ModelModality m, BackendCategory c) { categories.emplace_back(m, c); };
    model.onSaveEndpoint = [this](ModelModality m, const APIEndpointConfig& e) { saved.emplace_back(m, e); };
    model.onAddCustomTextModel = [this](const TextModelSpec& spec) { added.push_back(spec); };
  }

  // Adds one section and one editor state per call and publishes at once, so a section widget
  // built earlier sees the new role too. Configuration values a test needs have to be set before
  // this call, or be followed by publish().
  void role(ModelModality modality, BackendCategory configured, std::vector<ModelRow> rows = {}) {
    for (auto& r : rows) r.modality = modality;
    state.sections.push_back({modality, "Section", std::move(rows)});
    state.endpoints.push_back({modality, "Editor", configured, {}});
    publish();
  }
  void publish() { model.apply(state, configuration); }
  // Changes only the category in the editor state, not the configuration, and publishes it. This
  // stands for a category change that did not come from the section's own tabs.
  void setConfigured(ModelModality modality, BackendCategory category) {
    for (auto& e : state.endpoints) {
      if (e.modality == modality) e.selectedCategory = category;
    }
    publish();
  }
};

// Gives null for a label the role does not offer. The callers use the result unchecked, so they
// must ask for a tab that exists.
QPushButton* tab(ModalitySection& section, const char* label) {
  for (auto* b : section.tabButtons()) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

// An editor state for another role is not enough to show the section. The same widget must appear
// once its own role is published, without being built again.
TEST(ModalitySection, ShowsNothingWithoutAnEditorState) {
  Fixture f;
  f.role(ModelModality::vision, BackendCategory::system);
  ModalitySection section(f.model, ModelModality::planner, "Planner");
  EXPECT_TRUE(section.isHidden());
  f.role(ModelModality::planner, BackendCategory::mlx);
  EXPECT_FALSE(section.isHidden());
}

// The tab list depends on the role, not on the configured category, which is system in all three
// cases: text processing has no built-in tab, and grounding has neither of the API tabs.
TEST(ModalitySection, OffersTheRoleTabs) {
  Fixture f;
  const std::vector<std::pair<ModelModality, std::vector<std::string>>> cases = {
      {ModelModality::speechToText, {"Built-in", "On-device", "Local API", "Remote API"}},
      {ModelModality::transcriptProcessing, {"On-device", "Local API", "Remote API"}},
      {ModelModality::grounding, {"Built-in", "On-device"}},
  };
  for (const auto& [modality, labels] : cases) {
    f.role(modality, BackendCategory::system);
    ModalitySection section(f.model, modality, "Header");
    EXPECT_EQ(texts(section.tabButtons()), labels);
    EXPECT_EQ(section.title(), "Header");
  }
  // Grounding never gets an endpoint editor, whichever tab is chosen.
  ModalitySection grounding(f.model, ModelModality::grounding, "Grounding");
  for (auto* b : grounding.tabButtons()) {
    b->click();
    EXPECT_EQ(grounding.endpointFields(), nullptr);
  }
}

// Follows one section through three stages: the tab tracks the configured category, then a click
// pins it, then an API tab also reports the choice through onSetCategory.
TEST(ModalitySection, TabsFollowTheConfigurationUntilTheUserPicksOne) {
  Fixture f;
  f.role(ModelModality::vision, BackendCategory::system,
         {makeRow("vision:builtin", BackendCategory::system), makeRow("vision:org/M", BackendCategory::mlx)});
  ModalitySection section(f.model, ModelModality::vision, "Vision");
  ASSERT_TRUE(tab(section, "Built-in")->isChecked());
  // Two rows were published but only the built-in one is listed, because the chosen tab filters
  // the rows by category.
  ASSERT_EQ(section.rowViews().size(), 1u);
  EXPECT_EQ(section.rowViews()[0]->row().id, "vision:builtin");

  f.setConfigured(ModelModality::vision, BackendCategory::mlx);  // another path changed it
  EXPECT_TRUE(tab(section, "On-device")->isChecked());

  // Picking this tab sends no category, although the configuration says mlx at this point. From
  // here on the picked tab wins over what is published, so the change to remoteAPI below does not
  // move it.
  tab(section, "Built-in")->click();  // only the view changes
  EXPECT_TRUE(f.categories.empty());
  EXPECT_EQ(section.rowViews()[0]->row().id, "vision:builtin");
  f.setConfigured(ModelModality::vision, BackendCategory::remoteAPI);
  EXPECT_TRUE(tab(section, "Built-in")->isChecked());
  EXPECT_EQ(section.endpointFields(), nullptr);

  // The published category is remoteAPI already, yet the click still has to report it: the
  // callback follows the user's pick, not a difference from the stored value.
  tab(section, "Remote API")->click();  // switches the configuration at once
  EXPECT_EQ(f.categories, (std::vector<std::pair<ModelModality, BackendCategory>>{
                              {ModelModality::vision, BackendCategory::remoteAPI}}));
  ASSERT_NE(section.endpointFields(), nullptr);
  EXPECT_EQ(section.endpointFields()->category(), BackendCategory::remoteAPI);
  // An API tab shows the endpoint editor in place of model rows.
  EXPECT_TRUE(section.rowViews().empty());

  // A new section view keeps the picked tab: it lives in the model.
  ModalitySection again(f.model, ModelModality::vision, "Vision");
  EXPECT_TRUE(tab(again, "Remote API")->isChecked());
}

// Compares two roles on the same tab, because the browse block belongs to the text role alone
// while the status line is shared by both sections.
TEST(ModalitySection, EmptyTextBrowseBlockAndStatusLine) {
  Fixture f;
  f.role(ModelModality::transcriptProcessing, BackendCategory::mlx);
  f.role(ModelModality::vision, BackendCategory::mlx);
  ModalitySection text(f.model, ModelModality::transcriptProcessing, "Text");
  ModalitySection vision(f.model, ModelModality::vision, "Vision");

  ASSERT_NE(text.emptyLabel(), nullptr);
  EXPECT_EQ(text.emptyLabel()->text(), "No on-device model available.");
  EXPECT_FALSE(text.browseBlock()->isHidden());
  EXPECT_TRUE(vision.browseBlock()->isHidden());
  // Leaving the on-device tab removes the empty label, so its accessor gives null, but only hides
  // the browse block, which stays a valid widget. The two therefore need different checks.
  tab(text, "Local API")->click();
  EXPECT_TRUE(text.browseBlock()->isHidden());
  EXPECT_EQ(text.emptyLabel(), nullptr);

  EXPECT_TRUE(text.statusLabel()->isHidden());
  // The message contains markup on purpose. With Qt's automatic format detection the tags could be
  // taken as rich text; plain text shows them as they are, whatever a model is called.
  f.model.setStatusMessage("Deleted <b>Model</b>.");
  for (auto* section : {&text, &vision}) {
    EXPECT_FALSE(section->statusLabel()->isHidden());
    EXPECT_EQ(section->statusLabel()->text(), "Deleted <b>Model</b>.");
    EXPECT_EQ(section->statusLabel()->textFormat(), Qt::PlainText);
  }
  f.model.setStatusMessage(std::string());
  EXPECT_TRUE(text.statusLabel()->isHidden());
}

// Replaces the browser with a stub to check the three things the section hands over: a parent, the
// repo ids already in the catalog, and a callback that adds a model.
TEST(ModalitySection, BrowseOpensTheBrowserWithTheCustomModels) {
  Fixture f;
  // Has to be set before role(), which publishes the configuration the section takes the existing
  // ids from.
  f.configuration.speechToText.transcriptProcessing.customModels = {{"org/Custom-4bit", "Custom", 10, true, {}}};
  f.role(ModelModality::transcriptProcessing, BackendCategory::mlx);
  ModalitySection section(f.model, ModelModality::transcriptProcessing, "Text");
  std::set<std::string> given;
  int opened = 0;
  section.setBrowserPresenter([&](QWidget* parent, std::set<std::string> existing,
                                  std::function<void(const TextModelSpec&)> onAdd) -> QWidget* {
    ++opened;
    given = std::move(existing);
    // Adds a model while the presenter is still running, before the section has been given the
    // sheet, so the callback must already work at that moment.
    onAdd({"org/New-4bit", "New", 5, true, {}});
    // The parent owns the widget, so the stub sheet goes away with it and the test deletes
    // nothing.
    return new QWidget(parent);
  });
  section.browseButton()->click();
  section.browseButton()->click();  // the open sheet is only raised
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(given, (std::set<std::string>{"org/Custom-4bit"}));
  // The stub adds one model per opening, so a single entry here confirms again that the second
  // click did not run the presenter.
  ASSERT_EQ(f.added.size(), 1u);
  EXPECT_EQ(f.added[0].repoID, "org/New-4bit");
}

// Covers the three reasons a row does not send onUse: it is selected already, it may not be used
// here, or it is downloading.
TEST(ModelRowView, SelectionUsesOnlyRowsNotSelectedAndNotDownloading) {
  Fixture f;
  ModelRow selected = makeRow("grounding.gguf:A", BackendCategory::native, ModelStatus::ready());
  selected.isSelected = true;
  ModelRow other = makeRow("grounding.gguf:B", BackendCategory::native);
  // Not being downloaded does not prevent selection. What makes this row choosable is the use
  // action, which the unavailable row lacks.
  other.actions = {ModelRowAction::use};
  // A row that may not be chosen (its runtime is missing here) does not press.
  ModelRow unavailable = makeRow("grounding.mlx:C", BackendCategory::mlx);
  f.role(ModelModality::grounding, BackendCategory::native, {selected, other});
  f.role(ModelModality::planner, BackendCategory::mlx, {unavailable});
  ModalitySection section(f.model, ModelModality::grounding, "Grounding");
  ModalitySection planner(f.model, ModelModality::planner, "Planner");
  ASSERT_EQ(section.rowViews().size(), 2u);
  ModelRowView* a = section.rowViews()[0];
  ModelRowView* b = section.rowViews()[1];
  // The parts come in a fixed order: active if selected, then the category, then the status. For
  // the unavailable row the platform note takes the place of the status.
  EXPECT_EQ(a->detailLabel()->text(), "active · on-device (native) · ready");
  ModelRowView* c = planner.rowViews().at(0);
  EXPECT_FALSE(c->selectButton()->isEnabled());
  EXPECT_EQ(c->detailLabel()->text(), "on-device (MLX) · not available on Linux");
  EXPECT_EQ(a->nameLabel()->textFormat(), Qt::PlainText);

  // The selected row's button is enabled although its action list is empty, so this click does
  // reach the row and must be ignored there. Only the second click is recorded.
  a->selectButton()->click();
  b->selectButton()->click();
  EXPECT_EQ(f.used, (std::vector<std::string>{"grounding.gguf:B"}));

  // The download blocks only its own row; the selected row keeps its enabled button.
  f.model.beginDownload(other.id);
  EXPECT_FALSE(b->selectButton()->isEnabled());
  EXPECT_TRUE(a->selectButton()->isEnabled());
}

// Speech rows of a category that cannot run on this platform must look the same whatever their
// status, and the note about the engine choice must follow the editor state.
TEST(ModalitySection, SpeechEnginesThatCannotRunHereAndTheHyperModeNote) {
  Fixture f;
  // Goes through the real renderer instead of makeRow, so the actions and texts checked below
  // result from the renderer's rules and not from values set by the test.
  const auto row = [](const char* id, BackendCategory category, ModelStatus status) {
    ModelInfo info;
    info.descriptor.id = id;
    info.descriptor.displayName = id;
    info.descriptor.modality = ModelModality::speechToText;
    info.descriptor.category = category;
    info.status = std::move(status);
    return ModelManagerRenderer::row(info, false, {});
  };
  f.role(ModelModality::speechToText, BackendCategory::coreML,
         {row("stt.whisperKit", BackendCategory::coreML, ModelStatus::notDownloaded()),
          row("stt.fluidAudio", BackendCategory::coreML, ModelStatus::failed("unsupported locale"))});
  ModalitySection section(f.model, ModelModality::speechToText, "Speech");
  ASSERT_EQ(section.rowViews().size(), 2u);
  // One row is not downloaded and the other failed with a reason. Both show the platform note, so
  // the failure reason must not come through.
  for (ModelRowView* view : section.rowViews()) {
    SCOPED_TRACE(view->row().id);
    EXPECT_EQ(view->detailLabel()->text(), "on-device (CoreML) · not available on Linux");
    EXPECT_FALSE(view->selectButton()->isEnabled());
    EXPECT_EQ(view->downloadButton(), nullptr);
  }
  EXPECT_TRUE(section.choiceNoteLabel()->isHidden());

  // Sets the note on the editor state added last, which is the speech role's. The label exists
  // before that and is only hidden, so publishing is enough to show it.
  f.state.endpoints.back().choiceNote = EndpointEditorState::kHyperModeChoiceNote;
  f.publish();
  EXPECT_FALSE(section.choiceNoteLabel()->isHidden());
  EXPECT_EQ(section.choiceNoteLabel()->text(),
            "Hyper Mode is on: the engine chosen here takes effect when Hyper Mode is off.");
}

// Takes one row through a whole download: buttons, busy bar, measured progress, cancel, and back
// to the buttons.
TEST(ModelRowView, DownloadingShowsProgressAndCancel) {
  Fixture f;
  ModelRow r = makeRow("speech.coreML:tiny", BackendCategory::coreML);
  r.actions = {ModelRowAction::use, ModelRowAction::download, ModelRowAction::delete_};
  f.role(ModelModality::speechToText, BackendCategory::coreML, {r});
  ModalitySection section(f.model, ModelModality::speechToText, "Speech");
  ModelRowView* row = section.rowViews().at(0);
  ASSERT_NE(row->downloadButton(), nullptr);
  EXPECT_NE(row->deleteButton(), nullptr);
  EXPECT_EQ(row->cancelButton(), nullptr);

  f.model.beginDownload(r.id);  // resolving, no fraction: a spinner
  // The row widget must survive the change, since the test keeps using this pointer. Its buttons
  // do not: they come and go with the download, so they are fetched again through the accessors.
  ASSERT_EQ(section.rowViews().at(0), row);
  ASSERT_NE(row->progressBar(), nullptr);
  // A maximum of 0, with a minimum of 0, makes a QProgressBar show a busy indicator instead of a
  // share.
  EXPECT_EQ(row->progressBar()->maximum(), 0);
  EXPECT_EQ(row->percentLabel(), nullptr);
  EXPECT_EQ(row->progressDetailLabel()->text(), "Resolving files");
  EXPECT_EQ(row->downloadButton(), nullptr);
  EXPECT_EQ(row->deleteButton(), nullptr);

  // With a known fraction the bar switches to a range of 1000 steps. 0.125 is 12.5 percent, which
  // the label rounds up to 13%.
  f.model.updateDownload(r.id, ModelDownloadProgress(Phase::downloading, 0.125, std::nullopt, std::nullopt, 3, 7));
  EXPECT_EQ(row->progressBar()->minimumWidth(), 70);
  EXPECT_EQ(row->progressBar()->maximum(), 1000);
  EXPECT_EQ(row->percentLabel()->text(), "13%");
  EXPECT_EQ(row->progressDetailLabel()->text(), "Downloading · 3 of 7 files");
  // Cancelling only reports the id. The row stays in its downloading form until endDownload
  // removes the entry from the model.
  row->cancelButton()->click();
  EXPECT_EQ(f.cancels, (std::vector<std::string>{r.id}));

  f.model.endDownload(r.id);
  EXPECT_EQ(row->cancelButton(), nullptr);
  row->downloadButton()->click();
  EXPECT_EQ(f.downloads, (std::vector<std::string>{r.id}));
}

// Checks that deleting files and removing a catalog entry both wait for a confirmation, and that
// each box states the consequences for its row.
TEST(ModelRowView, DeleteAndRemoveAskFirst) {
  Fixture f;
  ModelRow shared = makeRow("transcript.mlx:org/A", BackendCategory::mlx, ModelStatus::ready());
  shared.actions = {ModelRowAction::delete_};
  // 2 * 1024 * 1024 bytes appear as "2.0 MB" on the confirm button, so sizes are counted in steps
  // of 1024.
  shared.onDiskBytes = 2 * 1024 * 1024;
  shared.sharesDiskKey = true;
  ModelRow custom = makeRow("transcript.mlx:org/Custom", BackendCategory::mlx);
  custom.actions = {ModelRowAction::forget};
  ModelRow notTranscript = makeRow("planner.mlx:org/P", BackendCategory::mlx);
  // The forget action gives no remove button here: the id starts with "planner.mlx:", not with
  // "transcript.mlx:" as for the removable row. The other two actions must not produce a download
  // or delete button either.
  notTranscript.actions = {ModelRowAction::forget, ModelRowAction::reveal, ModelRowAction::configure};
  f.role(ModelModality::transcriptProcessing, BackendCategory::mlx, {shared, custom, notTranscript});
  ModalitySection section(f.model, ModelModality::transcriptProcessing, "Text");
  auto rows = section.rowViews();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2]->removeButton(), nullptr);
  EXPECT_EQ(rows[2]->downloadButton(), nullptr);
  EXPECT_EQ(rows[2]->deleteButton(), nullptr);

  struct Answer {
    QPushButton* trigger;
    ModelRowView* row;
    std::string title, confirm, message;
    bool confirmIt;
  };
  // The first row is asked twice, first cancelled and then confirmed, so a single recorded
  // deletion proves that cancelling sends nothing. An empty message means the text is not compared
  // again. The trigger pointers are taken before the first click, which works because the
  // recorders leave the rows unchanged.
  const std::vector<Answer> answers = {
      {rows[0]->deleteButton(), rows[0], "Delete Name of transcript.mlx:org/A?", "Delete 2.0 MB",
       "Removes the downloaded files. NOTE: another model shares these files, so deleting removes it from disk too. "
       "This model is not available on Linux, so they cannot be downloaded again here.",
       false},
      {rows[0]->deleteButton(), rows[0], "Delete Name of transcript.mlx:org/A?", "Delete 2.0 MB", "", true},
      {rows[1]->removeButton(), rows[1], "Remove Name of transcript.mlx:org/Custom from the catalog?",
       "Remove from catalog", "This entry is not selected and has no downloaded files. You can add it again later.",
       true},
  };
  for (const auto& a : answers) {
    ASSERT_NE(a.trigger, nullptr);
    a.trigger->click();
    // The click has to return while the box is still open. A box run with a blocking exec() would
    // hold the test in the line above.
    QMessageBox* box = a.row->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), a.title);
    if (!a.message.empty()) { EXPECT_EQ(box->informativeText().toStdString(), a.message); }
    EXPECT_TRUE(testing::showsTitleWhole(*box));
    QAbstractButton* destroy = nullptr;
    QAbstractButton* cancel = nullptr;
    // Finds the buttons by role, because their order in a message box depends on the platform's
    // style.
    for (auto* b : box->buttons()) {
      if (box->buttonRole(b) == QMessageBox::DestructiveRole) destroy = b;
      if (box->buttonRole(b) == QMessageBox::RejectRole) cancel = b;
    }
    ASSERT_NE(destroy, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(destroy->text().toStdString(), a.confirm);
    EXPECT_EQ(cancel->text(), "Cancel");
    (a.confirmIt ? destroy : cancel)->click();
  }
  // Deletion passes the full row id, while removal passes the bare repo id:
  // "transcript.mlx:org/Custom" becomes "org/Custom".
  EXPECT_EQ(f.deletions, (std::vector<std::string>{"transcript.mlx:org/A"}));
  EXPECT_EQ(f.forgets, (std::vector<std::string>{"org/Custom"}));
}

// The local editor splits the stored URL into scheme, port and path and puts it together again on
// saving. The vision role reads its endpoint from the windowSearch settings.
TEST(EndpointFields, LocalEditorComposesAndSavesTheResolvedURL) {
  Fixture f;
  f.configuration.windowSearch.api = {"http://localhost:8080/api", "k", "qwen"};
  f.role(ModelModality::vision, BackendCategory::localAPI);
  ModalitySection section(f.model, ModelModality::vision, "Vision");
  EndpointFields* fields = section.endpointFields();
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->baseURLField(), nullptr);
  EXPECT_EQ(fields->portField()->text(), "8080");
  EXPECT_EQ(fields->pathField()->text(), "/api");
  EXPECT_EQ(fields->modelIDField()->text(), "qwen");
  EXPECT_EQ(fields->apiKeyField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(fields->resolvedURLLabel()->text(), "http://localhost:8080/api");

  // QLineEdit emits textEdited only for edits made by the user, not for clear() or setText(), so
  // the test emits it by hand. The same holds for activated and setCurrentIndex() on the scheme
  // box.
  fields->portField()->clear();
  fields->portField()->textEdited({});
  fields->pathField()->setText("v2");
  fields->pathField()->textEdited("v2");
  fields->schemeBox()->setCurrentIndex(1);
  fields->schemeBox()->activated(1);
  EXPECT_EQ(fields->resolvedURLLabel()->text(), "https://localhost:1234/v2");
  fields->saveButton()->click();
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0].first, ModelModality::vision);
  EXPECT_EQ(f.saved[0].second, (APIEndpointConfig{"https://localhost:1234/v2", "k", "qwen"}));

  // Typed values stay while the stored endpoint is unchanged, and reload when it changes.
  f.model.setStatusMessage("Saved.");
  // The new status message must not reload the fields. The path still reads "v2", so the added
  // slash belongs to the resolved URL and is not written back.
  EXPECT_EQ(fields->pathField()->text(), "v2");
  f.configuration.windowSearch.api = {"http://127.0.0.1/v1", "", "other"};
  f.publish();
  EXPECT_EQ(fields->portField()->text(), "");
  EXPECT_EQ(fields->pathField()->text(), "/v1");
  EXPECT_EQ(fields->modelIDField()->text(), "other");
  EXPECT_EQ(fields->resolvedURLLabel()->text(), "http://localhost:1234/v1");
}

// The editor says whether the stored endpoint answered its last probe, and follows the
// next one; an endpoint without a model, or one not probed yet, gets no status line.
TEST(EndpointFields, TheStatusLineSaysWhetherTheEndpointAnswered) {
  Fixture f;
  f.configuration.speechToText.api = {"http://127.0.0.1:9/v1", "", "whisper-1"};
  // The row order matters, because the loop below updates the API row as rows[1]. The built-in row
  // is ready from the start, so a status line reading the wrong row would show up.
  f.role(ModelModality::speechToText, BackendCategory::localAPI,
         {makeRow("stt.appleSpeechAnalyzer", BackendCategory::system, ModelStatus::ready()),
          makeRow("stt.api", BackendCategory::localAPI, ModelStatus::failed("unreachable"))});
  ModalitySection section(f.model, ModelModality::speechToText, "Speech");
  EndpointFields* fields = section.endpointFields();
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->statusLabel()->text(), "\u26A0 failed (unreachable)");
  EXPECT_FALSE(fields->statusLabel()->isHidden());

  const struct {
    const char* name;
    APIEndpointConfig api;
    ModelStatus probed;
    const char* shown;  // null: hidden
  } next[] = {
      {"the server came up", {"http://127.0.0.1:9/v1", "", "whisper-1"}, ModelStatus::ready(), "\u2713 ready"},
      {"not probed yet", {"http://127.0.0.1:9/v1", "", "whisper-1"}, ModelStatus::unknown(), nullptr},
      {"no model name", {"http://127.0.0.1:9/v1", "", ""}, ModelStatus::failed("unreachable"), nullptr},
  };
  // Endpoint and status are published together, and the same fields object must follow all three
  // steps, including the one that changes the stored endpoint.
  for (const auto& c : next) {
    f.configuration.speechToText.api = c.api;
    f.state.sections[0].rows[1].status = c.probed;
    f.publish();
    EXPECT_EQ(fields->statusLabel()->isHidden(), c.shown == nullptr) << c.name;
    if (c.shown) {
      EXPECT_EQ(fields->statusLabel()->text(), c.shown) << c.name;
    }
  }
}

// The remote editor has one base URL field instead of scheme, port and path.
TEST(EndpointFields, RemoteEditorSendsTheBaseURLAsTyped) {
  Fixture f;
  f.role(ModelModality::planner, BackendCategory::remoteAPI);
  ModalitySection section(f.model, ModelModality::planner, "Planner");
  EndpointFields* fields = section.endpointFields();
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->portField(), nullptr);
  EXPECT_EQ(fields->modelIDField()->placeholderText(), "e.g. gpt-4o-mini");
  EXPECT_TRUE(fields->baseURLField()->placeholderText().endsWith("/v1"));
  fields->baseURLField()->setText(" ftp://x ");
  fields->baseURLField()->textEdited(" ftp://x ");
  // The spaces around the text and the ftp scheme arrive unchanged: the editor neither trims nor
  // rejects what was typed.
  fields->save();
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0].second.baseURL, " ftp://x ");
}

}  // namespace
}  // namespace kestrova::app
