// The main window's form: one record with a pointer per widget and layout it
// creates. setupUi builds the whole tree on the window (sizes, fonts, style
// sheets, ranges and defaults), sets the texts through retranslateUi, and
// finally binds the window's "on_<object>_<signal>" slots by name.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "app/views/widgets/InputWidgets.h"

namespace Ui {

// One record per window. setupUi creates every widget and layout these members name, parented into
// the window passed in, so Qt's parent tree owns them and the record holds plain pointers. The
// members have no initializers and stay unset until setupUi runs.
class MainPageWnd {
public:
    // Must be called before any member is read. Each call creates new widgets and overwrites the
    // pointers.
    void setupUi(QWidget* window);
    // Creates nothing; it sets texts on existing widgets, so it requires setupUi first and may be
    // called again to reapply translated texts.
    void retranslateUi(QWidget* window);

    // Frame.
    QVBoxLayout* verticalLayout_8;
    QHBoxLayout* horizontalLayout;
    QFrame* line;
    QHBoxLayout* horizontalLayoutMid;
    QFrame* line_2;
    QHBoxLayout* horizontalLayout_12;

    // Top bar.
    QLabel* labelStatus;
    QLabel* labelConnType;
    QLabel* labelDevName;
    QPushButton* BtnMenu;

    // Left panel and its scroll area.
    QWidget* widgetPuclicParam;
    QVBoxLayout* verticalLayout_10;
    QScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    QVBoxLayout* verticalLayout_14;
    QVBoxLayout* verticalLayout;

    // Group 1: basic parameters.
    QWidget* widgetBaseParam;
    QVBoxLayout* verticalLayout_6;
    QLabel* label_2;
    QHBoxLayout* horizontalLayout_2;
    QLabel* label_8;
    MyComboBox* comboBoxRes;
    QHBoxLayout* horizontalLayout_3;
    QLabel* labelTotalBin;
    SpinBoxOver* spinBoxTotalBin;
    QHBoxLayout* horizontalLayout_4;
    QLabel* labelWinBack;
    MySpinBox* spinBoxWinBack;

    // Group 2: T1 acquisition settings.
    QWidget* widgetT1Stop;
    QVBoxLayout* verticalLayout_5;
    QLabel* label_6;
    QHBoxLayout* horizontalLayout_6;
    QLabel* label_13;
    SpinBoxOver* doubleSpinBox;
    QHBoxLayout* horizontalLayout_7;
    QLabel* label_15;
    // Despite their lineEdit prefix, these two are SpinBoxOver spin boxes, as the types show.
    SpinBoxOver* lineEditStopTime;
    QHBoxLayout* horizontalLayout_8;
    QLabel* label_16;
    SpinBoxOver* lineEditMaxCounter;
    QHBoxLayout* horizontalLayout_52;
    QCheckBox* checkBoxAutoTask;
    SpinBoxOver* doubleSpinBoxInterval;

    // Group 3: X axis.
    QWidget* widget_x;
    QVBoxLayout* verticalLayout_13;
    QHBoxLayout* horizontalLayout_13;
    QLabel* label_4;
    QPushButton* BtnX;
    QHBoxLayout* horizontalLayout_15;
    QLabel* labelXMax;
    SpinBoxOver* spinBoxXMax;
    QHBoxLayout* horizontalLayout_14;
    QLabel* labelXMin;
    SpinBoxOver* spinBoxXMin;
    QHBoxLayout* horizontalLayout_16;
    QCheckBox* checkBoxXAuto;
    QRadioButton* radioButtonTime;
    QRadioButton* radioButtonNum;

    // Group 4: Y axis.
    QWidget* widget_y;
    QGridLayout* gridLayout_5;
    QHBoxLayout* horizontalLayout_17;
    QLabel* label_19;
    QPushButton* BtnY;
    QHBoxLayout* horizontalLayout_19;
    QLabel* labelYMax;
    SpinBoxOver* spinBoxYMax;
    QHBoxLayout* horizontalLayout_18;
    QLabel* labelYMin;
    SpinBoxOver* spinBoxYMin;
    QHBoxLayout* horizontalLayout_20;
    QCheckBox* checkBoxYAuto;
    QRadioButton* radioButtonLog;
    QRadioButton* radioButtonLin;

