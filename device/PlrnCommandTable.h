// Which instrument models have which registers and commands.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "PlrnModels.h"
#include "PlrnRegisters.h"

namespace plrn {

// The fixed table: identifier -> type codes of the models that have it.
// Built on first use, read-only afterwards.
using CommandModelMap = std::map<std::uint32_t, std::vector<std::int32_t>>;
const CommandModelMap& CommandModelTable();

// Whether the model with this type code has the identifier. Identifiers
// that the table does not list answer false for every model.
bool IsRegisterSupported(std::uint32_t id, std::int32_t typeCode);

}  // namespace plrn
