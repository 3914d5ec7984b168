// What the poster asks of the X server while it puts a text or a paste keystroke into a
// window, as the server's RECORD extension sees it: one hold (GrabServer … UngrabServer)
// for a short text, covering the last check of the focus and the keys and nothing else.
// The keys held are read before the hold and the server's confirmation is awaited after
// it: a program stopped in a hold (SIGSTOP, a debugger) leaves every other client of the
// display waiting, so a hold must never wait on anything itself.
#include <gtest/gtest.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/xtest_input_poster.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::TestWindow;
using testing::TestWindowOptions;
using testing::XvfbServer;

// The requests of every client but `ignored` from its start on, by name: "grab", "ungrab",
// "focus" (GetInputFocus, also every round trip's), "pointer", "keymap" and "key" (an
// XTEST fake input).
class RequestRecorder {
 public:
  RequestRecorder(const std::string& display, const std::vector<xcb_connection_t*>& ignored)
      : control_(xcb_connect(display.c_str(), nullptr)), data_(xcb_connect(display.c_str(), nullptr)) {
    for (xcb_connection_t* c : ignored) ignored_.push_back(xcb_get_setup(c)->resource_id_base);
    ignored_.push_back(xcb_get_setup(control_)->resource_id_base);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(control_, &xcb_test_id);
    xtestOpcode_ = xtest && xtest->present ? xtest->major_opcode : 0;
    context_ = xcb_generate_id(control_);
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    xcb_record_range_t ranges[2];
    std::memset(ranges, 0, sizeof ranges);
    ranges[0].core_requests = {XCB_GRAB_SERVER, XCB_QUERY_KEYMAP};
    ranges[1].ext_requests.major = {xtestOpcode_, xtestOpcode_};
    ranges[1].ext_requests.minor = {0, 0xffff};
    xcb_generic_error_t* error =
        xcb_request_check(control_, xcb_record_create_context_checked(control_, context_, 0, 1, 2, &clients, ranges));
    ready_ = error == nullptr && xtestOpcode_ != 0;
    std::free(error);
    if (!ready_) return;
    const auto cookie = xcb_record_enable_context(data_, context_);
    xcb_flush(data_);
    reader_ = std::thread([this, cookie] { read(cookie); });
    // The context records from the answer that says so on.
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return started; });
  }
  ~RequestRecorder() {
    stop();
    xcb_disconnect(data_);
    xcb_disconnect(control_);
  }

  bool ready() const { return ready_; }

  // Everything recorded, once the server has sent it all.
  std::vector<std::string> stop() {
    if (reader_.joinable()) {
      xcb_record_disable_context(control_, context_);
      free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
      reader_.join();
      xcb_record_free_context(control_, context_);
      xcb_flush(control_);
    }
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void read(xcb_record_enable_context_cookie_t cookie) {
    enum Category { fromClient = 1, startOfData = 4, endOfData = 5 };
    for (;;) {
      xcb_record_enable_context_reply_t* reply = xcb_record_enable_context_reply(data_, cookie, nullptr);
      if (!reply) break;
      const int category = reply->category;
      if (category == fromClient && std::find(ignored_.begin(), ignored_.end(), reply->xid_base) == ignored_.end()) {
        note(xcb_record_enable_context_data(reply), xcb_record_enable_context_data_length(reply));
      }
      if (category == startOfData) {
        std::lock_guard lock(mutex_);
        started = true;
        started_.notify_all();
      }
      std::free(reply);
      if (category == endOfData) break;
    }
    std::lock_guard lock(mutex_);
    started = true;
    started_.notify_all();
  }
  void note(const std::uint8_t* data, int length) {
    std::lock_guard lock(mutex_);
    for (int at = 0; at + 4 <= length;) {
      const std::uint8_t opcode = data[at];
      std::uint16_t units = 0;
      std::memcpy(&units, data + at + 2, sizeof units);
      switch (opcode) {
        case XCB_GRAB_SERVER: requests_.push_back("grab"); break;
        case XCB_UNGRAB_SERVER: requests_.push_back("ungrab"); break;
        case XCB_GET_INPUT_FOCUS: requests_.push_back("focus"); break;
        case XCB_QUERY_POINTER: requests_.push_back("pointer"); break;
        case XCB_QUERY_KEYMAP: requests_.push_back("keymap"); break;
        default:
          requests_.push_back(opcode == xtestOpcode_ && data[at + 1] == XCB_TEST_FAKE_INPUT
                                  ? "key"
                                  : "request " + std::to_string(opcode) + "." + std::to_string(data[at + 1]));
      }
      at += std::max(4, units * 4);
    }
  }

  xcb_connection_t* control_;
  xcb_connection_t* data_;
  std::vector<std::uint32_t> ignored_;
  std::uint8_t xtestOpcode_ = 0;
  xcb_record_context_t context_ = 0;
  bool ready_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable started_;
  bool started = false;
  std::vector<std::string> requests_;
};

