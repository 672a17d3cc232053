// The strategy cells of the coincidence page: adding fills the next cell,
// only the last strategy can be deleted, twelve at most and one on the
// RQ5010, and the checked boxes of each strategy are kept.
#include <QLineEdit>

#include "ModelWindow.h"

namespace {

class CoincidencePage : public ModelWindow {
protected:
    // Returns null when look::coCell has no cell k, so the button helpers below check it before
    // searching; strategyBox does not, and its callers need cell k to exist.
    QWidget* cell(int k) const { return look::coCell(window, k); }
    QPushButton* addButton(int k) const {
        return cell(k) ? cell(k)->findChild<QPushButton*>(QStringLiteral("addstrategy")) : nullptr;
    }
    // The delete button of a cell is found by an object name equal to the cell's number, e.g. "5"
    // for cell 5. It stays a child of the cell even while hidden.
    QPushButton* deleteButton(int k) const {
        return cell(k) ? cell(k)->findChild<QPushButton*>(QString::number(k)) : nullptr;
    }
    // A check box is named by cell and zero-based box index joined by three underscores, e.g. cell
    // 1, box 2 gives "1___2", whose text reads "3".
    QCheckBox* strategyBox(int k, int c) const {
        return cell(k)->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c));
    }
    // Cells whose add (or delete) button is shown.
    std::vector<int> cellsShowing(QPushButton* (CoincidencePage::*button)(int) const) const {
        std::vector<int> out;
        // Only cells 1 to 12 are looked at, the most the page holds.
        for (int k = 1; k <= 12; ++k) {
            QPushButton* b = (this->*button)(k);
            // A missing button and a hidden one both count as not shown, so an empty result means
            // no add or delete is offered anywhere.
            if (b && !b->isHidden()) out.push_back(k);
        }
        return out;
    }
    std::vector<int> addsShown() const { return cellsShowing(&CoincidencePage::addButton); }
    std::vector<int> deletesShown() const { return cellsShowing(&CoincidencePage::deleteButton); }
    // A cell counts as active when its style sheet holds the white colour "#FFFFFFFF"; cells past
    // the next free one lack it.
    bool active(int k) const { return cell(k)->styleSheet().contains(QStringLiteral("#FFFFFFFF")); }
    void add(int k) {
        // The ASSERT only leaves add itself, so a missing add button fails the test and the
        // caller's next checks still run.
        ASSERT_NE(addButton(k), nullptr) << k;
        addButton(k)->click();
    }
    // The value -99 marks a strategy with no saved list at all, which keeps it apart from an entry
    // that is present but empty.
    QVector<int> channelsOf(int k) { return savedStrategies().value(k, {-99}); }
};

TEST_F(CoincidencePage, AddAndDeletePerModel) {
    struct Case {
        Model model;
        int boxes;
        bool spacer;  // between the boxes and the read-out
    };
    // Each model gives its box count and whether the cell layout has a spacer: 4, 8 or 16 boxes, 8
    // for type 0x3820 with sub-type 0x03, and 2 for the RQ5010.
    for (const Case& c : {Case{{0x5040}, 4, true}, Case{{0x5080}, 8, true}, Case{{22}, 16, false},
                          Case{{0x3820, 0x03}, 8, true}, Case{{0x5010}, 2, false}}) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.model.type);
        open(c.model);
        EXPECT_EQ(addsShown(), std::vector<int>{1});
        EXPECT_TRUE(active(1));
        for (int k = 2; k <= 12; ++k) EXPECT_FALSE(active(k)) << k;

        add(1);
        EXPECT_EQ(look::coStrategyCount(window), 1);
        EXPECT_EQ(addButton(1), nullptr);
        // The RQ5010 takes one strategy only, so after the first add no cell offers another.
        EXPECT_EQ(addsShown(), c.model.type == 0x5010 ? std::vector<int>{} : std::vector<int>{2});
        EXPECT_EQ(deletesShown(), std::vector<int>{1});
        QStringList texts;
        for (int b = 0; b < c.boxes; ++b) {
            QCheckBox* box = strategyBox(1, b);
            ASSERT_NE(box, nullptr) << b;
            EXPECT_FALSE(box->isChecked());
            texts << box->text();
        }
        // The box one past the last index is absent, so the count is exact and not just a lower
        // bound.
        EXPECT_EQ(strategyBox(1, c.boxes), nullptr);
        EXPECT_EQ(texts.first(), QStringLiteral("1"));
        EXPECT_EQ(texts.last(), QString::number(c.boxes));
        auto* boxGrid = cell(1)->findChild<QGridLayout*>(QStringLiteral("2"));
        ASSERT_NE(boxGrid, nullptr);
        // Four boxes per grid row, rounded up: 2 or 4 boxes give 1 row, 8 give 2 and 16 give 4.
        EXPECT_EQ(boxGrid->rowCount(), (c.boxes + 3) / 4);
        QVBoxLayout* cellLayout = qobject_cast<QVBoxLayout*>(cell(1)->layout());
        bool spacer = false;
        for (int i = 0; i < cellLayout->count(); ++i)
            spacer |= cellLayout->itemAt(i)->spacerItem() != nullptr;
        EXPECT_EQ(spacer, c.spacer);
        auto* readout = cell(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        ASSERT_NE(readout, nullptr);
        EXPECT_TRUE(readout->isReadOnly());
        // The first label of the cell names the strategy's count, here the one of strategy 1.
        EXPECT_EQ(cell(1)->findChild<QLabel*>()->text(), QStringLiteral("C1符合计数"));

        deleteButton(1)->click();
        EXPECT_EQ(look::coStrategyCount(window), 0);
        // Deleting the only strategy makes cell 1 the free cell again, with its add button back
        // and cell 2 inactive.
        EXPECT_EQ(addsShown(), std::vector<int>{1}) << "the add button returns";
        EXPECT_EQ(deletesShown(), std::vector<int>{});
        EXPECT_TRUE(active(1));
        EXPECT_FALSE(active(2));
    }
}

