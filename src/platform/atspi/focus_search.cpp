#include "platform/atspi/focus_search.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "kit/support/log.h"
#include "kit/support/serial_queue.h"

namespace kestrova::atspi {
namespace {

// Objects looked at while searching the windows for the focused object.
constexpr int kSearchBudget = 4000;
// The session bus's time to name the accessibility bus, and the accessibility bus's to take
// the connection, over as many reads and writes as it takes; past it the bus counts as absent.
constexpr std::chrono::seconds kConnectLimit{25};
// The bus daemon, which tells the process of each peer.
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

const Logger& log() { return Log::category("stt.inject"); }

// ---- The connection ----

// Whether the connection still stands, once everything the bus has sent so far (a late
// answer, its hang-up) is read.
bool stillOpen(sd_bus* bus) {
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed == 0) return sd_bus_is_open(bus) > 0;
  }
}

}  // namespace

// The accessibility bus as this process knows it. AT-SPI thread only.
class Connection {
 public:
  // The connection once it is up, waiting for it until `until` at most; none while it is
  // not up yet (it is waited for again at the next write), none without a bus, and none
  // while a bus that went away is not back.
  sd_bus* ready(SteadyClock::time_point until) {
    if (absent_) return nullptr;
    if (bus_ && !stillOpen(bus_.get())) {
      log().notice("the accessibility bus went away; it is looked up again at each write until it is back");
      lose();
    }
    if (!bus_ && !connect(until)) return nullptr;
    sd_bus* bus = bus_.get();
    const bool served = serveUntil(bus, until, [&] { return sd_bus_is_ready(bus) > 0; });
    if (sd_bus_is_ready(bus) > 0) {
      if (lost_) log().notice("the accessibility bus is back");
      lost_ = false;
      connected_ = true;
      return bus;
    }
    if (!served || sd_bus_is_open(bus) <= 0 || SteadyClock::now() >= connectEnds_) {
      fail();
      return nullptr;
    }
    log().info("the accessibility bus has not taken the connection yet; text insertion falls back to paste");
    return nullptr;
  }

 private:
  // Starts the connection to the accessibility bus, once its address is known: from
  // AT_SPI_BUS_ADDRESS at first, else (and always once a bus went away, since a bus started
  // again has an address of its own) from the session bus's accessibility launcher.
  bool connect(SteadyClock::time_point until) {
    if (const char* set = std::getenv("AT_SPI_BUS_ADDRESS"); !connected_ && address_.empty() && set && *set) {
      address_ = set;
    }
    if (address_.empty() && !lookUp(until)) return false;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return fail();
    bus_.reset(bus);
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      return fail();
    }
    connectEnds_ = SteadyClock::now() + kConnectLimit;
    return true;
  }

  // Asks the session bus for the accessibility bus's address, or goes on waiting for its
  // answer; true once `address_` holds it.
  bool lookUp(SteadyClock::time_point until) {
    if (!session_) {
      sd_bus* session = nullptr;
      if (sd_bus_open_user(&session) < 0) return fail();
      session_.reset(session);
      lookupEnds_ = SteadyClock::now() + kConnectLimit;
      lookup_ = std::make_unique<BusCalls>(session, lookupEnds_);
      lookup_->send({"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress");
    }
    if (!lookup_->wait(until)) return fail();
    if (!lookup_->answered(0)) {
      if (SteadyClock::now() >= lookupEnds_) return fail();
      log().info("the session bus has not named the accessibility bus yet; text insertion falls back to paste");
      return false;
    }
    const std::optional<std::string> address = replyString(lookup_->reply(0));
    lookup_.reset();
    session_.reset();
    if (!address || address->empty()) return fail();
    address_ = *address;
    return true;
  }

  // The bus could not be reached: a session that never had one has none, one whose bus
  // went away looks for it again at the next write. False.
  bool fail() {
    if (connected_) {
      lose();
      return false;
    }
    absent_ = true;
    lose();
    log().notice("no accessibility bus; dictated text is pasted instead until the program is started again");
    return false;
  }

  // Forgets the bus and its address.
  void lose() {
    lost_ = connected_;
    lookup_.reset();
    session_.reset();
    bus_.reset();
    address_.clear();
  }

  bool absent_ = false;
  bool connected_ = false;  // a bus was up once
  bool lost_ = false;       // and went away since
  std::string address_;
  BusConnection session_;             // while the session bus is asked for the address
  std::unique_ptr<BusCalls> lookup_;  // that question, on `session_`
  SteadyClock::time_point lookupEnds_;
  BusConnection bus_;
  SteadyClock::time_point connectEnds_;
};

sd_bus* readyBus(Connection& connection, SteadyClock::time_point until) { return connection.ready(until); }

// ---- The search ----