// The requests between the hold's start and end, and what each side of it holds.
struct Recorded {
  explicit Recorded(const std::vector<std::string>& requests) : all(requests) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i] == "grab") ++grabs;
      if (requests[i] == "ungrab") ++ungrabs;
    }
    const auto grab = std::find(requests.begin(), requests.end(), "grab");
    const auto ungrab = std::find(requests.begin(), requests.end(), "ungrab");
    if (grab == requests.end() || ungrab < grab) return;
    before.assign(requests.begin(), grab);
    held.assign(grab + 1, ungrab);
    if (ungrab != requests.end()) after.assign(ungrab + 1, requests.end());
  }
  static std::size_t count(const std::vector<std::string>& requests, const std::string& name) {
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), name));
  }
  std::string joined() const {
    std::string text;
    for (const auto& request : all) text += (text.empty() ? "" : " ") + request;
    return text;
  }
  std::vector<std::string> all, before, held, after;
  int grabs = 0, ungrabs = 0;
};

// A window of another client with the input focus.
struct FocusedWindow {
  explicit FocusedWindow(const std::string& display) : window(display, TestWindowOptions{}, false) {
    xcb_connection_t* c = window.connection();
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window.id(), XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  TestWindow window;
};

struct Delivery {
  const char* name;
  // What the poster puts into the window; whether it went out.
  bool (*deliver)(XTestInputPoster& poster, std::uint32_t window, const std::function<bool()>& focused);
  std::size_t keys;
};

const Delivery kDeliveries[] = {
    {"a text of several characters",
     [](XTestInputPoster& poster, std::uint32_t window, const std::function<bool()>& focused) {
       const auto typing = poster.typeText("ls -l", window, focused);
       return typing.why.empty() && typing.typed == 5;
     },
     10},
    {"the paste keystroke",
     [](XTestInputPoster& poster, std::uint32_t window, const std::function<bool()>& focused) {
       return poster.pasteKeystrokeInto(PasteKeystroke::controlV, window, focused) == XTestInputPoster::Paste::posted;
     },
     4},
};

TEST(ServerHold, AHoldCoversTheLastCheckAndTheKeysOnly) {
  for (const Delivery& delivery : kDeliveries) {
    SCOPED_TRACE(delivery.name);
    XvfbServer server;
    FocusedWindow target(server.display());
    xcb_connection_t* asking = xcb_connect(server.display().c_str(), nullptr);
    const std::function<bool()> focused = [&] {
      auto* reply = xcb_get_input_focus_reply(asking, xcb_get_input_focus(asking), nullptr);
      const bool on = reply && reply->focus == target.window.id();
      free(reply);
      return on;
    };
    PostedInputFifo fifo;
    auto poster = XTestInputPoster::open(server.display(), fifo);
    ASSERT_NE(poster, nullptr);
    // The poster's requests: the test's own clients are left out.
    RequestRecorder recorder(server.display(), {asking, target.window.connection()});
    ASSERT_TRUE(recorder.ready()) << "the X server records no requests";
    ASSERT_TRUE(delivery.deliver(*poster, target.window.id(), focused));
    const Recorded recorded(recorder.stop());
    SCOPED_TRACE(recorded.joined());

    EXPECT_EQ(recorded.grabs, 1) << "one hold";
    EXPECT_EQ(recorded.ungrabs, 1) << "which ends";
    EXPECT_EQ(Recorded::count(recorded.held, "key"), delivery.keys) << "every key goes out in the hold";
    EXPECT_EQ(Recorded::count(recorded.held, "keymap"), 0u) << "the keys held are read before the hold";
    EXPECT_GE(Recorded::count(recorded.held, "focus"), 1u) << "the last check is made in the hold";
    // After the first key the hold waits for nothing: every answer is asked for after it.
    const auto firstKey = std::find(recorded.held.begin(), recorded.held.end(), "key");
    EXPECT_TRUE(std::all_of(firstKey, recorded.held.end(), [](const std::string& r) { return r == "key"; }));
    EXPECT_GE(Recorded::count(recorded.after, "focus"), 1u) << "the keys are confirmed after the hold";
    xcb_disconnect(asking);
  }
}

}  // namespace
}  // namespace kestrova::x11