TEST_F(CoincidencePage, TwelveAtMostAndOnlyTheLastDeletes) {
    open({0x5040});
    for (int k = 1; k <= 12; ++k) {
        add(k);
        EXPECT_EQ(look::coStrategyCount(window), k);
        // At k = 12 the page is full and no add button is left.
        EXPECT_EQ(addsShown(), k < 12 ? std::vector<int>{k + 1} : std::vector<int>{});
        EXPECT_EQ(deletesShown(), std::vector<int>{k});
        EXPECT_TRUE(active(k));
    }
    // The hidden delete button of strategy 5, pressed anyway: nothing goes.
    deleteButton(5)->click();
    // The button still exists, only hidden, and its click removed nothing.
    EXPECT_EQ(look::coStrategyCount(window), 12);
    EXPECT_NE(deleteButton(5), nullptr);

    deleteButton(12)->click();
    EXPECT_EQ(look::coStrategyCount(window), 11);
    EXPECT_EQ(addsShown(), std::vector<int>{12});
    EXPECT_EQ(deletesShown(), std::vector<int>{11});
    deleteButton(11)->click();
    EXPECT_EQ(addsShown(), std::vector<int>{11});
    // After two deletes the free cell is 11, so cell 12 loses its active style.
    EXPECT_FALSE(active(12)) << "the cell after the new add button is inactive again";
    add(11);
    EXPECT_EQ(addsShown(), std::vector<int>{12});
}

TEST_F(CoincidencePage, CheckedBoxesPerStrategy) {
    open({0x5080});
    add(1);
    add(2);
    // The saved list is filled only by box changes; adding strategies alone leaves it empty.
    EXPECT_TRUE(savedStrategies().isEmpty()) << "no list before a box is checked";
    QCheckBox* third = strategyBox(1, 2);
    third->setChecked(true);
    third->setChecked(false);
    third->setChecked(true);
    // Toggling on, off and on again leaves box 2 once, not twice.
    EXPECT_EQ(channelsOf(1), QVector<int>{2});
    strategyBox(1, 7)->setChecked(true);
    strategyBox(1, 0)->setChecked(true);
    // The boxes were checked in the order 2, 7, 0, yet the list reads {0, 2, 7}.
    EXPECT_EQ(channelsOf(1), (QVector<int>{0, 2, 7})) << "ascending";
    strategyBox(2, 3)->setChecked(true);
    strategyBox(2, 3)->setChecked(false);
    // Unchecking the last box keeps strategy 2's entry as an empty list, so channelsOf returns {}
    // and not {-99}.
    EXPECT_EQ(channelsOf(2), QVector<int>{}) << "an emptied list stays";

    deleteButton(2)->click();
    // Deleting a strategy removes its whole entry, while strategy 1's list is untouched.
    EXPECT_FALSE(savedStrategies().contains(2));
    EXPECT_EQ(channelsOf(1), (QVector<int>{0, 2, 7}));

    // The RQ5010's second box is its only stop channel (index 1).
    open({0x5010});
    add(1);
    strategyBox(1, 0)->setChecked(true);
    strategyBox(1, 1)->setChecked(true);
    EXPECT_EQ(channelsOf(1), (QVector<int>{0, 1}));
}

TEST_F(CoincidencePage, StrategiesFromAConfiguration) {
    open({0x5040});
    // The first argument is zero-based: index 0 fills cell 1 and index 1 fills cell 2, checking
    // the listed boxes.
    window->AddStrategyFromConfig(0, {0, 2});
    window->AddStrategyFromConfig(1, {3});
    EXPECT_EQ(look::coStrategyCount(window), 2);
    EXPECT_TRUE(strategyBox(1, 0)->isChecked());
    EXPECT_FALSE(strategyBox(1, 1)->isChecked());
    EXPECT_TRUE(strategyBox(1, 2)->isChecked());
    EXPECT_TRUE(strategyBox(2, 3)->isChecked());
    // The boxes are checked before they report changes, so none of this reaches the saved list.
    EXPECT_TRUE(savedStrategies().isEmpty()) << "checked before the boxes report changes";
    EXPECT_EQ(addsShown(), std::vector<int>{3});
    EXPECT_EQ(deletesShown(), std::vector<int>{2});

    // A cell that already holds a strategy is left as it is.
    window->AddStrategyFromConfig(0, {1});
    // Box 1 of cell 1 stays unchecked and no third strategy appears.
    EXPECT_FALSE(strategyBox(1, 1)->isChecked());
    EXPECT_EQ(look::coStrategyCount(window), 2);
}

}  // namespace
