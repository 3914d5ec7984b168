/*
 * Drives the model picker through a binding backed by a plain string, and checks which rows the
 * combo box offers, when the free text field shows and which ids are written back. Reads and
 * writes of the binding share one stored value, so a choice or an edit is seen by the picker's
 * next read. Expected rows are taken from the catalog itself, so the tests follow its contents
 * instead of fixing a list.
 */
#include "app/model_manager/catalog_model_picker.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "model_views_test_support.h"

namespace kestrova::app {
namespace {

// A picker over a stored id that records every write.
struct Host {
  // The first member, because Qt needs the application object before any widget is built, and
  // members are built in the order they are declared.
  QApplication& app = testing::modelViewsApplication();
  // The stored id and the write log come before the picker, whose binding reaches them through
  // this; they are ready when it first reads and outlive it.
  std::string stored;
  std::vector<std::string> writes;
  CatalogModelPicker picker;

  Host(std::string initial, ModelModality modality, QString caption = {})
      : stored(std::move(initial)),
        picker("Model", {[this] { return stored; }, [this](const std::string& id) {
                           writes.push_back(id);
                           stored = id;
                         }},
               modality, caption) {}

  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (int i = 0; i < picker.picker()->count(); ++i) out.push_back(picker.picker()->itemText(i).toStdString());
    return out;
  }
  // A change of index from code does not emit activated, which Qt keeps for a user's choice, so
  // the signal is emitted by hand.
  void choose(int index) {
    picker.picker()->setCurrentIndex(index);
    picker.picker()->activated(index);
  }
  // Setting the text from code does not emit textEdited, so the edit is announced by hand as well.
  void type(const QString& text) {
    picker.customField()->setText(text);
    picker.customField()->textEdited(text);
  }
};

TEST(CatalogModelPicker, OffersTheCatalogThenCustom) {
  const auto catalog = CatalogModelChoices::catalog(ModelModality::vision);
  ASSERT_FALSE(catalog.empty());
  Host host(catalog.front().repoID, ModelModality::vision);
  std::vector<std::string> expected;
  for (const auto& option : catalog) expected.push_back(option.label());
  expected.push_back("Custom\u2026");
  EXPECT_EQ(host.labels(), expected);
  EXPECT_EQ(host.picker.picker()->currentIndex(), 0);
  EXPECT_TRUE(host.picker.customField()->isHidden());
  EXPECT_EQ(host.picker.captionLabel(), nullptr);
  EXPECT_TRUE(host.writes.empty());
}

TEST(CatalogModelPicker, ANonCatalogIdSelectsCustomAndShowsTheField) {
  const auto catalog = CatalogModelChoices::catalog(ModelModality::transcriptProcessing);
  ASSERT_FALSE(catalog.empty());
  // A catalog id in upper case must count as a custom one: ids are matched with their case.
  std::string otherCase = catalog.front().repoID;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : otherCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(otherCase, catalog.front().repoID);
  for (const std::string& stored : {otherCase, std::string(), std::string("someone/Custom-4bit")}) {
    Host host(stored, ModelModality::transcriptProcessing);
    EXPECT_EQ(host.picker.picker()->currentText(), "Custom\u2026") << stored;
    EXPECT_FALSE(host.picker.customField()->isHidden());
    EXPECT_EQ(host.picker.customField()->text().toStdString(), stored);
    EXPECT_EQ(host.picker.customField()->placeholderText(), "Hugging Face repo id, e.g. org/Model-MLX-6bit");
  }
}

TEST(CatalogModelPicker, ChoosingAndTypingWriteThroughTheBinding) {
  const auto catalog = CatalogModelChoices::catalog(ModelModality::transcriptProcessing);
  ASSERT_GE(catalog.size(), 1u);
  Host host(catalog.front().repoID, ModelModality::transcriptProcessing, "Used for rewriting.");
  ASSERT_NE(host.picker.captionLabel(), nullptr);
  EXPECT_EQ(host.picker.captionLabel()->text(), "Used for rewriting.");

  // With n catalog entries at 0 to n - 1, Custom is row n, the last.
  const int custom = host.picker.picker()->count() - 1;
  host.choose(custom);
  EXPECT_EQ(host.writes, (std::vector<std::string>{""}));  // never the sentinel
  EXPECT_FALSE(host.picker.customField()->isHidden());
  EXPECT_TRUE(host.picker.customField()->text().isEmpty());

  host.type("org/Mine");
  EXPECT_EQ(host.stored, "org/Mine");
  EXPECT_EQ(host.picker.picker()->currentIndex(), custom);
  // Typing a catalog id switches to that entry and hides the field.
  host.type(QString::fromStdString(catalog.back().repoID));
  EXPECT_EQ(host.picker.picker()->currentIndex(), static_cast<int>(catalog.size()) - 1);
  EXPECT_TRUE(host.picker.customField()->isHidden());

  host.choose(0);
  EXPECT_EQ(host.stored, catalog.front().repoID);
}

TEST(CatalogModelPicker, EntriesSayTheyAreNotAvailableOnLinuxAndStillStoreTheirId) {
  const auto catalog = CatalogModelChoices::catalog(ModelModality::vision);
  const auto unsupported = std::find_if(catalog.begin(), catalog.end(), [](const auto& o) { return !o.runtimeSupported; });
  if (unsupported == catalog.end()) GTEST_SKIP() << "every curated vision model is supported";
  Host host("", ModelModality::vision);
  // Rows follow the catalog's order, so the offset in the catalog is also the row.
  const int index = static_cast<int>(unsupported - catalog.begin());
  EXPECT_EQ(host.picker.picker()->itemText(index).toStdString(),
            unsupported->displayName + " \u2014 not available on Linux");
  host.choose(index);
  EXPECT_EQ(host.stored, unsupported->repoID);
}

TEST(CatalogModelPicker, ARoleWithoutCuratedEntriesOffersOnlyCustom) {
  Host host("org/Grounder", ModelModality::grounding);
  if (!CatalogModelChoices::catalog(ModelModality::grounding).empty()) GTEST_SKIP() << "grounding has curated rows";
  EXPECT_EQ(host.labels(), (std::vector<std::string>{"Custom\u2026"}));
  EXPECT_FALSE(host.picker.customField()->isHidden());
}

}  // namespace
}  // namespace kestrova::app
