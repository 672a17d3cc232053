// The form of the TTTR acquisition window, built in code: six white cards
// (boards, statistics mode, save location, file saving, stop condition, task
// status) with the object names the window and its slots rely on.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/views/widgets/InputWidgets.h"

namespace Ui {

// Holds a pointer to every widget and layout of the form. The widgets belong to their Qt parents,
// not to this class, and every pointer stays uninitialised until setupUi runs.
class TTTRStartWnd {
public:
    // Builds every widget on `window`, sets the texts, selects the initial
    // split kind and size, and connects the window's slots by name.
    void setupUi(QWidget* window);
    // Rewrites every text of the form. It is only valid after setupUi, because it uses every
    // widget and every combo item.
    void retranslateUi(QWidget* window);

    // This is the window's top layout: the six cards stack in it, each followed by a spacer.
    QVBoxLayout* verticalLayout_7;
    // Boards.
    QGroupBox* groupBoxSelBoard;
    // Every card has a vertical layout, a heading row and indented rows. Each of
    // horizontalLayout_33 to _41 is the member that indentedRow is given, next to the row layout
    // it returns.
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout_3;
    QLabel* labelBoard;
    QHBoxLayout* horizontalLayout_33;
    QHBoxLayout* horizontalLayout_2;
    // This row holds the eight board boxes and is nested inside horizontalLayout_2.
    QHBoxLayout* horizontalLayout;
    // The board boxes A to H, which boardBox reaches by number.
    QCheckBox* checkBoxA;
    QCheckBox* checkBoxB;
    QCheckBox* checkBoxC;
    QCheckBox* checkBoxD;
    QCheckBox* checkBoxE;
    QCheckBox* checkBoxF;
    QCheckBox* checkBoxG;
    QCheckBox* checkBoxH;
    // Statistics mode.
    QWidget* widget;
    QVBoxLayout* verticalLayout_2;
    QHBoxLayout* horizontalLayout_5;
    QLabel* label;
    QHBoxLayout* horizontalLayout_34;
    QHBoxLayout* horizontalLayout_8;
    QGroupBox* groupBox_2;
    QHBoxLayout* horizontalLayout_7;
    // Checked at start; checkBoxT3 is not.
    QCheckBox* checkBoxT2;
    QGroupBox* groupBox_3;
    QHBoxLayout* horizontalLayout_4;
    QCheckBox* checkBoxT3;
    // Save location.
    QWidget* widgetDevSel;
    QVBoxLayout* verticalLayout_3;
    QHBoxLayout* horizontalLayout_6;
    QLabel* label_4;
    QHBoxLayout* horizontalLayout_35;
    QHBoxLayout* horizontalLayout_13;
    QGroupBox* groupBox_4;
    QHBoxLayout* horizontalLayout_10;
    QLabel* label_19;
    // Set from the result of saveFolderCell, together with label_19 and pushButtonSave.
    QLineEdit* lineEditSavePath;
    QPushButton* pushButtonSave;
    QGroupBox* groupBox_5;
    QHBoxLayout* horizontalLayout_11;
    QLabel* label_3;
    QPushButton* pushButton;
    QHBoxLayout* horizontalLayout_36;
    QHBoxLayout* horizontalLayout_15;
    QGroupBox* groupBox_6;
    QHBoxLayout* horizontalLayout_9;
    QLabel* label_20;
    // The file name field is read-only.
    QLineEdit* lineEditFileName;
    QGroupBox* groupBox_7;
    QHBoxLayout* horizontalLayout_12;
    QCheckBox* checkBoxAuto;
    QPushButton* pushButtonParse;
    QHBoxLayout* horizontalLayout_37;
    QHBoxLayout* horizontalLayout_16;
    QGroupBox* groupBox_8;
    // Placed by geometry inside groupBox_8, not by a layout.
    QCheckBox* SavecheckBoxBin;
    QGroupBox* groupBox_9;
    QHBoxLayout* horizontalLayout_32;
    QCheckBox* SavecheckBoxText;
    // File saving.
    QWidget* widget_7;
    QVBoxLayout* verticalLayout_4;
    QHBoxLayout* horizontalLayout_14;
    QLabel* label_7;
    QHBoxLayout* horizontalLayout_38;
    QHBoxLayout* horizontalLayout_20;
    QGroupBox* groupBox_10;
    QHBoxLayout* horizontalLayout_17;
    QCheckBox* cutSavecheckBox;
    // Holds two split kinds, and setupUi selects index 0.
    QComboBox* comboBoxCutType;
    QGroupBox* groupBox_11;
    QHBoxLayout* horizontalLayout_19;
    QLabel* labelCutSize;
    // Holds five split sizes, and setupUi selects index 1.
    QComboBox* fileSizecomboBox;
    // Stop condition.
    QWidget* widget_4;
    QVBoxLayout* verticalLayout_5;
    QHBoxLayout* horizontalLayout_18;
    QLabel* label_6;
    QHBoxLayout* horizontalLayout_39;
    QHBoxLayout* horizontalLayout_24;
    QGroupBox* groupBox_12;
    QHBoxLayout* horizontalLayout_21;
    QCheckBox* timeStopcheckBox;
    // The stop time has one decimal, runs from 0 to 999999999 in steps of 0.1 and starts at 1.0.
    SpinBoxOver* lineEditStatisTime;
    QGroupBox* groupBox_13;
    QHBoxLayout* horizontalLayout_23;
    QCheckBox* eventStopcheckBox;
    // The event count has no decimals and starts at 1000000.
    SpinBoxOver* spinBoxEditEvent;
    // Task status.
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout_6;
    QHBoxLayout* horizontalLayout_22;
    QLabel* label_10;
    QHBoxLayout* horizontalLayout_40;
    QHBoxLayout* horizontalLayout_29;
    QGroupBox* groupBox_14;
    QHBoxLayout* horizontalLayout_25;
    QLabel* label_2;
    QLineEdit* lineEditThreryTime;
    QGroupBox* groupBox_15;
    QHBoxLayout* horizontalLayout_26;
    QLabel* label_13;
    // A disabled read-out that is also read-only.
    QLineEdit* ElaseTimeLineEdit;
    QHBoxLayout* horizontalLayout_41;
    QHBoxLayout* horizontalLayout_30;
    QGroupBox* groupBox_16;
    QHBoxLayout* horizontalLayout_27;
    QLabel* label_9;
    // A disabled label styled like the read-outs.
    QLabel* labelStatus;
    QGroupBox* groupBox_17;
    QHBoxLayout* horizontalLayout_28;
    QLabel* label_5;
    QWidget* widgetLed;
    QHBoxLayout* horizontalLayout_31;
    // Disabled and at 0 after setup.
    QProgressBar* progressBar;

    // The eight board boxes, A to H.
    QCheckBox* boardBox(int board) const;

private:
    // Each of these builds one card and appends it to verticalLayout_7. setupUi calls them in
    // screen order, before retranslateUi.
    void setupBoards(QWidget* window);
    void setupMode(QWidget* window);
    void setupSaveLocation(QWidget* window);
    void setupFileSaving(QWidget* window);
    void setupStopCondition(QWidget* window);
    void setupStatus(QWidget* window);
};

}  // namespace Ui
