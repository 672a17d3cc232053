// The second-order correlation task (task type 8). It records the
// instrument's T2 stream into T2-named data files like a T2 recording, with
// a simpler block handling: files split by size only, a failed write or
// file change ends the run (the instrument is then stopped and its stream
// drained, as after every refused block), and text mode creates the ".txt"
// file but writes nothing into it. No correlation is computed, so nothing
// beyond the recording is kept: the g2 exports report no data.
#pragma once

#include <memory>

#include "recording/PlrnTTTRTask.h"

namespace plrn {

class CPlrn2ndOrdCoTask : public CPlrnT2Task {
public:
    explicit CPlrn2ndOrdCoTask(const TaskConfig& config, std::shared_ptr<CPlrnDevice> device = nullptr);

    // End word, event limit, file mode, the disk rule, the write, the size
    // split. False refuses the block and ends the run.
    bool ProcessData(const KvtmDataPtr& block) override;
    // Writes nothing and answers 0.
    std::int32_t WriteText(const KvtmDataPtr& block) override;
};

}  // namespace plrn
