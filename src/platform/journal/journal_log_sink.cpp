/*
 * Routes log records to the systemd journal or to a fallback sink, steered by one shared flag. The
 * flag is set from a socket probe at construction and cleared for good by the first failed send.
 * While it is set, records pass through the background writer, whose thread calls Output::write;
 * afterwards callers write to the fallback directly.
 */
#include "platform/journal/journal_log_sink.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>

#include <systemd/sd-journal.h>

namespace kestrova::journal {

namespace {

bool isSocket(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The vectors only point into the strings, so fields must outlive the call. The const_cast is
// there because iovec has no const form; the data is only read.
int sendToJournal(const std::vector<std::string>& fields) {
  std::vector<iovec> vectors;
  vectors.reserve(fields.size());
  for (const auto& field : fields) {
    vectors.push_back(iovec{const_cast<char*>(field.data()), field.size()});
  }
  return ::sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

}  // namespace

int journalPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
  }
  // Reached only by a value that none of the cases names.
  return LOG_NOTICE;
}

std::vector<std::string> journalFields(const LogRecord& record) {
  return {
      "MESSAGE=" + record.message,
      "PRIORITY=" + std::to_string(journalPriority(record.level)),
      "SYSLOG_IDENTIFIER=kestrova",
      "KESTROVA_SUBSYSTEM=" + std::string(kLogSubsystem),
      "KESTROVA_CATEGORY=" + record.category,
  };
}

namespace {

std::shared_ptr<LogSink> fallbackOf(JournalLogSink::Options& options) {
  return options.fallback ? std::move(options.fallback) : std::make_shared<StandardErrorLogSink>(options.minimum);
}

}  // namespace

// The writer shares journal_, which is therefore declared and built before it. The body fills in
// the sender, fallback and flag before any record can be queued through this sink.
JournalLogSink::JournalLogSink(Options options)
    : journal_(std::make_shared<Output>()), minimum_(options.minimum), writer_(journal_) {
  journal_->send = options.send ? std::move(options.send) : Sender(&sendToJournal);
  journal_->fallback = fallbackOf(options);
  journal_->usesJournal = isSocket(options.socketPath);
}

// If the second of three records fails to send, the first stays in the journal and the other two
// go to the fallback, so the failed one is not lost.
LogOutput::Written JournalLogSink::Output::write(const std::vector<LogRecord>& records) {
  for (const LogRecord& record : records) {
    if (usesJournal.load()) {
      if (send(journalFields(record)) >= 0) continue;
      usesJournal.store(false);
    }
    if (fallback->isEnabled(record.category, record.level)) fallback->write(record);
  }
  return {records.size(), 0};
}

// Records still queued when the flag clears reach the fallback from the writer thread while new
// ones arrive here from callers. The fallback must therefore take concurrent calls, and older
// records may appear after newer ones.
void JournalLogSink::write(const LogRecord& record) {
  if (journal_->usesJournal.load()) {
    writer_.write(record);
  } else if (journal_->fallback->isEnabled(record.category, record.level)) {
    journal_->fallback->write(record);
  }
}

// The writer goes first because draining it may hand records to the fallback. Both share one time
// budget: if the writer uses 400 of 500 ms, the fallback gets about 100. It stands left of the &&
// so that it is flushed even when the writer ran out of time.
bool JournalLogSink::flush(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  const bool written = writer_.flush(wait);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return journal_->fallback->flush(std::max(left, std::chrono::milliseconds(0))) && written;
}

bool JournalLogSink::isEnabled(std::string_view, LogLevel level) const { return level >= minimum_; }

void installDefaultLogSink() {
  // KESTROVA_LOG_TO_STDERR=1 keeps the log on standard error even where a journal listens:
  // checks that read the program's log lines ask for it.
  if (const char* value = std::getenv("KESTROVA_LOG_TO_STDERR"); value && std::string_view(value) == "1") {
    setLogSink(std::make_shared<StandardErrorLogSink>());
    return;
  }
  setLogSink(std::make_shared<JournalLogSink>());
}

}  // namespace kestrova::journal
