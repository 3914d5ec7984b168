#include "platform/x11/selection_server.h"

#include <algorithm>
#include <set>
#include <string>

#include "kit/support/log.h"
#include "kit/support/number_format.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A MULTIPLE request converts at most this many pairs; the others are refused. The
// desktops' clipboard managers ask for a few dozen types at most.
constexpr std::size_t kMaxMultiplePairs = 256;
// Bytes still to be sent in all incremental transfers together: a transfer that would go
// beyond this is refused until others have finished or were given up.
constexpr std::size_t kMaxBytesInFlight = 512u << 20;

std::string megabytes(std::size_t bytes) {
  return formatFixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MB";
}

}  // namespace

// One incremental transfer to a requestor: the chunks go out as it deletes the property.
struct SelectionServer::Transfer {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_NONE;
  xcb_atom_t type = XCB_NONE;
  ClipboardBytes data;
  std::size_t offset = 0;
  bool finished = false;  // the empty closing chunk is out
  Clock::time_point deadline;
  // Its end is a fetch of the dictated text, told to `served` with this requestor and the
  // staging fetched (0: the text written for everyone).
  std::optional<ClientIdentity> textFor;
  std::uint64_t staging = 0;
};

// How one request was served: whether the dictated text went out whole (to be told, with
// its staging), and whether a claimant's fetch used its claim.
struct SelectionServer::Served {
  std::optional<ClientIdentity> textTo;
  std::uint64_t staging = 0;
  bool claimUsed = false;
};

std::unique_ptr<SelectionServer> SelectionServer::open(Connection& connection, xcb_atom_t selection,
                                                       Listener listener) {
  std::unique_ptr<SelectionServer> server(new SelectionServer(connection, selection, std::move(listener)));
  Connection& c = connection;
  c.preload({"TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "KESTROVA_CLIPBOARD"});
  server->targets_ = c.atom("TARGETS");
  server->timestamp_ = c.atom("TIMESTAMP");
  server->multiple_ = c.atom("MULTIPLE");
  server->incr_ = c.atom("INCR");
  server->transfer_ = c.atom("KESTROVA_CLIPBOARD");
  // The request header takes 24 bytes of the largest request.
  server->maxPropertyBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c.raw())) * 4 - 24;
  server->resourceIdMask_ = xcb_get_setup(c.raw())->resource_id_mask;
  server->resource_ = speaksClientIds(c, replyDeadline);

  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  server->window_ = xcb_generate_id(c.raw());
  xcb_create_window(c.raw(), XCB_COPY_FROM_PARENT, server->window_, c.root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (c.sync(replyDeadline) != ReplyStatus::ok) return nullptr;
  return server;
}

SelectionServer::SelectionServer(Connection& connection, xcb_atom_t selection, Listener listener)
    : connection_(connection), listener_(std::move(listener)), selection_(selection) {}

SelectionServer::~SelectionServer() = default;

// MARK: events

bool SelectionServer::handle(const xcb_generic_event_t* e) {
  const std::uint8_t type = e->response_type & 0x7f;
  if (type == XCB_SELECTION_REQUEST) {
    serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
  } else if (type == XCB_SELECTION_CLEAR) {
    if (reinterpret_cast<const xcb_selection_clear_event_t*>(e)->selection == selection_) {
      // Another client took the selection.
      std::optional<SelectionOffer> lost = std::move(offer_);
      offer_.reset();
      if (lost && listener_.lost) listener_.lost(std::move(*lost));
    }
  } else if (type == XCB_PROPERTY_NOTIFY) {
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
    if (notify->state == XCB_PROPERTY_DELETE) continueTransfer(notify->window, notify->atom);
  } else if (type == XCB_DESTROY_NOTIFY) {
    const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window;
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == gone; });
  } else {
    return false;
  }
  return true;
}

// MARK: incremental transfers

