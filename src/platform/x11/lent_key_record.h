#pragma once
// The record of key codes the program lent to characters the keyboard map lacks, kept on
// the root window (property _KESTROVA_LENT_KEYS, UTF-8 text, one line per key: the lender
// as host/boot id/pid namespace, its process, the key code and the two symbols it was
// given). It lives as long as the X server, so a program that was killed while it had keys
// lent has them cleared at its next start: only keys of a process that no longer runs, and
// only while they still hold the symbols it gave them (a key someone has mapped since is
// left alone). A process id means something only on its own host, boot and pid namespace:
// the lines of another container or machine of the same host name are left to their own.
// Lines an older build wrote name the host alone; they are judged by host and process, as
// that build did, and that build in turn keeps the newer lines, whose host it does not
// recognise, as they are.
//
// Every call works on the caller's connection, on the thread that owns it, and takes the
// server for the moment it reads and rewrites the record, so two programs never lose each
// other's lines.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/input/keysym.h"

namespace kestrova::x11 {

class Connection;

// Where a lending process runs. An older build's line has the host only.
struct Lender {
  std::string host;
  std::string bootId;        // the kernel's boot id
  std::string pidNamespace;  // the inode of the process's pid namespace

  bool operator==(const Lender&) const = default;
};

struct LentKey {
  Lender lender;
  std::int64_t process = 0;
  std::uint8_t keycode = 0;
  Keysym lower = keysym::noSymbol;  // the key's first level
  Keysym upper = keysym::noSymbol;  // its second level (the same symbol for an uncased one)

  bool operator==(const LentKey&) const = default;
};

// Whether a key's symbols (the core map's, in level order) are still the pair it was lent:
// the server may add copies of them for a second group, or drop the second level of a key
// lent one symbol.
bool holdsLentSymbols(std::span<const Keysym> symbols, Keysym lower, Keysym upper);

// The record's lines; malformed lines are skipped.
std::vector<LentKey> parseLentKeys(std::string_view text);
std::string formatLentKeys(const std::vector<LentKey>& keys);

// Whether `self` can tell if the process of `key` still runs: the same host, boot and pid
// namespace, or an older build's line of the same host.
bool judgesLender(const Lender& self, const Lender& key);

// This process's lines for `keycodes` become `lent` (whose keys are among them): a key
// given back is dropped from the record, a key lent is added. False when the server did
// not answer.
bool noteLentKeys(Connection& connection, const std::vector<std::uint8_t>& keycodes, const std::vector<LentKey>& lent);

// Gives back the keys that processes of this host which no longer run left lent and that
// still hold what they were given, and drops their lines; the number given back.
std::size_t clearKeysLeftLent(Connection& connection);

// This process's host, boot and pid namespace, as the record names them ("-" for what
// could not be read).
const Lender& thisLender();

}  // namespace kestrova::x11
