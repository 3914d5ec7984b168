#pragma once
// The catalog of offered models and the state each is in right now. A probe chosen by
// the descriptor's backend category answers a model's state under a time limit; the
// last answer per id is kept.
//
// The registry owns its descriptors, probes and cached answers. Every operation may be
// called from any thread; they run one at a time, except that no lock is held while a
// probe runs, so other operations (another probe, setProbe, replaceCatalog) may go on
// meanwhile. probe() and probeAll() block the calling thread for up to the time limit
// per model: call them off the main thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/models/model_descriptor.h"
#include "kit/support/clock.h"

namespace kestrova {

class ModelRegistry {
 public:
  // Answers one descriptor's state. Runs on a thread of its own, so it must be callable
  // from any thread; it should end soon once `stop` is requested (the registry waits for
  // it to end even after giving up on its answer). Must not throw.
  using Probe = std::function<ModelInfo(const ModelDescriptor&, std::stop_token)>;

  // An empty registry whose probes get `timeout` each, measured on `clock` (the system
  // clock when null).
  explicit ModelRegistry(Duration timeout, std::shared_ptr<Clock> clock = nullptr);
  virtual ~ModelRegistry() = default;
  ModelRegistry(const ModelRegistry&) = delete;
  ModelRegistry& operator=(const ModelRegistry&) = delete;

  // Stores the descriptor under its id; a new id goes to the end of the order, an id
  // registered again keeps its place.
  virtual void register_(const ModelDescriptor& descriptor);
  virtual void register_(const std::vector<ModelDescriptor>& descriptors);
  // Forgets every descriptor, then registers these in order. Probes and cached answers
  // stay (also those of ids no longer registered).
  virtual void replaceCatalog(const std::vector<ModelDescriptor>& descriptors);
  // Installs or replaces the probe of a category.
  virtual void setProbe(Probe probe, BackendCategory for_);

  // The registered descriptors in registration order.
  virtual std::vector<ModelDescriptor> all() const;
  // Those of one modality, in the same order.
  virtual std::vector<ModelDescriptor> descriptors(ModelModality for_) const;
  // The last answer stored for the id; none when it was never probed.
  virtual std::optional<ModelInfo> cached(const std::string& id) const;

  // Probes one registered model and stores the answer: unknown when its category has
  // no probe, failed("probe timeout") when the probe outlives the time limit (or `stop`
  // is requested first). None, with nothing changed, for an unregistered id.
  virtual std::optional<ModelInfo> probe(const std::string& id, std::stop_token stop = {});
  // Probes every id registered when the call starts, one after another in that order;
  // the answers of ids still registered when their turn comes.
  virtual std::vector<ModelInfo> probeAll(std::stop_token stop = {});

  Duration timeout() const { return timeout_; }

  // Runs `operation(token)` on a thread of its own and answers its value when it ends
  // before `limit` has passed on `clock`, else `fallback` (also when `stop` is requested
  // first or the operation throws). When the limit wins the operation is asked to stop
  // and still waited for: one that ignores the request delays the answer until it ends,
  // and the answer stays `fallback`.
  template <class T, class Operation>
    requires std::is_invocable_r_v<T, Operation&, std::stop_token>
  static T withTimeout(Duration limit, T fallback, Operation operation, Clock& clock, std::stop_token stop = {}) {
    std::optional<T> value;
    const bool first = runWithin(limit, [&](std::stop_token token) { value.emplace(operation(token)); }, clock, stop);
    return first && value ? std::move(*value) : std::move(fallback);
  }

 private:
  // Runs `body` on its own thread; true when it ended (returned or threw) before the
  // limit passed or `stop` was requested. Always waits for the body to end.
  static bool runWithin(Duration limit, const std::function<void(std::stop_token)>& body, Clock& clock,
                        std::stop_token stop);

  const Duration timeout_;
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, ModelDescriptor> descriptors_;
  std::vector<std::string> order_;
  std::map<BackendCategory, Probe> probes_;
  std::map<std::string, ModelInfo> cache_;
};

}  // namespace kestrova
