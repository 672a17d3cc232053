// The acquisition and device-parameter windows shown at their form sizes:
// no visible widget sticks out of its parent (a cell squeezed below its
// inputs cuts them off), for every model's layout.
#include <QAbstractScrollArea>
#include <QDoubleSpinBox>
#include <QTest>

#include "SpinArrows.h"
#include "ViewsTestSupport.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/tttr/TTTRStartWnd.h"

namespace {

// Visible widgets whose rectangle leaves their parent's, by object name.
QStringList clipped(QWidget* window) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        QWidget* parent = w->parentWidget();
        if (!w->isVisible() || !parent || w->isWindow()) continue;
        // Contents of a scroll area may be larger than its viewport.
        if (qobject_cast<QAbstractScrollArea*>(parent->parentWidget())) continue;
        if (!parent->rect().contains(w->geometry()))
            out.append(QStringLiteral("%1 in %2").arg(w->objectName(), parent->objectName()));
    }
    return out;
}

class FormsFitTest : public ViewTest {};

TEST_F(FormsFitTest, NothingIsCutOff) {
    for (int type : {kTypeVn3820, kTypeRq5010, kTypeVn48x4, kTypeVn48x16}) {
        SCOPED_TRACE(type);
        devInfoList = {deviceOf(type, type == kTypeVn3820 ? 2 : 1)};
        const DevInfo info = devInfoList.first();
        int mode = 0;
        TTTRStartWnd tttr({info}, &mode);
        ITTRModeWnd ittr({info});
        DevParamWnd devParam(info);
        devParam.initParams(QStringLiteral("AutoSave"));
        const std::pair<QWidget*, QSize> windows[] = {
            {&tttr, QSize(745, 769)}, {&ittr, QSize(745, 813)}, {&devParam, QSize(755, 750)}};
        for (const auto& [w, size] : windows) {
            w->resize(size);
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
            EXPECT_EQ(clipped(w), QStringList()) << w->objectName().toStdString();
            EXPECT_LE(w->minimumSizeHint().height(), size.height()) << w->objectName().toStdString();
            w->hide();
        }
    }
}

// Every spin box of the acquisition windows shows its two step arrows, the
// split interval's among them: dark where a step can be taken, pale where
// it cannot.
TEST_F(FormsFitTest, EverySpinBoxShowsItsArrows) {
    devInfoList = {deviceOf(kTypeRq5010)};
    const DevInfo info = devInfoList.first();
    int mode = 0;
    TTTRStartWnd tttr({info}, &mode);
    ITTRModeWnd ittr({info});
    for (QWidget* w : {static_cast<QWidget*>(&tttr), static_cast<QWidget*>(&ittr)}) {
        w->resize(745, 813);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        const QList<QAbstractSpinBox*> boxes = w->findChildren<QAbstractSpinBox*>();
        ASSERT_GE(boxes.size(), 3);
        for (QAbstractSpinBox* box : boxes) {
            SCOPED_TRACE(box->objectName().toStdString());
            const auto* spin = qobject_cast<QDoubleSpinBox*>(box);
            ASSERT_NE(spin, nullptr);
            const plrn::test::SpinArrows arrows = plrn::test::spinArrows(box);
            EXPECT_TRUE(arrows.upShown && arrows.downShown);
            EXPECT_EQ(arrows.upDark, box->isEnabled() && spin->value() < spin->maximum());
            EXPECT_EQ(arrows.downDark, box->isEnabled() && spin->value() > spin->minimum());
        }
        w->hide();
    }
}

}  // namespace
