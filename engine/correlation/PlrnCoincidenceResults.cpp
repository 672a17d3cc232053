/*
 * Copies a correlator array's per-slot counts and per-channel singles into this table.
 */
#include "correlation/PlrnCoincidenceResults.h"

#include "correlation/PlrnCorrelatorArray.h"

namespace plrncrtn {

bool CoincidenceResultTable::Refresh(const CorrelatorArray& array, bool totals) {
    bool done = false;
    for (int id = 0; id < kSlots; ++id) {
        const Correlator* c = array.Slot(id);
        m_Strategy[id] = c ? c->Coincidences() : 0;
        if (totals) {
            const std::uint64_t first = c ? c->FirstStart() : 0;
            const std::uint64_t last = c ? c->LastStart() : 0;
            // A last start not above the first gives 0 instead of wrapping; e.g. first 100, last
            // 350 gives 250.
            m_Total[id] = last > first ? last - first : 0;
        }
        done = done || (c && c->IsDone());
    }
    for (int ch = 0; ch < kSlots; ++ch) m_Singles[ch] = array.Singles().Count(ch);
    return done;
}

}  // namespace plrncrtn
