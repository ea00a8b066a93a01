#pragma once
// Names the page hands in for one entry of a folder (a save, a content file,
// a screenshot, an account's skin). A name that passes joins to its folder
// as one entry directly inside it, whatever the text holds.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv {

// Not empty, not "." or "..", no "/" or "\", no NUL, and nothing the system
// reads as a root or drive.
bool isSingleName(std::string_view name);

// A name checked by isSingleName; Rule::refusal is the message a name that
// fails gets. Only check() makes a non-empty one.
template <typename Rule>
class SingleName {
 public:
  SingleName() = default;
  static Result<SingleName> check(std::string_view name) {
    if (!isSingleName(name)) return fail(std::string(Rule::kRefusal));
    SingleName out;
    out.name_ = std::string(name);
    return out;
  }
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

struct FileNameRule {
  static constexpr const char* kRefusal = "非法文件名";
};
struct SaveNameRule {
  static constexpr const char* kRefusal = "非法存档名";
};

// Content files, screenshots and the account ids skins are stored under.
using FileName = SingleName<FileNameRule>;
// Folders under saves.
using SaveName = SingleName<SaveNameRule>;

}  // namespace qv
