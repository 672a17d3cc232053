// The form of the ITTR acquisition window, built in code: five white cards
// (statistics mode, save location, file saving, stop condition, task status)
// with the object names the window and its slots rely on.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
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

class ITTRModeWnd {
public:
    // Builds every widget on `window`, sets the texts, selects the initial
    // split kind and size, and connects the window's slots by name.
    void setupUi(QWidget* window);
    void retranslateUi(QWidget* window);

    QVBoxLayout* verticalLayout_6;
    // Statistics mode.
    QWidget* widget;
    QLabel* label;
    QWidget* widget_2;
    QCheckBox* checkBoxTime;
    QWidget* widget_3;
    QCheckBox* checkBoxMarker;
    // Save location.
    QWidget* widgetDevSel;
    QLabel* label_4;
    QGroupBox* groupBox_2;
    QLabel* label_19;
    QLineEdit* lineEditSavePath;
    QPushButton* pushButtonSave;
    QGroupBox* groupBox_3;
    QLabel* label_5;
    QPushButton* pushButton;
    QGroupBox* groupBox_4;
    QLabel* label_20;
    QLineEdit* lineEditFileName;
    QGroupBox* groupBox_5;
    QCheckBox* checkBoxAuto;
    QGroupBox* groupBox_6;
    QCheckBox* SavecheckBoxBin;
    QGroupBox* groupBox_7;
    QCheckBox* SavecheckBoxText;
    // File saving.
    QWidget* widget_7;
    QLabel* label_7;
    QGroupBox* groupBox_8;
    QGridLayout* gridLayout;
    QCheckBox* cutSavecheckBox;
    QComboBox* comboBoxCutType;
    QGroupBox* groupBox_9;
    QHBoxLayout* horizontalLayout_21;
    QHBoxLayout* horizontalLayout_18;
    QLabel* labelCutSize;
    QComboBox* fileSizecomboBox;
    // Stop condition.
    QWidget* widget_4;
    QLabel* label_6;
    QGroupBox* groupBox_10;
    QCheckBox* timeStopcheckBox;
    SpinBoxOver* lineEditStatisTime;
    QGroupBox* groupBox_11;
    QCheckBox* cycleStopcheckBox;
    SpinBoxOver* spinBoxEditEvent;
    QGroupBox* groupBox_12;
    QLabel* label_10;
    QDoubleSpinBox* spinBoxCycleTime;
    QGroupBox* groupBox_18;
    QLabel* label_2;
    // Task status.
    QGroupBox* groupBox;
    QLabel* label_9;
    QGroupBox* groupBox_13;
    QLabel* label_3;
    QLineEdit* lineEditThreryTime;
    QGroupBox* groupBox_14;
    QLabel* label_13;
    QLineEdit* ElaseTimeLineEdit;
    QGroupBox* groupBox_15;
    QLabel* label_11;
    QLabel* labelStatus;
    QGroupBox* groupBox_16;
    QLabel* labelLed;
    QWidget* widgetLed;
    QGroupBox* groupBox_17;
    QProgressBar* progressBar;

private:
    void setupMode(QWidget* window);
    void setupSaveLocation(QWidget* window);
    void setupFileSaving(QWidget* window);
    void setupStopCondition(QWidget* window);
    void setupStatus(QWidget* window);
};

}  // namespace Ui
