/*
 * Turns the outcome of reading or saving the configuration file into the texts and buttons of an
 * alert. request() picks one of several wordings from the read report, with the helpers above it
 * supplying the sentences for a file that was not read and for settings put back. The two other
 * functions word a failed save and a change lost at Quit. Nothing is shown or stored here; the
 * caller gets a finished request.
 */
#include "kit/menu/configuration_notice.h"

#include <tuple>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

// Puts the separator before an item once there is text, so {"a", "b"} gives "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Names the file and its folder separately: /tmp/x/old.json reads “old.json” in /tmp/x.
std::string keptAs(const std::filesystem::path& copy) {
  return "\u201c" + copy.filename().string() + "\u201d in " + copy.parent_path().string();
}

// The texts for a whole file that could not be read.
std::pair<std::string, std::string> unreadTexts(const ConfigurationReadReport& report) {
  const auto& copy = report.keptAside;
  std::string text;
  // At start the defaults stand in, while a running program keeps its settings. The running case
  // splits again on whether a copy exists, because a copy there means the unread file has already
  // been replaced.
  if (!report.whileRunning) {
    text = "config.json could not be read, so Kestrova is using the default settings.";
    // Both endings stop at a semicolon because the sentence appended next starts with the
    // program's name and carries on from it.
    text += copy ? " The file is kept unchanged as " + keptAs(*copy) +
                       ". To get your settings back, repair that copy and put it in place of config.json;"
                 : " To get your settings back, repair config.json and save it;";
    text += " Kestrova reads config.json again whenever it is saved. A change made in Settings before then replaces "
            "config.json.";
  } else if (copy) {
    // A save found the change and replaced it after keeping it.
    text = "config.json was changed, but it could not be read, so the settings in use stayed as they were and your "
           "next change in Kestrova was saved in its place. The file as it was is kept unchanged as " +
           keptAs(*copy) + ".";
  } else {
    text = "config.json was changed, but it could not be read, so the settings in use stay as they were. Correct the "
           "file and save it again; a change made in Kestrova before then replaces config.json, which is first kept "
           "as a copy beside it.";
  }
  return {"Your settings could not be read", text};
}

// The text for settings put back after a save that was cut short.
std::string restoredText(const ConfigurationReadReport& report) {
  std::string text =
      "Kestrova ended while it was saving your settings, which left config.json incomplete. The settings it was "
      "saving were put back from the copy it keeps beside the file while it saves, so no setting was lost.";
  if (report.keptAside) text += " The file as that save left it is kept as " + keptAs(*report.keptAside) + ".";
  return text;
}

}  // namespace

std::optional<AlertRequest> ConfigurationNotice::request(const ConfigurationReadReport& report) {
  // The code below assumes something to report, so a clean read has to leave here.
  if (report.isClean()) return std::nullopt;
  AlertRequest alert;
  alert.style = AlertRequest::Style::warning;
  alert.buttons = {"OK"};
  // Pushed after "OK" so that its index is kShowCopy (1); the caller tells the buttons apart by
  // position.
  if (report.keptAside) alert.buttons.push_back("Show Kept Copy");
  // This covers a restore with nothing else to tell. It comes before the unread test, so such a
  // report gets the reassuring text. A restore that also has discarded or adjusted settings goes
  // on to the combined text below.
  if (report.restoredAfterCutSave && report.discardedKeys.empty() && report.adjusted.empty()) {
    alert.messageText = "Your settings were restored";
    alert.informativeText = restoredText(report);
    return alert;
  }
  if (report.wholeFileUnread()) {
    std::tie(alert.messageText, alert.informativeText) = unreadTexts(report);
    return alert;
  }
  std::vector<std::string> adjusted;
  for (const auto& setting : report.adjusted) adjusted.push_back(setting.description());
  std::string text;
  // Discarded keys decide the title when both lists have entries, and the adjusted values then
  // follow as a second sentence. With no discarded key the adjusted values are the whole message.
  if (!report.discardedKeys.empty()) {
    alert.messageText = "Some settings could not be read";
    text = "These settings in config.json could not be read, so their defaults are in use: " +
           joined(report.discardedKeys) + ".";
    if (!adjusted.empty()) text += " These were out of range, so allowed values are in use instead: " + joined(adjusted) + ".";
  } else {
    alert.messageText = "Some settings were out of range";
    text = "These settings in config.json were out of range, so allowed values are in use instead: " + joined(adjusted) +
           ".";
  }
  // The restore text goes first and already names the kept copy, hence the else: otherwise the
  // copy would be mentioned twice, the second time as the unchanged file.
  if (report.restoredAfterCutSave) {
    text = restoredText(report) + " " + text;
  } else if (report.keptAside) {
    text += " The file is kept unchanged as " + keptAs(*report.keptAside) + ".";
  }
  alert.informativeText = text + " Everything else was read as it is.";
  return alert;
}

AlertRequest ConfigurationNotice::saveFailure(const std::filesystem::path& file, const std::string& reason) {
  AlertRequest alert;
  alert.style = AlertRequest::Style::warning;
  alert.buttons = {"OK"};
  alert.messageText = "Your settings could not be saved";
  alert.informativeText = reason + "\n\nYour changes are in use until Kestrova quits, but they are not in " +
                          file.string() +
                          ". Each further change tries to save them again; you are told again only if saving fails "
                          "after it has worked.";
  return alert;
}

AlertRequest ConfigurationNotice::changeLostAtQuit(const std::filesystem::path& file, const WaitingChangeAtQuit& what,
                                                   const std::vector<std::string>& writers, int waited) {
  AlertRequest alert;
  alert.style = AlertRequest::Style::warning;
  alert.buttons = {"OK"};
  alert.messageText = "Your last change was not saved";
  // Any outcome other than a write still in progress takes the second text, which gives the reason
  // in place of the waiting time and the writers.
  if (what.outcome == WaitingChangeAtQuit::Outcome::stillBeingWritten) {
    alert.informativeText =
        "Another program was writing " + file.string() + " when Kestrova quit, and it was still writing it " +
        std::to_string(waited) + " seconds later" +
        (writers.empty() ? "" : " (open for writing by " + joined(writers) + ")") +
        ". The change you made in Kestrova while the file was being written is not in it: make it again once that "
        "program is done with the file.";
  } else {
    alert.informativeText = "Kestrova could not write your last change into " + file.string() + " when it quit. " +
                            (what.reason.empty() ? std::string() : what.reason + "\n\n") +
                            "The change is not in the file: make it again once the cause is mended.";
  }
  alert.informativeText += "\n\nKestrova ends when you close this window.";
  return alert;
}

}  // namespace kestrova
