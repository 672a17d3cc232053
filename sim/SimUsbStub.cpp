// Used when this build has no USB face.
#include "SimFace.h"

namespace plrn::sim {

std::unique_ptr<SimFace> MakeUsbFace(const std::string& socketPath,
                                     std::vector<std::shared_ptr<SimInstrument>>, const SimHost&,
                                     std::string* error) {
    *error = "this plrnsim has no USB face (--usb " + socketPath + ")";
    return nullptr;
}

}  // namespace plrn::sim