namespace {

// The search for the focused objects of the active windows of one process's applications.
// Every call goes out as soon as the answer it follows comes in, so a peer that does not
// answer holds up no other: the registry's list of applications, the process of each (the
// bus daemon's answer, never the application's), and for the target's own, their windows
// and toolkit, the states of the windows, and below each active one, the children and the
// states of the objects down to those that hold the focus.
class FocusSearch {
 public:
  FocusSearch(sd_bus* bus, SteadyClock::time_point until, std::uint32_t process, Windows windows)
      : calls_(bus, until), process_(process), windows_(windows) {}

  Found run() {
    calls_.send({kRegistry, kRootPath}, kAccessible, "GetChildren", [this](sd_bus_message* reply) {
      for (BusObject& application : replyObjects(reply)) askProcess(std::move(application));
    });
    // A second claimant settles it.
    calls_.wait(SteadyClock::time_point::max(), [&] { return claims_.size() > 1; });
    Found found;
    found.applications = applications_;
    for (const Claim& claim : claims_) {
      // Qt's bridge counts text lengths in UTF-16 code units, the ATK bridge (GTK, Firefox,
      // Chromium, LibreOffice) in bytes: unknown, the text could be cut.
      std::optional<bool> qt;
      if (calls_.answered(claim.toolkitCall)) {
        const std::optional<std::string> toolkit = replyString(calls_.reply(claim.toolkitCall));
        qt = toolkit && ::strcasecmp(toolkit->c_str(), "Qt") == 0;
      }
      found.claimants.push_back({claim.object, claim.states, qt});
    }
    return found;
  }

 private:
  // An object found holding the focus, and the call that asks its application's toolkit.
  struct Claim {
    BusObject object;
    std::uint64_t states = 0;
    std::size_t toolkitCall = 0;
  };

  // Only a peer of the target's process is asked anything: another application that claims
  // the focus, or one that has stopped, costs nothing.
  void askProcess(BusObject application) {
    if (std::find(asked_.begin(), asked_.end(), application.name) != asked_.end()) return;
    asked_.push_back(application.name);
    calls_.sendWith(
        {kBusDaemon, kBusDaemonPath}, kBusDaemon, "GetConnectionUnixProcessID",
        [&](sd_bus_message* call) { return sd_bus_message_append(call, "s", application.name.c_str()); },
        [this, application](sd_bus_message* reply) {
          if (replyUnsigned(reply) != process_) return;
          ++applications_;
          askApplication(application);
        });
  }

  void askApplication(const BusObject& application) {
    const std::size_t toolkitCall = calls_.sendWith(application, kProperties, "Get", [](sd_bus_message* call) {
      return sd_bus_message_append(call, "ss", kApplication, "ToolkitName");
    });
    calls_.send(application, kAccessible, "GetChildren", [this, toolkitCall](sd_bus_message* reply) {
      for (BusObject& window : replyObjects(reply)) askState(std::move(window), toolkitCall, true);
    });
  }

  // A window counts only while it is active.
  void askState(BusObject object, std::size_t toolkitCall, bool window) {
    if (--budget_ < 0) return;
    calls_.send(object, kAccessible, "GetState", [this, object, toolkitCall, window](sd_bus_message* reply) {
      const std::uint64_t states = replyStates(reply);
      if (window && windows_ == Windows::active && !has(states, kActive)) return;
      if (has(states, kFocused)) {
        // The focus of a window that shows no field is no claim on the text.
        if (windows_ == Windows::active || has(states, kEditable)) claims_.push_back({object, states, toolkitCall});
      } else if (!has(states, kManagesDescendants)) {
        // Lists and tables that manage their descendants may have thousands of them.
        askChildren(object, toolkitCall);
      }
    });
  }

  void askChildren(const BusObject& object, std::size_t toolkitCall) {
    calls_.send(object, kAccessible, "GetChildren", [this, toolkitCall](sd_bus_message* reply) {
      for (BusObject& child : replyObjects(reply)) askState(std::move(child), toolkitCall, false);
    });
  }

  BusCalls calls_;
  const std::uint32_t process_;
  const Windows windows_;
  int budget_ = kSearchBudget;
  std::vector<std::string> asked_;
  std::size_t applications_ = 0;
  std::vector<Claim> claims_;
};


}  // namespace

Found findFocused(sd_bus* bus, SteadyClock::time_point until, std::uint32_t process, Windows windows) {
  return FocusSearch(bus, until, process, windows).run();
}

bool onAtspiThread(std::function<void(Connection&)> work) {
  // Never destroyed: the connection is kept for the life of the program.
  static SerialQueue* const thread = new SerialQueue("com.tarq.kestrova.atspi");
  static Connection* const connection = new Connection;
  return thread->async([work = std::move(work)] { work(*connection); });
}

}  // namespace kestrova::atspi
