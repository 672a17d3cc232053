// The small widgets: wheel-safe inputs inside a scroll area, the combo box's
// press signal, the message box's three layouts, the status lamp, and the
// count magnifier.
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "AppTestSupport.h"
#include "app/views/widgets/InputWidgets.h"
#include "app/views/widgets/Magnifier.h"
#include "app/views/widgets/MyMessageBox.h"
#include "app/views/widgets/QSimpleLed.h"

using plrn::test::spinUntil;

namespace {

// One input near the top of a tall page in a small scroll area.
struct ScrollPage {
    // The layout gives the input to the page and setWidget gives the page to the area, so both die
    // with the area.
    explicit ScrollPage(QWidget* input) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(input);
        // 3000 px of spacing makes the page far taller than the 200 px area, so the vertical bar
        // has room to move.
        layout->addSpacing(3000);
        area.setWidget(page);
        area.resize(300, 200);
        area.show();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
    }
    QScrollArea area;
};

void turnWheel(QWidget* target) {
    const QPoint local = target->rect().center();
    // -120 in both deltas is one notch toward the user, which scrolls the area down and raises its
    // bar's value.
    QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(0, -120), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system: only such events travel on to the parents
    // (sendEvent would clear the mark, so the event goes to notify directly).
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(target, &wheel);
}

// A middle value, index 1 of 3 or 50 of 0 to 100, leaves room for the wheel to move the value
// either way.
template <class W>
W* withValues(W* w) {
    if constexpr (std::is_base_of_v<QComboBox, W>) {
        w->addItems({"a", "b", "c"});
        w->setCurrentIndex(1);
    } else if constexpr (std::is_base_of_v<QDoubleSpinBox, W>) {
        w->setRange(0, 100);
        w->setValue(50);
    } else {
        // This branch serves the sliders, and a horizontal one still takes the wheel when it is a
        // plain QSlider.
        w->setRange(0, 100);
        w->setValue(50);
        w->setOrientation(Qt::Horizontal);
    }
    return w;
}

template <class W>
int valueOf(W* w) {
    if constexpr (std::is_base_of_v<QComboBox, W>) {
        return w->currentIndex();
    } else {
        // The double spin box's 50.0 compares as 50.
        return int(w->value());
    }
}

// The wheel scrolls the area and leaves the value; a plain widget of the
// same base (the fault these classes prevent) changes its value instead.
template <class W, class Plain>
void expectWheelScrollsTheArea(const char* name) {
    {
        // The raw widget is owned by the page's layout and dies when page leaves the block.
        W* input = withValues(new W(nullptr));
        ScrollPage page(input);
        const int before = valueOf(input);
        turnWheel(input);
        EXPECT_EQ(valueOf(input), before) << name;
        // A bar value above 0 shows the wheel went on to the area.
        EXPECT_GT(page.area.verticalScrollBar()->value(), 0) << name;
    }
    {
        // The plain Qt widget serves as the control, proving the event does reach and change a
        // widget of the same base.
        Plain* plain = withValues(new Plain(nullptr));
        ScrollPage page(plain);
        const int before = valueOf(plain);
        turnWheel(plain);
        EXPECT_NE(valueOf(plain), before) << "plain " << name;
    }
}

TEST(InputWidgets, AWheelOverAFieldScrollsThePanelAndKeepsTheValue) {
    expectWheelScrollsTheArea<MyComboBox, QComboBox>("MyComboBox");
    expectWheelScrollsTheArea<MySpinBox, QDoubleSpinBox>("MySpinBox");
    expectWheelScrollsTheArea<SpinBoxOver, QDoubleSpinBox>("SpinBoxOver");
    expectWheelScrollsTheArea<MySlider, QSlider>("MySlider");
    // Outside a scroll area a wheel changes nothing.
    SpinBoxOver lone;
    withValues(&lone);
    lone.show();
    turnWheel(&lone);
    EXPECT_EQ(lone.value(), 50);
}

