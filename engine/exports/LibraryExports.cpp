// Library set-up, texts and memory-data release.
#include "PlrnLifecycle.h"
#include "PlrnRecords.h"
#include "PlrnText.h"
#include "exports/PlrnExportFrame.h"
#include "plrnkvtm.h"
#include "runtime/PlrnMemoryData.h"

namespace {
constexpr char kDllVersion[] = "V3.0.2.1";

int ReleaseText(char* text) {
    plrn::FreeLibraryText(text);
    return 0;
}
}  // namespace

int InitDll(void) {
    return PLRN_GUARD(PLRN_E_INIT, { return plrn::LibraryInit(); });
}

int UnInitDll(void) {
    // Outside the export gate: the shutdown closes it and waits for the
    // exports inside.
    return plrn::CatchAll<int>(__func__, PLRN_OK, [] { return plrn::LibraryShutdown(); });
}

const char* GetDllVersion(void) { return kDllVersion; }

int FreeFPGAString(char* text) { return ReleaseText(text); }
int FreeSerialNumberStr(char* text) { return ReleaseText(text); }
int FreePartNumString(char* text) { return ReleaseText(text); }
int FreeFilePathStr(char* text) { return ReleaseText(text); }
int FreeFileNameStr(char* text) { return ReleaseText(text); }

int ReleaseMemoryData(MemoryData* record) {
    plrn::FreeMemoryData(record);
    return 0;
}
