/*
 * Picks the running applications that can still be added to a denylist and supplies the texts that
 * name them. Candidates are filtered, reduced to one per identity, then sorted by name.
 */
#include "kit/settings/desktop_applications.h"

#include <algorithm>
#include <set>

#include "kit/support/text.h"

namespace kestrova {

std::vector<AddableApplication> addableApplications(const std::vector<RunningApplication>& running,
                                                    const std::vector<std::string>& denylist) {
  const std::set<std::string> listed(denylist.begin(), denylist.end());
  std::set<std::string> seen;
  std::vector<AddableApplication> addable;
  for (const RunningApplication& application : running) {
    if (!application.regular || !application.identity || listed.count(*application.identity) > 0) continue;
    // Comes after the filter, so a skipped entry does not use up its identity; of several eligible
    // entries with one identity, the first gives the name.
    if (!seen.insert(*application.identity).second) continue;
    addable.push_back({application.name.value_or(*application.identity), *application.identity});
  }
  // Stable, so names that compare equal keep their running order.
  std::stable_sort(addable.begin(), addable.end(), [](const AddableApplication& a, const AddableApplication& b) {
    return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
  });
  return addable;
}

std::string menuTitle(const AddableApplication& application) {
  return application.name + "  \u00b7  " + application.bundleID;
}

std::string applicationDisplayName(const DesktopApplications& applications, const std::string& identity) {
  // The lookup is optional: without it, or when it finds no name, the identity itself is shown.
  if (applications.installedName) {
    if (auto name = applications.installedName(identity)) return *name;
  }
  return identity;
}

}  // namespace kestrova
