#pragma once
// The ordered table of known crash causes. Each row is a regular expression
// over the evidence text and a builder that turns its groups into a
// Diagnosis; the first row that matches anywhere wins, so more specific
// causes come before the general ones they would otherwise be mistaken for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launch/diagnosis.hpp"

namespace qv {

struct Recognised {
  Diagnosis diagnosis;     // Evidence and Report still empty
  std::string_view match;  // the whole match, inside the searched text
  int row = 0;             // 1-based row of the table that matched
};

// Runs the table over the text. The expressions are compiled once.
std::optional<Recognised> recogniseCrash(std::string_view evidence);

// The diagnosis for a known abnormal exit status (compared on its low 32
// bits), if the status is one of them.
std::optional<Diagnosis> exitStatusDiagnosis(int64_t exitCode);

}  // namespace qv
