/*
 * Keeps a shared list of lent key codes as text in a root window property, and blanks lent keys
 * whose process has ended. Both noteLentKeys and clearKeysLeftLent read and parse the property,
 * edit the list in memory and write the whole of it back under one ServerHold, then sync. Lines
 * that cannot be judged from here pass through that rewrite untouched.
 */
#include "platform/x11/lent_key_record.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>

#include "kit/support/log.h"
#include "platform/x11/connection.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/server_hold.h"

namespace kestrova::x11 {
namespace {

constexpr std::string_view kProperty = "_KESTROVA_LENT_KEYS";
constexpr std::chrono::milliseconds kDeadline{2000};

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists under another
// user, so it counts as running. Ids outside 1 to INT32_MAX are turned away first, because kill()
// takes zero and negative numbers as process groups.
bool processRuns(std::int64_t process) {
  if (process <= 0 || process > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

// Nothing means that the server gave no usable answer, an empty list that there is no text record.
// Callers must keep the two apart: writing back after a failed read would wipe other programs'
// lines.
std::optional<std::vector<LentKey>> readRecord(Connection& connection) {
  const xcb_atom_t property = connection.atom(kProperty);
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // The length is in four-byte units, so 1 << 16 asks for up to 262144 bytes.
  auto cookie = xcb_get_property(connection.raw(), 0, connection.root(), property, XCB_ATOM_ANY, 0, 1 << 16);
  auto reply = connection.wait<xcb_get_property_reply_t>(cookie.sequence, kDeadline);
  if (!reply.ok()) return std::nullopt;
  if (reply->type == XCB_ATOM_NONE || reply->format != 8) return std::vector<LentKey>{};
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.value.get()));
  return parseLentKeys({static_cast<const char*>(xcb_get_property_value(reply.value.get())), length});
}

void writeRecord(Connection& connection, const std::vector<LentKey>& keys) {
  const xcb_atom_t property = connection.atom(kProperty);
  if (keys.empty()) {
    xcb_delete_property(connection.raw(), connection.root(), property);
    return;
  }
  const std::string text = formatLentKeys(keys);
  xcb_change_property(connection.raw(), XCB_PROP_MODE_REPLACE, connection.root(), property,
                      connection.atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(text.size()), text.data());
}

}  // namespace

namespace {

// The first line of a file, without its line break; "-" when it cannot be read.
std::string firstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.empty()) return "-";
  return line;
}

// A field of the record's first column: no separator, no white space.
std::string fieldText(std::string text) {
  // Either character left in a name would upset the split in parseLentKeys, so "my host" becomes
  // "my_host".
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '/' || std::isspace(static_cast<unsigned char>(c)); },
                  '_');
  // A part is never left empty, because judgesLender takes a line with empty boot id and namespace
  // for an older build's.
  return text.empty() ? "-" : text;
}

}  // namespace

const Lender& thisLender() {
  static const Lender self = [] {
    char name[256] = {};
    // The last byte is held back and stays zero, so a host name cut short is still terminated.
    const std::string host = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
    // "pid:[4026531836]": the namespace's inode number.
    std::string pidNamespace = "-";
    char link[64] = {};
    const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (length > 0) {
      // readlink() adds no terminator, so the returned length bounds the text.
      const std::string_view target(link, static_cast<std::size_t>(length));
      const auto open = target.find('['), close = target.rfind(']');
      if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
        pidNamespace = std::string(target.substr(open + 1, close - open - 1));
      }
    }
    return Lender{fieldText(host), fieldText(firstLine("/proc/sys/kernel/random/boot_id")), fieldText(pidNamespace)};
  }();
  return self;
}

bool judgesLender(const Lender& self, const Lender& key) {
  if (key.host != self.host) return false;
  const bool olderBuild = key.bootId.empty() && key.pidNamespace.empty();
  return olderBuild || key == self;
}

bool holdsLentSymbols(std::span<const Keysym> symbols, Keysym lower, Keysym upper) {
  if (symbols.empty() || symbols[0] != lower) return false;
  const Keysym second = symbols.size() > 1 ? symbols[1] : keysym::noSymbol;
  // A lone symbol, where lower and upper are equal, may have lost its second level and still
  // match. For a pair such as a and A, an empty second level means that the key has changed.
  if (second != upper && !(lower == upper && second == keysym::noSymbol)) return false;
  // Copies in later levels pass, as in a A a A; one foreign symbol, as in a A b B, fails the whole
  // key.
  return std::all_of(symbols.begin(), symbols.end(),
                     [&](Keysym s) { return s == keysym::noSymbol || s == lower || s == upper; });
}

