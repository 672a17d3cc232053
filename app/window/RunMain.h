// The body of the program's main() after the single-instance check: shows
// the main window, runs the event loop and shuts the device library down.
#pragma once

class MainPageWnd;
class QApplication;

// Always answers 0. SIGTERM and SIGINT close the window (and end the loop
// with 0) while it runs; the close waits on nothing. After the loop,
// endProgram (with the shut-down when the loop ended with 0).
int runMainWindow(QApplication& application);

// The end of the program once its window is closed: the run stopped and its
// worker ended (bounded), the window's threads asked to end and given a
// moment; then, with shutDownLibrary, UnInitDll exactly once on a thread of
// its own (it reaches every wait still under way: a connection attempt, a
// silent instrument); then every thread joined, each with a bound. False
// when a thread did not end within its bound (it is left to end on its own).
bool endProgram(MainPageWnd& window, bool shutDownLibrary);
