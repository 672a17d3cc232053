// The style sheets of the main window's form, by the name the form uses for
// each. The windows that restyle a control later take the same texts.
#pragma once

#include <QFont>
#include <QString>

namespace formstyle {

// The font family of every form: "微软雅黑" (substituted on Linux).
QFont yahei(int pointSize);
// A font that sets only the family.
QFont yaheiFamily();

QString panel();                               // white rounded cards
QString field(int pointSize);                  // selectors and fields; 0: without a font
QString spinField(int pointSize);              // spin boxes: field() with their arrows
QString pathField();                           // save-path and file-name line edits
QString plainBorder();                         // some group title buttons
QString folderButton(const char* hoverImage);  // nullptr: no hover rule
QString foldArrow();                           // the folding title buttons
QString resolutionList();                      // field(12) plus the pop-up list's scroll bar
QString dashedGroup();
QString progressFrame();
QString badge();  // connection and device labels of the top bar
QString menuButton();
// The tab style; width: the width of a tab's title area in px.
QString tabs(int width = 130);
// The tab style with titles narrow enough for `count` tabs side by side in
// the tab widget at the window's form size.
QString tabsFor(int count);
QString confirmButton();
QString startButton();  // the start button while idle
QString stopButton();   // the start button while a measurement runs
QString zoomButton();

// The connection-status label: one look per colour, everything else equal.
QString statusLabel(const char* colour);
inline constexpr char kStatusRed[] = "rgba(236, 76, 38,255)";
inline constexpr char kStatusOrange[] = "rgb(238, 159, 0)";
inline constexpr char kStatusGreen[] = "rgba(0, 176, 80,255)";

}  // namespace formstyle
