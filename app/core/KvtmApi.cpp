/*
 * Holds the one installed function table and the export names, both built from the same export
 * list.
 */
#include "app/core/KvtmApi.h"

#include <QtGlobal>

namespace {

KvtmApi g_table;
bool g_installed = false;

// Turns each export into its quoted name, so kNames matches the field order.
#define PLRN_KVTM_NAME(name) #name,
const char* const kNames[] = {PLRN_KVTM_EXPORTS(PLRN_KVTM_NAME)};
#undef PLRN_KVTM_NAME

}  // namespace

const KvtmApi& kvtm() {
    if (!g_installed) qFatal("device library table used before it was installed");
    return g_table;
}

void installKvtm(const KvtmApi& table) {
    g_table = table;
    g_installed = true;
}

bool kvtmInstalled() { return g_installed; }

const char* const* kvtmExportNames(int* count) {
    *count = int(sizeof(kNames) / sizeof(kNames[0]));
    return kNames;
}
