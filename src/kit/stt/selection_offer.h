#pragma once
// Who is owed what on a selection the program serves (CLIPBOARD or PRIMARY): what every
// requestor gets (the user's clipboard, or a text written for everyone) and the dictated
// texts staged for single applications, oldest first, with the rules that decide which of
// them answers a request. A plain value, no X11: the program's clipboard and a process
// that serves the clipboard after the program ended decide by the same rules. Not
// thread-safe; its owner serializes every use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/stt/clipboard_bytes.h"

namespace kestrova {

// One entry of a selection: each offered type with its bytes, in the order offered.
using SelectionItem = std::vector<std::pair<std::string, ClipboardBytes>>;

// Who an X client is, to tell the paste target's fetch from anyone else's: its
// resource-id base and, where the server knows it (a client on this machine), its
// process. An application may fetch through a second connection of its own.
struct ClientIdentity {
  std::uint32_t client = 0;   // 0: none
  std::uint32_t process = 0;  // 0: not known

  bool known() const { return client != 0 || process != 0; }
  // The same client, or another client of the same process.
  bool sameApplication(const ClientIdentity& other) const {
    return (client != 0 && client == other.client) || (process != 0 && process == other.process);
  }
  bool operator==(const ClientIdentity&) const = default;
};

// The text types a dictated text is offered under, in the order they are listed: UTF-8
// under its three names, then Latin-1 (ICCCM's STRING, which Tk's paste asks for).
inline constexpr std::string_view kUtf8TextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
inline constexpr std::string_view kLatin1TextType = "STRING";

// Text of any kind: the text types offered for a dictated text, and every "text/" type.
bool isTextType(std::string_view name);
// UTF-8 text as Latin-1, each character beyond it as "?".
ClipboardBytes latin1(std::string_view text);
// `text` under each text type.
SelectionItem textEntries(std::string_view text);

struct SelectionOffer {
  // A dictated text staged for one application, until its fetch: the application sees
  // only the text types while it is owed a text, and each of its fetches gets the oldest.
  struct Claim {
    std::uint64_t staging = 0;
    SelectionItem text;  // the text under each text type
    ClientIdentity target;
  };
  // One request as the rules weigh it: who asks (none when it was not asked, see
  // answersByRequestor()) and the time the requestor gave (0: CurrentTime).
  struct Request {
    std::optional<ClientIdentity> requestor;
    std::uint32_t time = 0;
  };

  SelectionItem entries;      // what every requestor gets (but a claimant)
  bool stagedText = false;    // `entries` is text written for everyone
  std::vector<Claim> claims;  // in the order they were staged
  // How often the claims were carried over to another client's clipboard.
  int carried = 0;

  // Whether a request is answered by who asks, so that its requestor must be identified:
  // while a text is staged for someone or written for everyone.
  bool answersByRequestor() const { return !claims.empty() || stagedText; }
  // The claim a request is answered with: the oldest staged for the requestor's
  // application. None: the request gets what everyone gets.
  std::optional<Claim> claimFor(const Request& request) const;
  // What a request answered with `claim` is offered: a claimant only its text, anyone else
  // the entries.
  const SelectionItem& offeredTo(const Claim* claim) const { return claim ? claim->text : entries; }
  // Whether a fetch answered with `claim` hands over a dictated text (its own, or the text
  // written for everyone), to be told as served.
  bool handsOverText(const Claim* claim) const { return claim != nullptr || stagedText; }

  // Whether the staging is still owed to its application.
  bool owes(std::uint64_t staging) const;
  // The staging is owed no more. True when the offer then holds nothing anyone is owed or
  // offered (an empty clipboard staged over, whose last claim went): the selection is let
  // go.
  bool drop(std::uint64_t staging);
};

// `next` (none: the clipboard empties) carrying `claims` ahead of its own, with their
// count of carries; an empty offer is made for claims that would otherwise be lost.
std::optional<SelectionOffer> carryingClaims(std::optional<SelectionOffer> next,
                                             std::vector<SelectionOffer::Claim> claims, int carried);

}  // namespace kestrova
