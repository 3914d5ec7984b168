// A failed download's reason as a person reads it.
#include <gtest/gtest.h>

#include "kit/downloads/download_failure_text.h"

namespace kestrova {
namespace {

// Rows go through downloadFailureText with one host and compare the whole sentence. Two wordings
// for an unresolved host give the same text. An HTTP status is carried into the sentence while the
// address after it is dropped, so the 503 row ends in "(HTTP 503). Try again later." The reason
// "checksum mismatch" has no wording of its own and is kept word for word behind "Download failed:
// ".
TEST(DownloadFailureText, RawErrorsBecomePlainWordsAndUnknownOnesAreKept) {
  const struct {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"Couldn't resolve host name", "No network connection (could not reach huggingface.co)."},
      {"Could not resolve host: huggingface.co", "No network connection (could not reach huggingface.co)."},
      {"Couldn't connect to server", "Could not connect to huggingface.co."},
      {"Timeout was reached", "The connection to huggingface.co timed out."},
      {"SSL peer certificate or SSH remote key was not OK",
       "A secure connection to huggingface.co could not be made."},
      {"write failed: No space left on device", "Not enough free disk space for this model."},
      {"stalled: no data for 180.1 s", "The download stalled: nothing arrived for a while. Try again."},
      {"Invalid model download response: HTTP 404 from https://huggingface.co/x",
       "huggingface.co no longer has this model (HTTP 404)."},
      {"Invalid model download response: HTTP 403 from https://huggingface.co/x",
       "huggingface.co refused access to this model (HTTP 403)."},
      {"Invalid model download response: HTTP 503 from https://huggingface.co/x",
       "huggingface.co answered with an error (HTTP 503). Try again later."},
      {"checksum mismatch", "Download failed: checksum mismatch"},
      {"", "Download failed."},
  };
  // The raw text is printed on a mismatch because EXPECT_EQ lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(downloadFailureText(c.raw, "huggingface.co"), c.shown) << c.raw;
}

}  // namespace
}  // namespace kestrova
