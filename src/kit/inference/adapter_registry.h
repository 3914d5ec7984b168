#pragma once
// Maps adapter ids to adapter makers and answers capability queries. Thread-safe; the
// lock is never held while a maker runs, so a maker may use the registry itself.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/inference/model_adapter.h"

namespace kestrova {

class AdapterRegistry {
 public:
  // Makes a new adapter; may be called from any thread.
  using Maker = std::function<std::shared_ptr<const ModelAdapter>()>;

  // Stores the maker under the id, replacing an earlier one; an id keeps the position
  // of its first registration.
  void register_(Maker maker, const std::string& for_);
  // A new adapter from the id's maker; nullptr (and no maker called) for an unknown id.
  std::shared_ptr<const ModelAdapter> adapter(const std::string& for_) const;
  // The first adapter, in registration order, whose capabilities meet the requirement.
  std::shared_ptr<const ModelAdapter> firstAdapter(CapabilitySet satisfying) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Maker> makers_;
  std::vector<std::string> order_;
};

}  // namespace kestrova