TEST(InputWidgets, ComboBoxReportsLeftPressesBeforeItsPopUp) {
    MyComboBox box;
    box.addItems({"A", "B"});
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    bool popupOpenAtSignal = true;
    int clicks = 0;
    QObject::connect(&box, &MyComboBox::clicked, [&](bool on) {
        EXPECT_TRUE(on);
        ++clicks;
        popupOpenAtSignal = box.view()->isVisible();
    });
    // A right press and release must emit nothing.
    QTest::mousePress(&box, Qt::RightButton);
    QTest::mouseRelease(&box, Qt::RightButton);
    EXPECT_EQ(clicks, 0);
    QTest::mousePress(&box, Qt::LeftButton);
    // The press alone emits clicked, with no release.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(popupOpenAtSignal);
    // The left press opened the popup, which is closed before the box is destroyed.
    box.hidePopup();
}

TEST(MessageBox, LayoutPerKind) {
    struct Case {
        int kind;
        const char* icon;
        QRect confirm;
        bool cancelShown;
    };
    // Kind 0 shows confirm at x 33 and cancel at x 144. Every other kind, -1 included, shows the
    // error or info icon and only confirm, centred at (240 - 80) / 2 = 80.
    for (const Case& c : {Case{0, "image:url(:/image/warning.png)", QRect(33, 110, 80, 30), true},
                          Case{1, "image:url(:/image/info.png)", QRect(80, 110, 80, 30), false},
                          Case{2, "image:url(:/image/error.png)", QRect(80, 110, 80, 30), false},
                          Case{-1, "image:url(:/image/error.png)", QRect(80, 110, 80, 30), false}}) {
        MyMessageBox box(nullptr, c.kind, QStringLiteral("3.0.2.1"));
        box.show();
        EXPECT_EQ(box.size(), QSize(240, 160));
        EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(box.iconLabel()->styleSheet(), QString::fromLatin1(c.icon)) << c.kind;
        EXPECT_EQ(box.iconLabel()->geometry(), QRect(100, 10, 40, 40));
        EXPECT_EQ(box.textLabel()->geometry(), QRect(0, 70, 240, 20));
        EXPECT_EQ(box.textLabel()->text(), QStringLiteral("3.0.2.1"));
        EXPECT_EQ(box.confirmButton()->geometry(), c.confirm) << c.kind;
        EXPECT_EQ(box.confirmButton()->text(), QStringLiteral("确认"));
        EXPECT_EQ(box.cancelButton()->text(), QStringLiteral("取消"));
        // isVisible is meaningful here only because the box was shown above.
        EXPECT_EQ(box.cancelButton()->isVisible(), c.cancelShown) << c.kind;
        if (c.cancelShown) {
            EXPECT_EQ(box.cancelButton()->geometry(), QRect(144, 110, 80, 30));
        }
    }
}

TEST(MessageBox, ConfirmAcceptsCancelAndEscapeReject) {
    struct Case {
        const char* action;
        int result;
    };
    for (const Case& c : {Case{"confirm", QDialog::Accepted}, Case{"cancel", QDialog::Rejected},
                          Case{"escape", QDialog::Rejected}}) {
        MyMessageBox box(nullptr, 0, QStringLiteral("?"));
        int result = -1;
        // The timer fires inside the event loop that exec runs, 50 ms after exec starts. It is
        // parented to the box so it cannot outlive it.
        QTimer::singleShot(50, &box, [&] {
            const std::string action = c.action;
            if (action == "confirm") QTest::mouseClick(box.confirmButton(), Qt::LeftButton);
            if (action == "cancel") QTest::mouseClick(box.cancelButton(), Qt::LeftButton);
            if (action == "escape") QTest::keyClick(&box, Qt::Key_Escape);
        });
        result = box.exec();
        EXPECT_EQ(result, c.result) << c.action;
    }
}

