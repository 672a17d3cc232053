/*
 * Fills the export table, pointing each listed entry at its same-named function.
 */
#include "app/KvtmLibrary.h"

KvtmApi libraryKvtm() {
    KvtmApi table;
#define PLRN_KVTM_BIND(name) table.name = &::name;
    PLRN_KVTM_EXPORTS(PLRN_KVTM_BIND)
#undef PLRN_KVTM_BIND
    return table;
}
