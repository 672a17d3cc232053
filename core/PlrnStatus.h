// Status codes of the exported interface.
#pragma once

namespace plrn {

enum PlrnStatus : int {
    PLRN_OK = 0,
    PLRN_E_DEVICE_BUSY = 4097,     // device setting refused while a task runs, or write failed
    PLRN_E_TASK_BUSY = 4098,       // task/file operation refused while a task runs, or failed
    PLRN_E_RANGE = 4099,           // parameter out of range
    PLRN_E_NO_DATA = 4100,         // no data available
    PLRN_E_PATH = 4102,            // data-file folder rejected
    PLRN_E_UNSUPPORTED = 4112,     // unsupported kind or run mode
    PLRN_E_FILE_SIZE_BUSY = 4114,  // maximum file size changed while a task runs
    PLRN_E_INIT = 4115,            // library or device initialisation failed
    PLRN_E_NOT_READY = 4116,       // device not ready
    PLRN_E_NULL_OUTPUT = 4118,     // required output pointer is null
    PLRN_E_DEVICE_INDEX = 4119,    // device index above 7 or model not recognised
    PLRN_E_NOT_ON_VN3820 = 4120,   // not available on the VN3820
    PLRN_E_CHANNEL_INDEX = 4121,   // channel index above 16
    PLRN_E_BOARD_INDEX = 4128,     // board index above 7, beyond the instrument, or reported absent
};

}  // namespace plrn
