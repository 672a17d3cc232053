// The registry of task makers by task type. Which task types the library
// runs is decided at the top of the engine (engine/PlrnTaskCatalog.cpp).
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

}  // namespace plrn
