#pragma once
// A small per-user key-value store in the data folder ("state.json"), where
// the program keeps what its original design kept in the registry: the device
// identifier, the install path record and similar single values.
#include <optional>
#include <string>

namespace qv {

std::optional<std::string> ReadStateValue(const std::string& key);
bool WriteStateValue(const std::string& key, const std::string& value);
bool DeleteStateValue(const std::string& key);

}  // namespace qv
