// Creation and teardown of the library's process-wide objects.
#pragma once

namespace plrn {

// Runs every step of InitDll; 0 or 4115.
int LibraryInit();
// Destroys the process-wide objects for good; always 0.
int LibraryShutdown();

}  // namespace plrn
