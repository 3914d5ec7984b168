#include "platform/x11/system_permission_checker.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/x11/connection.h"

namespace kestrova::x11 {

namespace {

constexpr std::chrono::milliseconds kDeadline{1000};

bool hasDisplay(const std::string& display) {
  if (!display.empty()) return true;
  const char* env = std::getenv("DISPLAY");
  return env && *env;
}

}  // namespace

bool probeAccessibility(const std::string& display) {
  if (!hasDisplay(display)) return false;
  auto c = Connection::open(display);
  if (!c) return false;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c->raw(), &xcb_test_id);
  return xtest && xtest->present && c->hasXInput2();
}

bool probeScreenRecording(const std::string& display) {
  if (!hasDisplay(display)) return false;
  auto c = Connection::open(display);
  if (!c) return false;
  auto image = c->wait<xcb_get_image_reply_t>(
      xcb_get_image(c->raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, c->root(), 0, 0, 1, 1, ~0u).sequence, kDeadline);
  return image.ok();
}

bool probeMicrophone(const std::string& server) {
  struct State {
    bool done = false;
    bool granted = false;
    pa_context* context = nullptr;
  } state;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "kestrova-permission-probe");
  if (!context) {
    pa_mainloop_free(loop);
    return false;
  }
  state.context = context;
  pa_context_set_state_callback(
      context,
      [](pa_context* ctx, void* user) {
        auto* s = static_cast<State*>(user);
        switch (pa_context_get_state(ctx)) {
          case PA_CONTEXT_READY:
            pa_operation_unref(pa_context_get_server_info(
                ctx,
                [](pa_context* ctx2, const pa_server_info* info, void* user2) {
                  auto* s2 = static_cast<State*>(user2);
                  if (!info || !info->default_source_name || !*info->default_source_name) {
                    s2->done = true;
                    return;
                  }
                  // The default source must also exist and be a microphone: the monitor
                  // of a sink is no input.
                  pa_operation_unref(pa_context_get_source_info_by_name(
                      ctx2, info->default_source_name,
                      [](pa_context*, const pa_source_info* source, int eol, void* user3) {
                        auto* s3 = static_cast<State*>(user3);
                        if (source && source->monitor_of_sink == PA_INVALID_INDEX) s3->granted = true;
                        if (eol != 0 || source) s3->done = true;
                      },
                      s2));
                },
                s));
            break;
          case PA_CONTEXT_FAILED:
          case PA_CONTEXT_TERMINATED: s->done = true; break;
          default: break;
        }
      },
      &state);
  if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!state.done && std::chrono::steady_clock::now() < until) {
    // Wake at least every 50 ms to honour the overall deadline.
    pa_mainloop_prepare(loop, 50'000);
    pa_mainloop_poll(loop);
    pa_mainloop_dispatch(loop);
  }
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return state.granted;
}

PermissionProbes systemPermissionProbes(const std::string& display) {
  return PermissionProbes{
      [display] { return probeAccessibility(display); },
      [] { return probeMicrophone(); },
      [display] { return probeScreenRecording(display); },
  };
}

}  // namespace kestrova::x11
