#pragma once
// A failed download as a person reads it: what happened, in plain words, from the raw
// error text of the transfer (libcurl's messages, HTTP statuses, the file system, the
// watchdog). The raw text goes to the log; this is what the model's row shows.
//
// Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// `host` names the server the download came from ("huggingface.co"). "Couldn't resolve
// host name" becomes "No network connection (could not reach huggingface.co)"; a text it
// does not recognize is kept, after "Download failed: ". Empty raw text reads
// "Download failed."
std::string downloadFailureText(std::string_view raw, std::string_view host);

// The part of that reading for any request to `host`: a connection that could not be made
// (no network, refused, timed out, no secure connection) in the same plain words; none for
// a text that names no such failure.
std::optional<std::string> connectionFailureText(std::string_view raw, std::string_view host);

}  // namespace kestrova