    // Group 5: saving histogram data.
    QWidget* widgetSaveFile;
    QVBoxLayout* verticalLayout_7;
    QHBoxLayout* horizontalLayout_25;
    QLabel* labelSaveFile;
    QPushButton* BtnSaveFile;
    QCheckBox* checkBoxSave;
    QCheckBox* checkBox;
    QHBoxLayout* horizontalLayout_21;
    QLabel* labelSavePath;
    QLineEdit* lineEditSavePath;
    QPushButton* pushButtonSave;
    QHBoxLayout* horizontalLayout_22;
    QLabel* labelOpenSave;
    QPushButton* BtnOpenPath;

    // Group 6: gate.
    QWidget* widget_gate;
    QVBoxLayout* verticalLayout_9;
    QHBoxLayout* horizontalLayout_58;
    QLabel* label_12;
    QPushButton* BtnGate;
    QHBoxLayout* horizontalLayout_59;
    QLabel* labelGateCtrl_3;
    MyComboBox* comboBoxGateCtrl;
    QHBoxLayout* horizontalLayout_60;
    QLabel* labelGateWidth_3;
    SpinBoxOver* SpinBoxGateWidth;
    QHBoxLayout* horizontalLayout_61;
    QLabel* labelGateDelay_3;
    SpinBoxOver* spinBoxGateDelay;

    // Group 7: coincidence settings.
    QGroupBox* WidgetCo;
    QVBoxLayout* verticalLayout_16;
    QHBoxLayout* horizontalLayout_71;
    QLabel* label_21;
    QPushButton* BtnCo;
    QComboBox* comboBoxCo;
    QCheckBox* checkBoxSaveCoOn;
    QHBoxLayout* horizontalLayout_24;
    QLabel* labelOpenFile;
    QPushButton* pushButtonOpenFileCo;
    QHBoxLayout* horizontalLayout_49;
    QLabel* labelCoDataType;
    // setupUi sets its current index to 2 after the texts are applied.
    QComboBox* comboBoxCoDateType;
    QVBoxLayout* verticalLayout_12;
    QHBoxLayout* horizontalLayout_73;
    QLabel* labelSavePathCo;
    QPushButton* pushButtonSaveCo;
    QLineEdit* lineEditSavePathCo;
    QHBoxLayout* horizontalLayout_11;
    QLabel* labelSaveNameCo_2;
    QPushButton* pushButtonOpenSaveCo;
    QHBoxLayout* horizontalLayout_23;
    QLabel* labelSaveNameCo;
    QCheckBox* checkBoxCoManual;
    QLineEdit* lineEditShowPathCo;
    QHBoxLayout* horizontalLayout_50;
    QLabel* labelCoFreq;
    SpinBoxOver* spinBoxCoFreq;
    QComboBox* comboBoxCoFreq;
    QHBoxLayout* horizontalLayout_75;
    QLabel* labelWinWidth;
    SpinBoxOver* spinBoxCoWinWidth;
    QGroupBox* groupBoxLocalFileTime;
    QVBoxLayout* verticalLayout_11;
    QHBoxLayout* horizontalLayout_53;
    SpinBoxOver* spinBoxTotalTimeCoLocal;
    QHBoxLayout* horizontalLayout_51;
    QRadioButton* radioButtonCoAll;
    QRadioButton* radioButtonCoTime;
    QHBoxLayout* horizontalLayout_76;
    QLabel* labelTotalTime;
    SpinBoxOver* spinBoxTotalTimeCo;
    QHBoxLayout* horizontalLayout_77;
    QCheckBox* checkBoxAutoTaskCo;
    SpinBoxOver* doubleSpinBoxIntervalCo;
    QHBoxLayout* horizontalLayout_34;
    QLabel* label_14;
    QLineEdit* ElaseTimeLineEdit;
    QHBoxLayout* horizontalLayout_78;
    QLabel* labelOnStatus;
    QProgressBar* progressBarCo;
    QHBoxLayout* horizontalLayout_79;
    QLabel* labelOffStatus;
    QProgressBar* progressBarCoStatus;

