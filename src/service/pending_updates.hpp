#pragma once
// The last successful update check per instance and kind, handed to the
// apply that follows it. The service owns the table.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "content/updates.hpp"

namespace qv {

class PendingUpdates {
 public:
  void put(const std::string& key, std::vector<content::ContentUpdate> list) {
    std::lock_guard lock(mu_);
    table_[key] = std::move(list);
  }
  std::vector<content::ContentUpdate> get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = table_.find(key);
    return it == table_.end() ? std::vector<content::ContentUpdate>{} : it->second;
  }
  void erase(const std::string& key) {
    std::lock_guard lock(mu_);
    table_.erase(key);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<content::ContentUpdate>> table_;
};

}  // namespace qv
