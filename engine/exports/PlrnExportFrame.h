// The frame around every export: no exception crosses the library boundary.
#pragma once

#include <exception>
#include <new>
#include <type_traits>

#include "PlrnLog.h"
#include "PlrnStatus.h"

namespace plrn {

// Runs `body`; any exception is logged with the export's name and turned
// into `failure`.
template <typename R, typename F>
R GuardedCall(const char* exportName, R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        WriteLogF("%s: out of memory", exportName);
    } catch (const std::exception& e) {
        WriteLogF("%s: exception: %s", exportName, e.what());
    } catch (...) {
        WriteLogF("%s: unknown exception", exportName);
    }
    return failure;
}

}  // namespace plrn

// Convenience for exports answering an int status.
#define PLRN_GUARD(failure, ...) ::plrn::GuardedCall<int>(__func__, (failure), [&]() -> int __VA_ARGS__)
