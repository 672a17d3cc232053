/*
 * Builds one instrument from model text over the host's defaults, runs the prepare hook on it and
 * then lists it in the registry when there is one; refused text gives null with *error set by the
 * parser.
 */
#include "SimFace.h"

namespace plrn::sim {

std::shared_ptr<SimInstrument> SimHost::MakeInstrument(const std::string& modelText,
                                                       std::string* error) const {
    InstrumentConfig cfg;
    if (!ParseInstrumentText(modelText, defaults, &cfg, error)) return nullptr;
    auto inst = std::make_shared<SimInstrument>(cfg);
    if (prepare) prepare(*inst);
    if (registry) registry->Add(inst);
    return inst;
}

}  // namespace plrn::sim
