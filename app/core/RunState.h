// Where the main window is in the life of a measurement. Buttons and panels
// follow this one value; only "Idle" lets the link check run.
#pragma once

enum class RunState {
    Idle,      // nothing runs
    Starting,  // a start was pressed; the worker is being set up
    Running,   // the worker runs a measurement
    Stopping,  // stop requested; waiting for the worker's end
};
