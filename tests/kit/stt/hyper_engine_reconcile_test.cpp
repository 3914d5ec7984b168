/*
 * Checks, row by row, how a wanted list of backends and the current one become a plan: the wanted
 * order, what to add and what to drop.
 */
#include "kit/stt/hyper_engine_reconcile.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(HyperEngineReconcile, PlansAddsDropsAndOrder) {
  using B = SpeechToTextConfiguration::Backend;
  using List = std::vector<B>;
  const B a = B::appleSpeechAnalyzer;
  const B b = B::localAPI;
  const B c = B::remoteAPI;
  const struct {
    List desired;
    List current;
    List add;
    List drop;
    bool changes;
  } cases[] = {
      {{}, {}, {}, {}, false},
      {{a, b}, {}, {a, b}, {}, true},
      {{}, {a}, {}, {a}, true},
      {{a, b}, {a, b}, {}, {}, false},
      {{a, b}, {b, a}, {}, {}, false},  // a new order alone changes no membership
      {{a, c}, {a, b}, {c}, {b}, true},
      {{c, a}, {b}, {c, a}, {b}, true},
      {{a, a}, {}, {a, a}, {}, true},  // repeats stay
      {{a}, {b, b}, {a}, {b, b}, true},
  };
  for (const auto& t : cases) {
    const auto plan = HyperEngineReconcile::plan(t.desired, t.current);
    // The plan carries the desired list as given, even when nothing is added or dropped. From {a,
    // b} to {a, c}, a is in both, so c is added and b dropped.
    EXPECT_EQ(plan, (HyperEngineReconcile::Plan{t.desired, t.add, t.drop}));
    EXPECT_EQ(plan.hasMembershipChange(), t.changes);
  }
}

}  // namespace
}  // namespace kestrova
