#pragma once
// The observers of an observable model's published properties: each observer watches one
// property and is told after every change of it, until its observation is dropped.
//
// Owned by the model; used on one thread (the model's). An observer may drop other
// observations (a view rebuilt) while it runs: each one is looked up again just before
// it is called.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kestrova {

template <class Property>
class PropertyObservers {
 public:
  // Ends the observation when destroyed; owned by the one who observes.
  using Observation = std::shared_ptr<void>;

  [[nodiscard]] Observation observe(Property property, std::function<void()> changed) {
    const std::uint64_t id = next_++;
    observers_->emplace(id, Observer{property, std::move(changed)});
    std::weak_ptr<Map> weak = observers_;
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
      if (auto observers = weak.lock()) observers->erase(id);
    });
  }

  void notify(Property property) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, observer] : *observers_) {
      if (observer.property == property) ids.push_back(id);
    }
    const auto observers = observers_;
    for (const std::uint64_t id : ids) {
      const auto found = observers->find(id);
      if (found == observers->end()) continue;
      const auto changed = found->second.changed;
      changed();
    }
  }

 private:
  struct Observer {
    Property property;
    std::function<void()> changed;
  };
  using Map = std::map<std::uint64_t, Observer>;
  // Shared with the observation tokens, which erase their entry when dropped.
  std::shared_ptr<Map> observers_ = std::make_shared<Map>();
  std::uint64_t next_ = 0;
};

}  // namespace kestrova
