#pragma once
// Merging a version document with its ancestors ("inheritsFrom") into the one
// effective document a launch uses.

#include <functional>
#include <string>

#include "core/error.hpp"
#include "gamedata/version.hpp"

namespace qv {

// How many parents are merged at most; a longer chain (or a cycle) is cut
// there without an error, and the result still names its next parent.
constexpr int kMaxParents = 8;

// Walks a version and its ancestors ("inheritsFrom"), the version itself
// first, with at most kMaxParents parents. `visit` gets each id with its
// loaded document, or the error that loading it gave (the walk ends after
// that one); it returns false to stop early.
void walkChain(const std::string& gameDir, const std::string& id,
               const std::function<bool(const std::string& id, const Result<Version>& doc)>& visit);

// The child laid over its parent. Libraries: the child's first, then the
// parent's whose libKey the child does not have. Arguments are appended to the
// parent's. Assets, downloads, logging and release time stay the parent's.
Version merge(const Version& child, const Version& parent);

// The document merged with all its ancestors; Jar names the top-most
// ancestor's client jar unless a document set it.
Result<Version> Resolve(const std::string& gameDir, const std::string& id);

}  // namespace qv
