#pragma once
// The two shapes of server calls that the readings of this folder share, for use inside
// Connection::run(): an info query that lists objects (each turned into a value of ours
// on the connection's thread), and an operation that answers success or failure.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

#include <optional>
#include <vector>

#include "platform/pulse/connection.h"

namespace kestrova::pulse {

template <class Info, class State>
struct Collected {
  pa_threaded_mainloop* loop = nullptr;
  State (*convert)(const Info&) = nullptr;
  std::vector<State> items;
  bool done = false;
  bool failed = false;
};

template <class Info, class State>
void collect(pa_context*, const Info* info, int eol, void* user) {
  auto* collected = static_cast<Collected<Info, State>*>(user);
  if (eol == 0) {
    if (info) collected->items.push_back(collected->convert(*info));
    return;
  }
  collected->failed = eol < 0;
  collected->done = true;
  pa_threaded_mainloop_signal(collected->loop, 0);
}

// Every object `start` lists, converted; none when the server fails or does not answer in
// time. `start(context, callback, userdata)` begins the query.
template <class State, class Info, class Start>
std::optional<std::vector<State>> query(Connection::Call& call, State (*convert)(const Info&), Start start) {
  Collected<Info, State> collected;
  collected.loop = call.mainloop();
  collected.convert = convert;
  pa_operation* operation = start(call.context(), &collect<Info, State>, &collected);
  if (!call.wait(operation, [&] { return collected.done; }) || collected.failed) return std::nullopt;
  return std::move(collected.items);
}

// Whether the operation that `start(context, callback, userdata)` begins succeeded in time.
template <class Start>
bool succeeds(Connection::Call& call, Start start) {
  struct Answer {
    pa_threaded_mainloop* loop = nullptr;
    bool success = false;
    bool done = false;
  } answer;
  answer.loop = call.mainloop();
  pa_operation* operation = start(
      call.context(),
      [](pa_context*, int success, void* user) {
        auto* answer = static_cast<Answer*>(user);
        answer->success = success != 0;
        answer->done = true;
        pa_threaded_mainloop_signal(answer->loop, 0);
      },
      &answer);
  return call.wait(operation, [&] { return answer.done; }) && answer.success;
}

}  // namespace kestrova::pulse
