#pragma once
// The program's log sink: the systemd journal when one is reachable, standard error
// otherwise. Each record carries SYSLOG_IDENTIFIER=kestrova, its category in
// KESTROVA_CATEGORY, the subsystem in KESTROVA_SUBSYSTEM and a syslog priority
// mapped from its level. Private arguments arrive already written as "<private>".
// Records reach the journal from a writer thread of the sink's own (BackgroundLogWriter):
// a journal that stops reading holds up only that thread, and the records it could not
// take in time are counted and told of by one record once it reads again.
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

  // Queues the record for the journal while it is reachable and returns at once. When a
  // send fails, that record and every later one go to the fallback instead. Any thread.
  void write(const LogRecord& record) override;
  bool isEnabled(std::string_view category, LogLevel level) const override;
  bool flush(std::chrono::milliseconds wait) override;
  // Whether records still go to the journal (as of the last one sent).
  bool usesJournal() const { return journal_->usesJournal.load(); }

 private:
  // What the writer thread sends through.
  struct Output final : LogOutput {
    Sender send;
    std::shared_ptr<LogSink> fallback;
    std::atomic<bool> usesJournal;
    Written write(const std::vector<LogRecord>& records) override;
  };

  std::shared_ptr<Output> journal_;
  LogLevel minimum_;
  BackgroundLogWriter writer_;
};

// Makes a JournalLogSink with the default options the process-wide sink, or a
// StandardErrorLogSink when KESTROVA_LOG_TO_STDERR is "1". The program calls this first
// thing at start.
void installDefaultLogSink();

}  // namespace kestrova::journal
