#pragma once
// The one game the service runs at a time, and what it remembers of the last
// one: its log tail and its crash diagnosis.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class Game;
struct Diagnosis;

class GameSlot {
 public:
  // The running game, or null.
  std::shared_ptr<Game> running() const;
  bool runs(const std::string& id) const;
  void set(std::shared_ptr<Game> game);
  // Forgets the last diagnosis (a new launch, a repair).
  void clearDiagnosis();
  // A launch that never got its game started, explained (a wrapper that does not run).
  void notStarted(std::shared_ptr<const Diagnosis> dx);
  // The running game has ended: keeps its log tail and its diagnosis (null
  // after a clean exit) and frees the slot.
  void ended(std::vector<std::string> tail, std::shared_ptr<const Diagnosis> dx);
  // The running game's log tail, else the last game's.
  std::vector<std::string> logs() const;
  std::shared_ptr<const Diagnosis> lastDiagnosis() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Game> game_;
  std::shared_ptr<const Diagnosis> lastDx_;
  std::vector<std::string> lastLog_;
};

}  // namespace qv
