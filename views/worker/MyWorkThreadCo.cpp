// One pass of a coincidence run. The coincidence exports are not yet in the
// program's table, so a pass visits no record: run() still ends the run
// with CoTaskFinished and SendT1Finished.
#include "MyWorkThread.h"

void MyWorkThread::runCoPass() {}