int SelectionServer::pollTimeout() const {
  if (transfers_.empty()) return -1;
  auto next = transfers_.front().deadline;
  for (const Transfer& t : transfers_) next = std::min(next, t.deadline);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void SelectionServer::dropStaleTransfers() {
  const auto now = Clock::now();
  const auto before = transfers_.size();
  std::erase_if(transfers_, [&](const Transfer& t) { return now >= t.deadline; });
  if (transfers_.size() != before)
    Log::category("stt.inject").error("a selection requestor stopped taking the text; transfer given up");
}

std::size_t SelectionServer::bytesInFlight() const {
  std::size_t total = 0;
  for (const Transfer& t : transfers_) total += t.data.size() - t.offset;
  return total;
}

// Starts an incremental transfer of `data` to the requestor's property; false when the
// bytes in flight would be too many.
bool SelectionServer::beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target,
                                    const ClipboardBytes& data, std::optional<ClientIdentity> textFor,
                                    std::uint64_t staging) {
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  if (bytesInFlight() + data.size() > kMaxBytesInFlight) {
    Log::category("stt.inject")
        .error("a selection request for {} more was refused: {} are being sent already", megabytes(data.size()),
               megabytes(bytesInFlight()));
    return false;
  }
  // Chunks follow as the requestor deletes the property: its property changes are watched.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_.raw(), requestor, XCB_CW_EVENT_MASK, &mask);
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
  xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
  transfers_.push_back(
      Transfer{requestor, property, target, data, 0, false, Clock::now() + incrementalTimeout, textFor, staging});
  return true;
}

void SelectionServer::continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
  const auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  if (found == transfers_.end()) return;
  Transfer& t = *found;
  if (t.finished) {
    // The requestor deleted the empty closing chunk: the transfer is complete.
    const auto textFor = t.textFor;
    const auto staging = t.staging;
    transfers_.erase(found);
    if (textFor) notifyServed(*textFor, staging);
    return;
  }
  const std::size_t length = std::min(chunkBytes(), t.data.size() - t.offset);
  xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8,
                      static_cast<std::uint32_t>(length), t.data.data() + t.offset);
  t.offset += length;
  t.finished = length == 0;
  t.deadline = Clock::now() + incrementalTimeout;
  connection_.flush();
}

void SelectionServer::notifyServed(const ClientIdentity& who, std::uint64_t staging) {
  if (listener_.served) listener_.served(who, staging);
}

ClientIdentity SelectionServer::identify(xcb_window_t of) {
  ClientIdentity who{of & ~resourceIdMask_, 0};
  if (!resource_ || of == XCB_NONE) return who;
  who.process = static_cast<std::uint32_t>(readClientProcess(connection_, of, replyDeadline).value_or(0));
  return who;
}

// MARK: serving

void SelectionServer::serve(const xcb_selection_request_event_t& request) {
  xcb_selection_notify_event_t reply{};
  reply.response_type = XCB_SELECTION_NOTIFY;
  reply.time = request.time;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.property = XCB_NONE;
  // Obsolete clients name no property: the target names it then.
  const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  Served served;
  // The claim this request is answered with.
  std::optional<SelectionOffer::Claim> claim;
  if (offer_ && request.owner == window_ && request.selection == selection_) {
    SelectionOffer::Request weighed{std::nullopt, request.time};
    // Only while the offer answers by requestor is the requestor asked who it is.
    if (offer_->answersByRequestor()) weighed.requestor = identify(request.requestor);
    claim = offer_->claimFor(weighed);
    const SelectionOffer::Claim* claimant = claim ? &*claim : nullptr;
    if (request.target == multiple_) {
      // Several targets at once (as clipboard managers fetch): the requestor's property
      // lists (target, property) pairs, and a pair not converted gets no property. It
      // must name its property.
      if (request.property != XCB_NONE &&
          serveMultiple(request.requestor, request.property, weighed.requestor, claimant, served)) {
        reply.property = request.property;
      }
    } else if (give(request.requestor, request.target, property, weighed.requestor, claimant, served)) {
      reply.property = property;
    }
  }
  xcb_send_event(connection_.raw(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&reply));
  connection_.flush();
  if (served.claimUsed && claim) dropClaim(claim->staging);
  if (served.textTo) notifyServed(*served.textTo, served.staging);
}

void SelectionServer::dropClaim(std::uint64_t staging) {
  if (offer_ && offer_->drop(staging)) own(std::nullopt);
}

