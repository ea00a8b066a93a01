/*
 * Holds the current game and what remains of the last one, under one mutex. A launch fills the
 * slot through set; ended stores the log tail and empties the slot under one lock, so logs never
 * finds the game gone and its tail not yet stored.
 */
#include "service/game_slot.hpp"

#include "launch/diagnosis.hpp"
#include "launch/game.hpp"

namespace qv {

std::shared_ptr<Game> GameSlot::running() const {
  std::lock_guard lock(mu_);
  return game_;
}

bool GameSlot::runs(const std::string& id) const {
  std::lock_guard lock(mu_);
  return game_ && game_->ID == id;
}

void GameSlot::set(std::shared_ptr<Game> game) {
  std::lock_guard lock(mu_);
  game_ = std::move(game);
}

void GameSlot::clearDiagnosis() {
  std::lock_guard lock(mu_);
  lastDx_.reset();
}

void GameSlot::notStarted(std::shared_ptr<const Diagnosis> dx) {
  std::lock_guard lock(mu_);
  lastDx_ = std::move(dx);
}

void GameSlot::ended(std::vector<std::string> tail, std::shared_ptr<const Diagnosis> dx) {
  std::lock_guard lock(mu_);
  lastLog_ = std::move(tail);
  game_.reset();
  lastDx_ = std::move(dx);
}

std::vector<std::string> GameSlot::logs() const {
  std::shared_ptr<Game> game;
  {
    std::lock_guard lock(mu_);
    if (!game_) return lastLog_;
    // The copied pointer keeps the game alive if ended clears the slot before Logs returns.
    game = game_;
  }
  // Read outside our lock: the game has its own.
  return game->Logs();
}

std::shared_ptr<const Diagnosis> GameSlot::lastDiagnosis() const {
  std::lock_guard lock(mu_);
  return lastDx_;
}

}  // namespace qv
