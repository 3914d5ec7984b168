#pragma once
// The program's log sink: the systemd journal when one is reachable, standard error
// otherwise. Each record carries SYSLOG_IDENTIFIER=kestrova, its category in
// KESTROVA_CATEGORY, the subsystem in KESTROVA_SUBSYSTEM and a syslog priority
// mapped from its level. Private arguments arrive already written as "<private>".
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/support/log.h"

namespace kestrova::journal {

inline constexpr std::string_view kJournalSocketPath = "/run/systemd/journal/socket";

// The syslog priority of a level: debug 7, info 6, notice 5, error 3, fault 2.
int journalPriority(LogLevel level);

// The fields sent for one record, "NAME=value" each.
std::vector<std::string> journalFields(const LogRecord& record);

class JournalLogSink final : public LogSink {
 public:
  // Sends one record's fields; 0 on success or a negative errno, as sd_journal_sendv.
  using Sender = std::function<int(const std::vector<std::string>& fields)>;

  struct Options {
    // Probed once at construction: no socket there means no journal.
    std::filesystem::path socketPath = std::filesystem::path(kJournalSocketPath);
    // sd_journal_sendv when empty.
    Sender send;
    // A StandardErrorLogSink when empty.
    std::shared_ptr<LogSink> fallback;
    LogLevel minimum = LogLevel::info;
  };

  JournalLogSink() : JournalLogSink(Options{}) {}
  explicit JournalLogSink(Options options);

  // To the journal while it is reachable. When a send fails, that record and every
  // later one go to the fallback instead.
  void write(const LogRecord& record) override;
  bool isEnabled(std::string_view category, LogLevel level) const override;
  // Whether records still go to the journal.
  bool usesJournal() const { return usesJournal_.load(); }

 private:
  Sender send_;
  std::shared_ptr<LogSink> fallback_;
  LogLevel minimum_;
  std::atomic<bool> usesJournal_;
};

// Makes a JournalLogSink with the default options the process-wide sink, or a
// StandardErrorLogSink when KESTROVA_LOG_TO_STDERR is "1". The program calls this first
// thing at start.
void installDefaultLogSink();

}  // namespace kestrova::journal