// Converts the offer to `target` into the requestor's property; false for a target not
// offered (to this requestor). A claimant sees the text types only.
bool SelectionServer::give(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                           const std::optional<ClientIdentity>& who, const SelectionOffer::Claim* claimant,
                           Served& served) {
  const SelectionItem& offered = offer_->offeredTo(claimant);
  if (target == targets_) {
    std::vector<xcb_atom_t> atoms{targets_, timestamp_, multiple_};
    for (const auto& [name, bytes] : offered) atoms.push_back(connection_.atom(name));
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    return true;
  }
  if (target == timestamp_) {
    const std::uint32_t since = since_;
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                        &since);
    return true;
  }
  const std::string name = connection_.atomName(target, replyDeadline);
  if (name.empty()) return false;
  const auto entry =
      std::find_if(offered.begin(), offered.end(), [&](const auto& pair) { return pair.first == name; });
  if (entry == offered.end()) return false;
  const ClipboardBytes* bytes = &entry->second;
  if (claimant) served.claimUsed = true;
  std::optional<ClientIdentity> textFor;
  if (offer_->handsOverText(claimant)) textFor = who ? *who : identify(requestor);
  const std::uint64_t staging = claimant ? claimant->staging : 0;
  if (bytes->size() <= chunkBytes()) {
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                        static_cast<std::uint32_t>(bytes->size()), bytes->data());
    if (textFor) {
      served.textTo = textFor;
      served.staging = staging;
    }
    return true;
  }
  // Fetched once the last chunk is taken.
  return beginTransfer(requestor, property, target, *bytes, textFor, staging);
}

// Answers a MULTIPLE request whose pairs are in the requestor's `property`; false when
// they cannot be read. A target asked for twice is converted once; pairs past
// kMaxMultiplePairs are refused.
bool SelectionServer::serveMultiple(xcb_window_t requestor, xcb_atom_t property,
                                    const std::optional<ClientIdentity>& who, const SelectionOffer::Claim* claimant,
                                    Served& served) {
  auto listed = connection_.wait<xcb_get_property_reply_t>(
      xcb_get_property(connection_.raw(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096).sequence,
      replyDeadline);
  if (!listed.ok() || listed->format != 32) return false;
  const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.value.get()));
  std::vector<xcb_atom_t> pairs(data, data + xcb_get_property_value_length(listed.value.get()) / 4);
  if (pairs.size() % 2 != 0) return false;
  bool refused = false;
  std::set<xcb_atom_t> answered;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    // A pair with no property, one for MULTIPLE itself, a repeat or one past the cap
    // cannot be converted.
    const bool convertible = pairs[i + 1] != XCB_NONE && pairs[i] != multiple_ && i / 2 < kMaxMultiplePairs &&
                             answered.insert(pairs[i]).second;
    if (convertible && give(requestor, pairs[i], pairs[i + 1], who, claimant, served)) continue;
    pairs[i + 1] = XCB_NONE;
    refused = true;
  }
  if (pairs.size() / 2 > kMaxMultiplePairs) {
    Log::category("stt.inject")
        .error("a MULTIPLE request for {} pairs was answered for the first {} only", pairs.size() / 2,
               kMaxMultiplePairs);
  }
  if (refused) {
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, listed->type, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
  }
  return true;
}

// MARK: owning

xcb_timestamp_t SelectionServer::serverTime() {
  xcb_change_property(connection_.raw(), XCB_PROP_MODE_APPEND, window_, transfer_, XCB_ATOM_STRING, 8, 0, nullptr);
  connection_.flush();
  auto e = awaitEvent(
      connection_,
      [&](const xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return notify->window == window_ && notify->atom == transfer_;
      },
      Clock::now() + replyDeadline,
      [this](const xcb_generic_event_t* other) {
        if (!handle(other) && listener_.other) listener_.other(other);
      });
  return e ? reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time : XCB_CURRENT_TIME;
}

bool SelectionServer::own(std::optional<SelectionOffer> next) {
  const xcb_timestamp_t time = serverTime();
  since_ = time;
  offer_ = std::move(next);
  const xcb_window_t owner = offer_ ? window_ : XCB_NONE;
  xcb_set_selection_owner(connection_.raw(), owner, selection_, time);
  auto reply = connection_.wait<xcb_get_selection_owner_reply_t>(
      xcb_get_selection_owner(connection_.raw(), selection_).sequence, replyDeadline);
  const bool owned = reply.ok() && reply->owner == owner;
  if (!owned) offer_.reset();
  return owned;
}

}  // namespace kestrova::x11
