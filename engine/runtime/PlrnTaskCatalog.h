// The registry of task makers by task type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/PlrnTask.h"

namespace plrn {

class CPlrnTaskCatalog {
public:
    using TaskMaker = std::function<std::shared_ptr<CPlrnTask>(const TaskConfig&)>;
    virtual ~CPlrnTaskCatalog() = default;
    // Adds or replaces the maker of a task type.
    virtual void Add(std::int32_t type, TaskMaker maker) = 0;
};

// Registers the measurement tasks built into the library. Called once per
// process, before the first task manager is made. One line per task type.
void RegisterStandardTaskMakers(CPlrnTaskCatalog& registry);

}  // namespace plrn