QColor centre(QSimpleLed& led) {
    // grab paints the widget into a pixmap even when it is not shown.
    const QImage image = led.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(StatusLed, LitDarkBlinkingAndUnknownStates) {
    QSimpleLed led(nullptr, 1);
    led.setFixedSize(30, 30);
    EXPECT_EQ(led.state(), 1);
    EXPECT_TRUE(led.isCheckable());
    const QColor dark = centre(led);
    // State 1 is drawn grey and state 0 red, so dark and lit here follow the code's numbers.
    EXPECT_EQ(dark, QColor(128, 128, 128));
    led.setStates(0);
    const QColor lit = centre(led);
    EXPECT_GT(lit.red(), 180);
    EXPECT_LT(lit.green(), 30);
    EXPECT_LT(lit.blue(), 30);
    led.setStates(1);
    EXPECT_EQ(centre(led), dark);

    // Clicks never toggle the lamp.
    led.show();
    QTest::mouseClick(&led, Qt::LeftButton);
    EXPECT_FALSE(led.isChecked());

    // State 2 blinks by toggling the checked state on a timer.
    led.setStates(2);
    QTimer* timer = led.blinkTimerForTest();
    ASSERT_NE(timer, nullptr);
    // A second state 2 must reuse the same timer, not add one.
    led.setStates(2);
    EXPECT_EQ(led.blinkTimerForTest(), timer) << "one timer, restarted";
    EXPECT_EQ(timer->interval(), 200);
    QSignalSpy toggles(&led, &QAbstractButton::toggled);
    // At 200 ms a tick, two toggles should come well within the 3 s limit.
    ASSERT_TRUE(spinUntil([&] { return toggles.count() >= 2; }, 3000));
    led.setStates(0);
    // Leaving the blink for state 0 stops the timer and leaves the lamp checked.
    EXPECT_TRUE(led.isChecked());
    EXPECT_FALSE(timer->isActive());

    // An unknown state changes nothing and says so.
    static QStringList debug;
    debug.clear();
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { debug << m; });
    led.setStates(7);
    // The previous handler is restored before any expectation, so test output is not swallowed.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(led.isChecked());
    EXPECT_EQ(led.state(), 0);
    EXPECT_TRUE(debug.join("|").contains("LED - unknown states!!!"));
}

TEST(StatusLed, DrawnInTheSmallerSideCentred) {
    QSimpleLed led(nullptr, 1);
    // A 30 by 50 widget gives a 30 px square centred vertically, from y 10 to y 40.
    led.setFixedSize(30, 50);
    led.setStates(0);
    const QImage image = led.grab().toImage();
    const QColor background = image.pixelColor(0, 0);
    EXPECT_GT(image.pixelColor(15, 25).red(), 180);  // the lamp's middle
    EXPECT_NE(image.pixelColor(15, 12), background) << "the ring at the top of the 30 px square";
    // y 6 lies above the square's top at 10, and y 44 lies below its bottom at 40.
    EXPECT_EQ(image.pixelColor(15, 6), background) << "nothing above the square";
    EXPECT_EQ(image.pixelColor(15, 44), background) << "nothing below it";
}

TEST(CountMagnifier, NameInBlueValueInBlackFontFollowsTheWidth) {
    Magnifier magnifier(QStringLiteral("B_CH4"), QStringLiteral("B_CH4 "), QStringLiteral(" 9,000"));
    const Qt::WindowFlags flags = magnifier.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(magnifier.windowTitle(), QStringLiteral("B_CH4"));
    ResizeLabel* label = magnifier.valueLabel();
    EXPECT_EQ(label->text(),
              QStringLiteral("<font color = #4C58FF >B_CH4 </font><font color = #000000 > 9,000</font>"));
    EXPECT_EQ(label->minimumSize(), QSize(300, 60));
    EXPECT_EQ(label->font().pointSize(), 30);
    // An empty value keeps the name and leaves the black font span empty.
    magnifier.setValueText(QString());
    EXPECT_EQ(label->text(),
              QStringLiteral("<font color = #4C58FF >B_CH4 </font><font color = #000000 ></font>"));

    // width / 15 points, never below the 300 px of the label's minimum.
    magnifier.show();
    EXPECT_GE(label->width(), 300);
    EXPECT_EQ(label->font().pointSize(), label->width() / 15);
    // The point size is width / 15: 450 gives 30, 600 gives 40 and 300 gives 20.
    for (const auto& [width, points] : {std::pair{450, 30}, std::pair{600, 40}, std::pair{300, 20}}) {
        label->resize(width, 60);
        EXPECT_EQ(label->font().pointSize(), points) << width;
    }
}

}  // namespace
