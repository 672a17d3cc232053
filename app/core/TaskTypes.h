// The library's task types as the program writes them (a task type stays an
// int: it travels through the records and the library calls as one), and the
// choices of the coincidence page's mode and data-type boxes by their index.
#pragma once

namespace task {

inline constexpr int None = 0;
inline constexpr int T1 = 1;
inline constexpr int T2 = 2;
inline constexpr int T3 = 3;
inline constexpr int Coincidence = 4;
inline constexpr int IttrTime = 6;
inline constexpr int IttrMarker = 7;
inline constexpr int Idle = 16;
inline constexpr int CountMonitor = 40;

constexpr bool isTttr(int type) { return type == T2 || type == T3; }
constexpr bool isIttr(int type) { return type == IttrTime || type == IttrMarker; }

}  // namespace task

// Modes of the coincidence page (comboBoxCo).
namespace comode {
inline constexpr int Live = 0;
inline constexpr int RecordThenAnalyse = 1;
inline constexpr int LocalFile = 2;
}  // namespace comode

// Data types of a local file on the coincidence page (comboBoxCoDateType).
namespace codata {
inline constexpr int T2 = 0;
inline constexpr int T3 = 1;
inline constexpr int None = 2;
}  // namespace codata
