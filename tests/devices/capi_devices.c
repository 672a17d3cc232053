/* A client that sees nothing but the library and its public header: it
   initialises, discovers the instrument the environment points at, reads its
   identity, sets and reads back every input-stage parameter, and shuts down.
   Exit status 0 on success; otherwise the number of the failed step. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plrnkvtm.h"

static int g_step = 0;

#define CHECK(cond)                                                 \
    do {                                                            \
        ++g_step;                                                   \
        if (!(cond)) {                                              \
            fprintf(stderr, "step %d failed: %s\n", g_step, #cond); \
            UnInitDll();                                            \
            return g_step;                                          \
        }                                                           \
    } while (0)

static void Pause500ms(void) {
    struct timespec ts = {0, 500 * 1000 * 1000};
    nanosleep(&ts, NULL);
}

int main(void) {
    int status = -1;
    int attempt;
    unsigned int type = 0;
    int mode = 0, start = 0, stop = 0, value = 0;
    float ns = 0.0f;
    char* text;
    int rq;

    CHECK(InitDll() == 0);
    for (attempt = 0; attempt < 240 && status != 0; ++attempt) {
        status = InitDev();
        if (status != 0) Pause500ms();
    }
    CHECK(status == 0);
    CHECK(GetDevType(0, &type) == 0);
    CHECK(GetConnectionMode(0, &mode) == 0 && (mode == 1 || mode == 2));
    text = GetSerialNumber(0);
    CHECK(text != NULL && strlen(text) > 0 && strcmp(text, "0") != 0);
    printf("type %u mode %d serial %s", type, mode, text);
    FreeSerialNumberStr(text);
    text = GetPartNumber(0);
    CHECK(text != NULL);
    printf(" part %s\n", text);
    FreePartNumString(text);
    CHECK(DevConnected(0));

    rq = type == 0x5010 || type == 0x5040 || type == 0x5080;
    CHECK(SetStartThreshold(0, 0, -1000) == 0);
    CHECK(SetStopThreshold(0, 0, 1, 1000) == 0);
    CHECK(GetStartStopThreshold(0, 0, 1, &start, &stop) == 0 && start == -1000 && stop == 1000);
    CHECK(SetStartDelay(0, 0, 2.5f) == 0);
    CHECK(SetStopDelay(0, 0, 1, -6.5f) == 0);
    CHECK(GetStopDelay(0, 0, 1, &ns) == 0 && ns == -6.5f);
    CHECK(SetStartImpedence(0, 1) == 0);
    CHECK(GetStartImpedence(0, 0, &value) == 0 && value == 1);
    CHECK(SetStopImpedence(0, 0, 1, 1) == 0);
    CHECK(GetStopImpedence(0, 0, 1, &value) == 0 && value == 1);
    CHECK(SetStartEdge(0, 1) == 0);
    CHECK(GetStartEdge(0, 0, &value) == 0 && value == 1);
    CHECK(SetStopEdge(0, 0, 1, 1) == 0);
    CHECK(GetStopEdge(0, 0, 1, &value) == 0 && value == 1);
    CHECK(SetStartFreqDiv(0, 4) == 0);
    /* Only the RQ50X0 models have a start frequency division. */
    CHECK(GetStartFreqDiv(0, 0, &value) == 0 && value == (rq ? 4 : 0));
    CHECK(SetStartImpedence(0, 0) == 0);
    CHECK(GetStartImpedence(0, 0, &value) == 0 && value == 0);

    CHECK(UnInitDll() == 0);
    return 0;
}
