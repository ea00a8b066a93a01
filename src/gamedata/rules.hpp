#pragma once
// The allow/disallow rules that guard libraries and arguments, evaluated
// against one system's OS and architecture names.

#include <map>
#include <string>
#include <vector>

#include "gamedata/version.hpp"
#include "platform/host_facts.hpp"

namespace qv {

using FeatureMap = std::map<std::string, bool>;

// An empty list allows. Otherwise the last matching rule decides, and nothing
// is allowed when no rule matches. A rule matches when its os name and arch
// are empty or equal the system's ("version" is never looked at) and every
// feature it names has that value in `features` (absent features are false).
bool ruleAllows(const std::vector<Rule>& rules, const FeatureMap* features = nullptr,
                const platform::HostFacts& system = platform::host());

}  // namespace qv
