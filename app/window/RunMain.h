// The body of the program's main() after the single-instance check: shows
// the main window, runs the event loop and shuts the device library down.
#pragma once

class QApplication;

// Always answers 0. UnInitDll is called exactly once, after every thread of
// the window has stopped, when the event loop ended with 0. SIGTERM and
// SIGINT close the window (and end the loop with 0) while it runs.
int runMainWindow(QApplication& application);