    // Group 8: channel delays (rows 1..16 at index 0..15).
    QWidget* widgetDelay;
    QVBoxLayout* verticalLayout_3;
    QHBoxLayout* horizontalLayout_30;
    QLabel* labelSaveFile_2;
    QPushButton* BtnDelay;
    QPushButton* pushButtonDelayCopy;
    QHBoxLayout* delayRowLayouts[16];
    QLabel* delayLabels[16];          // labelCh1 .. labelCh16
    SpinBoxOver* delaySpinBoxes[16];  // spinBoxCh1 .. spinBoxCh16

    // Group 9: count display.
    QWidget* widgetCount;
    QVBoxLayout* verticalLayout_2;
    QHBoxLayout* horizontalLayout_36;
    QLabel* label_11;
    QPushButton* BtnCount;
    QHBoxLayout* horizontalLayout_37;
    QLabel* labelCountWin;
    SpinBoxOver* spinBoxTimeWindow;
    QHBoxLayout* horizontalLayout_38;
    QLabel* labelHistory;
    SpinBoxOver* spinBoxChHistory;

    // Tab widget.
    QTabWidget* tabWidget;
    QWidget* tab0;
    QWidget* tab1;
    QWidget* tab2;
    QWidget* tab4;
    QWidget* tab5;

    // Right column.
    QWidget* widget;
    QVBoxLayout* verticalLayout_4;
    QWidget* widgetStopRate_2;
    QGridLayout* gridLayout_2;
    QHBoxLayout* horizontalLayout_35;
    QCheckBox* checkBoxSync;
    QLabel* labelSync;
    QLabel* labelStartRate;
    QPushButton* pushButton;
    QWidget* widgetStopRate;
    QVBoxLayout* verticalLayout_15;
    QHBoxLayout* horizontalLayout_48;
    QLabel* label_7;
    QRadioButton* radioButtonAllOn;
    QRadioButton* radioButtonAllOff;
    QWidget* widgetBoard;
    QGridLayout* gridLayout;
    QHBoxLayout* horizontalLayout_9;
    QLabel* labelBoard;
    // comboBoxBoard holds 8 items and comboBoxBoard_1 holds 9, with NULL last; comboBoxBoard_1
    // starts at index 1.
    MyComboBox* comboBoxBoard;
    MyComboBox* comboBoxBoard_1;
    QWidget* widgetT1ChlSel;
    QGridLayout* gridLayout_3;
    QHBoxLayout* horizontalLayout_54;
    QLabel* labelT1ChlSel;
    QWidget* widgetStopChl;
    QGridLayout* gridLayout_9;
    // Empty after setupUi. It is nested in gridLayout_9 inside widgetStopChl.
    QGridLayout* gridLayoutChl;
    QWidget* widget_2;
    QHBoxLayout* horizontalLayout_10;
    QHBoxLayout* horizontalLayout_5;
    QPushButton* pushButtonParam;
    QPushButton* pushButtonStart;
    QProgressBar* progressBarT1;

private:
    // setupFrame must run first, because the other setup steps add into the row layouts it
    // creates.
    void setupFrame(QWidget* window);
    void setupTopBar(QWidget* window);
    void setupLeftPanel(QWidget* window);
    void setupBaseGroups();
    void setupAxisGroups();
    void setupSaveAndGateGroups();
    void setupCoGroup();
    void setupDelayGroup();
    void setupCountGroup();
    void setupTabWidget(QWidget* window);
    void setupRightColumn(QWidget* window);
    void setupBottomRow();
    // Both are called from retranslateUi, after the top-bar texts and before the tab titles.
    void retranslatePanel();
    void retranslateCoGroup();
};

}  // namespace Ui
