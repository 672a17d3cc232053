/* Library lifecycle through the C interface alone, in a temporary folder
   of its own that it removes again. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plrnkvtm.h"

static int fail(const char* what) {
    fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

/* Accepts a line only if its first 13 characters match the shape: each '9' needs a digit and every
   other character must match exactly, so "12:03:45.678:started" passes. Shorter lines are refused
   before any indexing. */
static int is_log_line(const char* line) {
    /* HH:MM:SS.mmm:message */
    static const char shape[] = "99:99:99.999:";
    size_t i;
    if (strlen(line) < sizeof shape - 1) return 0;
    for (i = 0; i < sizeof shape - 1; ++i) {
        if (shape[i] == '9' ? (line[i] < '0' || line[i] > '9') : line[i] != shape[i]) return 0;
    }
    return 1;
}

/* nftw callback. FTW_DEPTH visits a folder's contents before the folder itself, so remove()
   deletes the files first and then the emptied folder. A nonzero return stops the walk. */
static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

/* The checks, in the working folder. */
static int check_lifecycle(void) {
    char line[1024];
    FILE* log;
    int lines = 0;
    if (strcmp(GetDllVersion(), "V3.0.2.1") != 0) return fail("version text");
    /* The version text must come back as the same pointer on each call, not a fresh copy. */
    if (GetDllVersion() != GetDllVersion()) return fail("version pointer");
    if (InitDll() != 0) return fail("first InitDll");
    if (InitDll() != 0) return fail("second InitDll");
    if (UnInitDll() != 0) return fail("UnInitDll");
    if (UnInitDll() != 0) return fail("second UnInitDll");
    /* Init and uninit each succeed twice, but after an uninit the library refuses to start again. */
    if (InitDll() != PLRN_E_INIT) return fail("InitDll after UnInitDll must answer 4115");
    if (FreeFPGAString(NULL) != 0 || FreeFileNameStr(NULL) != 0 || ReleaseMemoryData(NULL) != 0)
        return fail("release of null");

    /* The path is relative, so this is the log the library wrote into the temporary folder. */
    log = fopen("log.txt", "r");
    if (log == NULL) return fail("log.txt missing");
    while (fgets(line, sizeof line, log) != NULL) {
        if (!is_log_line(line)) {
            fclose(log);
            fprintf(stderr, "bad line: %s", line);
            return fail("log line format");
        }
        ++lines;
    }
    fclose(log);
    if (lines == 0) return fail("no log lines");
    printf("capi lifecycle: %d log lines checked\n", lines);
    return 0;
}

int main(void) {
    char dir[] = "/tmp/plrn_capi_XXXXXX";
    int result;
    if (mkdtemp(dir) == NULL) return fail("temporary folder");
    result = chdir(dir) == 0 ? check_lifecycle() : fail("temporary folder");
    /* Leaves the folder before removing it. A cleanup failure turns a pass into a failure but
       keeps any earlier failure's code. */
    if (chdir("/") != 0 || nftw(dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS) != 0) {
        fprintf(stderr, "%s not removed\n", dir);
        if (result == 0) result = fail("temporary folder left behind");
    }
    return result;
}
