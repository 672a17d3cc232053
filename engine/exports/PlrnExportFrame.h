// The frame around every export: no exception crosses the library boundary,
// and the library is not torn down while an export is inside.
#pragma once

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "PlrnExportGate.h"
#include "PlrnLog.h"
#include "plrnkvtm.h"

namespace plrn {

// Runs `body`; any exception is logged with the export's name and turned
// into `failure`.
template <typename R, typename F>
R CatchAll(const char* exportName, R failure, F&& body) noexcept {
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

// CatchAll inside the export gate: the teardown of UnInitDll waits for the
// body to end; a call that comes during the teardown waits for its end and
// then finds no library objects.
template <typename R, typename F>
R GuardedCall(const char* exportName, R failure, F&& body) noexcept {
    const ExportEntry entry;
    return CatchAll<R>(exportName, failure, std::forward<F>(body));
}

}  // namespace plrn

// Convenience for exports answering an int status.
#define PLRN_GUARD(failure, ...) ::plrn::GuardedCall<int>(__func__, (failure), [&]() -> int __VA_ARGS__)
