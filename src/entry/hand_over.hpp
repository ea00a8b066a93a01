#pragma once
// What a running launcher does with the command line of a later start on the
// same data folder, and how that command line travels between the two.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "entry/command_line.hpp"

namespace qv {
class App;
}

namespace qv::entry {

// The name both starts derive from the data folder: the channel's name and
// the last part of the desktop application id. Letters and digits only.
std::string instanceName(const std::string& dataDir);

// A command line as one message, and back; a message that is not an array of
// texts fails.
std::string encodeArgs(const std::vector<std::string>& args);
Result<std::vector<std::string>> decodeArgs(std::string_view message);

// The answer to a handed-over command line, and back: "" for done, else the
// error the player should read.
std::string encodeAnswer(const Status& status);
Status decodeAnswer(std::string_view answer);

// Carries out the launch a command line asks for, as the play button does:
// the instance with the selected account, joining the server when one is named.
Status carryOut(App& app, const CommandLine& line);

}  // namespace qv::entry
