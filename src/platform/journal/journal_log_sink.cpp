#include "platform/journal/journal_log_sink.h"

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

JournalLogSink::JournalLogSink(Options options)
    : send_(options.send ? std::move(options.send) : Sender(&sendToJournal)),
      fallback_(options.fallback ? std::move(options.fallback)
                                 : std::make_shared<StandardErrorLogSink>(options.minimum)),
      minimum_(options.minimum),
      usesJournal_(isSocket(options.socketPath)) {}

void JournalLogSink::write(const LogRecord& record) {
  if (usesJournal_.load()) {
    if (send_(journalFields(record)) >= 0) return;
    usesJournal_.store(false);
  }
  if (fallback_->isEnabled(record.category, record.level)) fallback_->write(record);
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
