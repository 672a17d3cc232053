/* A minimal client of the device library: it finds the first instrument,
   records its T2 stream into a raw data file for about one second, stops the
   run and shuts the library down.

       t2_recording [folder [seconds]]

   folder: where the data go (default: the current folder), as
   <folder>/example_s0.dat; seconds: how long to search for an instrument
   (default 60; at least one whole search, about 19 s with nothing
   attached). The library's log goes to log.txt in the current folder.
   Exit status 0 when the run was recorded: it ended by the stop
   (GetRunEndReason), not by a failure. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, clock_gettime */

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "plrnkvtm.h"

#define TASK_T2 2       /* task type of a T2 recording */
#define FILE_MODE_RAW 1 /* raw data file, ".dat" */
#define CUT_BY_SIZE 1   /* a new file after each 512 MiB */

static void pause_ms(long ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}

/* Seconds on a clock that only goes forward. */
static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Discovery: InitDev looks on USB and on Ethernet and answers 0 once an
   instrument is registered and ready. With nothing attached one call takes a
   while (about 19 s of Ethernet probes), so the search is bounded by time:
   a new call starts only while one as long as the last still ends in time.
   The first call always runs whole, so a search of fewer seconds than one
   call lasts as long as that call (and says so). Says where it looks, and
   what to check when it gives up. */
static int find_instrument(double seconds) {
    const char* usb = getenv("PLRN_USB_EMULATOR");
    const char* eth = getenv("PLRN_ETH_DEVICE");
    const double start = now_s();
    double took = 0;
    double note = 10; /* the next "not yet" line, in seconds from the start */
    int status;

    printf("searching for an instrument for up to %.0f s: on USB (%s%s) and on Ethernet at %s%s\n", seconds,
           usb ? "the emulator at " : "libusb", usb ? usb : "", eth ? eth : "the library's built-in address",
           eth ? " (PLRN_ETH_DEVICE)" : ", port 2368 (PLRN_ETH_DEVICE=ipv4:port sets another)");
    fflush(stdout);
    for (;;) {
        const double began = now_s();
        status = InitDev();
        if (status == PLRN_OK) return 0;
        took = now_s() - began;
        /* A call runs whole: a time shorter than one call is not honoured. */
        if (took > seconds && now_s() - start <= took + 0.01) {
            printf("  one search took %.0f s, longer than the %.0f s asked: a search is not cut short\n",
                   took, seconds);
            fflush(stdout);
        }
        /* Another call as long as this one, after the pause, ends too late. */
        if (now_s() - start + 0.5 + took > seconds) break;
        if (now_s() - start >= note) {
            printf("  nothing found yet (%.0f s)\n", now_s() - start);
            fflush(stdout);
            note = now_s() - start + 10;
        }
        pause_ms(500);
    }
    fprintf(stderr, "no instrument found in %.0f s (InitDev: %d). Check:\n", now_s() - start, status);
    if (status == PLRN_E_NOT_READY)
        fprintf(stderr,
                "  - an instrument answered but did not report ready: give it time after it is\n"
                "    switched on, or switch it off and on\n");
    fprintf(stderr,
            "  - USB: the instrument is on and plugged in (lsusb lists 04b4:00f1), and the udev rule\n"
            "    is installed (README, \"USB access\")\n"
            "  - Ethernet: PLRN_ETH_DEVICE names the instrument's ipv4:port, its link is up, and this\n"
            "    computer may use UDP port 2368 (PLRN_ETH_BIND sets another)\n"
            "  - log.txt in the current folder: what the library saw\n");
    return status;
}

/* Polls until no task but the library's idle task runs; 0 when it does. */
static int wait_idle(int seconds) {
    int i;
    for (i = 0; i < seconds * 10 && IsTaskCompleted() != 0; ++i) pause_ms(100);
    return IsTaskCompleted();
}

static int give_up(const char* what, int status) {
    fprintf(stderr, "%s failed: status %d\n", what, status);
    UnInitDll();
    return 1;
}

int main(int argc, char** argv) {
    const char* folder = argc > 1 ? argv[1] : ".";
    const double search = argc > 2 ? atof(argv[2]) : 60.0;
    unsigned int type = 0;
    uint64_t ms = 0;
    uint64_t detail = 0;
    char* name;
    int status;
    int reason = PLRN_RUN_END_NONE;
    int i;

    /* A file-size limit (ulimit -f) then reaches the library as a failed
       write, which ends the run, instead of ending this program. */
    signal(SIGXFSZ, SIG_IGN);

    status = InitDll();
    if (status != 0) return give_up("InitDll", status);

    if ((status = find_instrument(search)) != 0) {
        UnInitDll();
        return 1;
    }
    if ((status = GetDevType(0, &type)) != 0) return give_up("GetDevType", status);
    printf("instrument 0: type 0x%x\n", type);
    if ((status = wait_idle(60)) != 0) return give_up("waiting for the library", status);

    /* Settings of the T2 task of device 0: collect for at most 60 s (the run
       is stopped earlier below), raw data into a named file, channel 0 of
       board 0, end by time. */
    if ((status = SetStatisticsTime(TASK_T2, 60.0f)) != 0) return give_up("SetStatisticsTime", status);
    if ((status = SetFileMode(TASK_T2, FILE_MODE_RAW, 0)) != 0) return give_up("SetFileMode", status);
    if ((status = SetFileName(0, TASK_T2, 1, "example")) != 0) return give_up("SetFileName", status);
    if ((status = SetFilePath(0, TASK_T2, folder)) != 0) return give_up("SetFilePath", status);
    if ((status = SetMaxFileSize(TASK_T2, CUT_BY_SIZE, 512, 100)) != 0)
        return give_up("SetMaxFileSize", status);
    if ((status = EnableTTTR(0, 0, 0x1)) != 0) return give_up("EnableTTTR", status);
    if ((status = SetTTTREndMode(0, 0)) != 0) return give_up("SetTTTREndMode", status);

    if ((status = StartTask(TASK_T2)) != 0) return give_up("StartTask", status);
    /* Poll the run's progress until one second of data is collected (or the
       run ends by itself). */
    for (i = 0; i < 600 && IsTaskCompleted() != 0; ++i) {
        if (GetCollectTimes(0, &ms) == 0 && ms >= 1000) break;
        pause_ms(100);
    }
    name = GetFileName(0);
    printf("recording into \"%s\", %llu ms collected\n", name ? name : "", (unsigned long long)ms);
    FreeFileNameStr(name);

    StopTask();
    if ((status = wait_idle(60)) != 0) return give_up("stopping the run", status);
    /* Why the run ended: the stop, or a failure (a data file that could not
       be written, a full disk, a lost instrument, ...). */
    if ((status = GetRunEndReason(&reason, &detail)) != 0) return give_up("GetRunEndReason", status);
    if (reason != PLRN_RUN_END_USER_STOP && reason != PLRN_RUN_END_CONDITION) {
        fprintf(stderr, "the run ended by a failure: reason %d (%llu), see log.txt\n", reason,
                (unsigned long long)detail);
        UnInitDll();
        return 1;
    }
    UnInitDll();
    printf("done\n");
    return 0;
}