std::vector<LentKey> parseLentKeys(std::string_view text) {
  std::vector<LentKey> keys;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    LentKey key;
    unsigned keycode = 0;
    std::string extra;
    std::string lender;
    // Reading `extra` succeeds only when there is a sixth column, so lines with too few,
    // unreadable or too many columns are skipped.
    if (!(fields >> lender >> key.process >> keycode >> key.lower >> key.upper) || fields >> extra) continue;
    // Checked while still unsigned: 300 is dropped here, where narrowing it to a byte first would
    // have made it key code 44.
    if (keycode < 8 || keycode > 255) continue;
    // host/boot id/pid namespace; an older build wrote the host alone.
    const auto first = lender.find('/'), second = lender.rfind('/');
    // Holds only for exactly two slashes: in "h/b/n" they are at 1 and 3, and the next one after
    // the first is also the last. With none, one or three, the whole column is taken as the host.
    if (first != std::string::npos && first != second && lender.find('/', first + 1) == second) {
      key.lender = {lender.substr(0, first), lender.substr(first + 1, second - first - 1), lender.substr(second + 1)};
    } else {
      key.lender.host = lender;
    }
    key.keycode = static_cast<std::uint8_t>(keycode);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string formatLentKeys(const std::vector<LentKey>& keys) {
  std::string text;
  for (const LentKey& key : keys) {
    const Lender& l = key.lender;
    // A lender known by host alone is written back in that short form, so a rewrite does not turn
    // an older build's line into a newer one.
    text += (l.bootId.empty() && l.pidNamespace.empty() ? l.host : l.host + '/' + l.bootId + '/' + l.pidNamespace) +
            ' ' + std::to_string(key.process) + ' ' + std::to_string(key.keycode) + ' ' +
            std::to_string(key.lower) + ' ' + std::to_string(key.upper) + '\n';
  }
  return text;
}

bool noteLentKeys(Connection& connection, const std::vector<std::uint8_t>& keycodes, const std::vector<LentKey>& lent) {
  if (connection.broken()) return false;
  const std::int64_t self = ::getpid();
  bool answered = false;
  {
    // The hold spans both the read and the write; taken for the write alone, it would let a line
    // added by another program in between be overwritten.
    ServerHold held(connection);
    auto record = readRecord(connection);
    if (record) {
      // This process's old lines for these keys go first, so a key lent again ends up with one
      // line, not two.
      std::erase_if(*record, [&](const LentKey& key) {
        return key.lender == thisLender() && key.process == self &&
               std::find(keycodes.begin(), keycodes.end(), key.keycode) != keycodes.end();
      });
      record->insert(record->end(), lent.begin(), lent.end());
      writeRecord(connection, *record);
      answered = true;
    }
  }
  // Changing a property brings no reply of its own, so success needs the sync as well as the
  // earlier read.
  return connection.sync(kDeadline) == ReplyStatus::ok && answered;
}

std::size_t clearKeysLeftLent(Connection& connection) {
  if (connection.broken()) return 0;
  std::size_t given = 0;
  {
    ServerHold held(connection);
    auto record = readRecord(connection);
    if (!record || record->empty()) return 0;
    // Read inside the hold, so that no other client can remap a key between the check of its
    // symbols and the change.
    const auto map = KeyboardMap::read(connection, kDeadline);
    if (!map) return 0;
    const std::int64_t self = ::getpid();
    // One empty symbol for each level in the map, so that a key given back is blanked at every
    // level.
    const std::vector<Keysym> none(static_cast<std::size_t>(map->keysymsPerKeycode), keysym::noSymbol);
    const std::size_t before = record->size();
    std::erase_if(*record, [&](const LentKey& key) {
      if (!judgesLender(thisLender(), key.lender)) return false;
      if ((key.lender == thisLender() && key.process == self) || processRuns(key.process)) return false;
      if (holdsLentSymbols(map->keysymsOf(key.keycode), key.lower, key.upper)) {
        xcb_change_keyboard_mapping(connection.raw(), 1, key.keycode, static_cast<std::uint8_t>(none.size()),
                                    none.data());
        ++given;
      }
      // The line goes even when the key no longer holds the lent symbols: its process has ended
      // and there is nothing left to give back. Such a line is not counted in `given`.
      return true;
    });
    if (record->size() != before) writeRecord(connection, *record);
  }
  connection.sync(kDeadline);
  if (given > 0) {
    Log::category("x11.input")
        .notice("gave back {} {} an ended run of the program had left lent", given, given == 1 ? "key" : "keys");
  }
  return given;
}

}  // namespace kestrova::x11
