#pragma once
// The seam through which a model's endpoint is asked whether it answers at all. The
// model registry's reachability probe calls it; the HTTP layer implements it.
#include <stop_token>
#include <string>

namespace kestrova {

// Whether a URL answers. Never fails: every failure answers false. Called on the
// registry's probe threads, so an implementation must be callable from any thread;
// a stop request ends the check early with false.
class HTTPReachability {
 public:
  virtual ~HTTPReachability() = default;
  virtual bool reachable(const std::string& url, std::stop_token stop) = 0;
};

}  // namespace kestrova
