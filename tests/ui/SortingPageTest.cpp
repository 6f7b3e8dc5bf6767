/*
 * Works the sort-rule page of the main form through its own widgets and compares what the list
 * shows with what the settings hold. One case goes through the modal rule dialog, the other
 * through the buttons that add the common rules, move a rule and remove it. Both edit rows in the
 * form first, check that TOptions has not followed, then call SaveActionExecute() and load a
 * second TOptions to see what was stored. The small helpers turn the list and the button states
 * into values that one QCOMPARE can check.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/qt/Main.h"
#include "ui/qt/SortRule.h"
#include "ui/rules/SortRulesPage.h"

using namespace skivora;
using skivora::test::FakeHome;

namespace {

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

QStringList Rows(const TMainForm& form) {
    QStringList rows;
    for (int i = 0; i < form.SortRuleListBox->count(); ++i) {
        rows << form.SortRuleListBox->item(i)->text();
    }
    return rows;
}

// Expected rows come from SortRuleCaption itself, so the comparisons pin which rules are listed
// and in what order, not how a caption is worded.
QStringList Captions(const SortRuleList& rules) {
    QStringList rows;
    for (const SortRule& rule : rules) {
        rows << Q(SortRuleCaption(rule));
    }
    return rows;
}

// Which of Edit, Remove, Up and Down can be clicked, as "ERUD" with "-" for a greyed one.
QString Enabled(const TMainForm& form) {
    QString state;
    state += form.EditRuleButton->isEnabled() ? "E" : "-";
    state += form.RemoveRuleButton->isEnabled() ? "R" : "-";
    state += form.RuleUpButton->isEnabled() ? "U" : "-";
    state += form.RuleDownButton->isEnabled() ? "D" : "-";
    return state;
}

// Clicks the button, and answers the rule dialog that it opens as a user would, while
// the dialog waits.
void ClickAndAnswer(TMainForm& form, QPushButton* button,
                    const std::function<void(TSortRuleForm&)>& answer) {
    bool answered = false;
    // The timer has to be queued before the click: click() returns only after the dialog closes,
    // so the answer must run from the event loop that turns inside it.
    QTimer::singleShot(0, &form, [&] {
        TSortRuleForm& dialog = *form.SortRuleForm;
        QVERIFY(dialog.isVisible());
        answer(dialog);
        answered = true;
        // A failed check inside answer returns from answer alone and may leave the dialog open.
        // Cancelling it lets click() return, so the test doesn't hang.
        if (dialog.isVisible()) {
            dialog.CancelButton->click();
        }
    });
    button->click();
    QVERIFY(answered);
    QVERIFY(!form.SortRuleForm->isVisible());
}

}  // namespace

class SortingPageTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls initTestCase by its name before the first test, then the other private slots in
    // the order declared.
    void initTestCase();
    void RuleAddedThroughTheDialogIsSaved();
    void RemoveUpDownAndCommonRules();
};

void SortingPageTest::initTestCase() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skivora-test-bus");
}

void SortingPageTest::RuleAddedThroughTheDialogIsSaved() {
    // Declared first, so it is destroyed last and outlasts the options and the form.
    FakeHome home;
    TOptions options;
    TMainForm form(options);
    QCOMPARE(form.PageControl->count(), 4);
    QCOMPARE(form.PageControl->tabText(3), QStringLiteral("Sorting"));
    // isVisible() needs every ancestor shown, so the form must be shown and its fourth tab
    // selected before the check below.
    form.show();
    form.PageControl->setCurrentIndex(3);
    QVERIFY(form.SortRuleListBox->isVisible() && form.AddCommonRulesButton->isVisible());
    QCOMPARE(form.SortRuleListBox->count(), 0);
    QCOMPARE(Enabled(form), QStringLiteral("----"));

    // OK is refused with the reason while the subfolder is no single folder's name; the
    // fields keep what was typed, so the user mends it in place.
    ClickAndAnswer(form, form.AddRuleButton, [](TSortRuleForm& dialog) {
        QVERIFY(dialog.PatternsEdit->text().isEmpty() && !dialog.FoldersCheckBox->isChecked());
        dialog.PatternsEdit->setText(QStringLiteral("*.photos; *.album"));
        dialog.SubfolderEdit->setText(QStringLiteral("../Albums"));
        dialog.FoldersCheckBox->click();
        dialog.OkButton->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.RefusalLabel->isVisible());
        QCOMPARE(dialog.RefusalLabel->text(),
                 Q(SortRuleRefusal({u"*.photos; *.album", u"../Albums", true})));
        dialog.SubfolderEdit->setText(QStringLiteral("Albums"));
        dialog.OkButton->click();
        QVERIFY(!dialog.isVisible());
    });
    const SortRule albums{u"*.photos; *.album", u"Albums", true};
    QCOMPARE(Rows(form), Captions({albums}));
    // The added rule is selected, and as the only row it is both first and last, so it can move
    // neither way.
    QCOMPARE(Enabled(form), QStringLiteral("ER--"));

    // Cancel changes nothing; Edit opens on the rule and replaces it.
    ClickAndAnswer(form, form.AddRuleButton, [](TSortRuleForm& dialog) {
        QVERIFY(!dialog.RefusalLabel->isVisible());
        dialog.PatternsEdit->setText(QStringLiteral("*.x"));
        dialog.SubfolderEdit->setText(QStringLiteral("X"));
        dialog.CancelButton->click();
    });
    QCOMPARE(Rows(form), Captions({albums}));
    ClickAndAnswer(form, form.EditRuleButton, [](TSortRuleForm& dialog) {
        QCOMPARE(dialog.PatternsEdit->text(), QStringLiteral("*.photos; *.album"));
        QCOMPARE(dialog.SubfolderEdit->text(), QStringLiteral("Albums"));
        QVERIFY(dialog.FoldersCheckBox->isChecked());
        dialog.SubfolderEdit->setText(QStringLiteral("Photo albums"));
        dialog.OkButton->click();
    });
    const SortRule edited{u"*.photos; *.album", u"Photo albums", true};
    QCOMPARE(Rows(form), Captions({edited}));
    QVERIFY(options.SortRules.empty());  // the settings change only on Save

    form.SaveActionExecute();
    QCOMPARE(options.SortRules, SortRuleList({edited}));
    QCOMPARE(options.Snapshot()->SortRules, SortRuleList({edited}));  // the engine sees it
    // A fresh object can get the rule only from what Save stored, not from memory.
    TOptions reread;
    reread.Load();
    QCOMPARE(reread.SortRules, SortRuleList({edited}));
}

void SortingPageTest::RemoveUpDownAndCommonRules() {
    FakeHome home;
    const SortRule own{u"*.kra", u"Drawings"};
    const SortRuleList common = CommonSortRules();
    {
        TOptions earlier;
        earlier.SortRules = {own, common[1]};
        QVERIFY(earlier.Save());
    }
    // No Load() is called here, yet the rows below must already be the ones saved by the earlier
    // object.
    TOptions options;
    TMainForm form(options);
    QCOMPARE(Rows(form), Captions({own, common[1]}));

    // The common rule already there is not added again.
    form.AddCommonRulesButton->click();
    // The rule already present keeps its place, and the missing ones are appended in their own
    // order.
    QCOMPARE(Rows(form), Captions({own, common[1], common[0], common[2], common[3]}));
    form.AddCommonRulesButton->click();
    QCOMPARE(form.SortRuleListBox->count(), 5);
    QCOMPARE(Enabled(form), QStringLiteral("----"));

    form.SortRuleListBox->setCurrentRow(0);
    QCOMPARE(Enabled(form), QStringLiteral("ER-D"));
    // The selection follows the moved rule from row 0 to row 1, so a further click would move the
    // same rule.
    form.RuleDownButton->click();
    QCOMPARE(Rows(form), Captions({common[1], own, common[0], common[2], common[3]}));
    QCOMPARE(form.SortRuleListBox->currentRow(), 1);
    QCOMPARE(Enabled(form), QStringLiteral("ERUD"));
    form.SortRuleListBox->setCurrentRow(4);
    QCOMPARE(Enabled(form), QStringLiteral("ERU-"));
    form.RuleUpButton->click();
    QCOMPARE(Rows(form), Captions({common[1], own, common[0], common[3], common[2]}));
    // Up took common[3] from row 4 to row 3, so that is the rule removed. common[2] slides up into
    // row 3 and becomes the selected last row.
    form.RemoveRuleButton->click();
    QCOMPARE(Rows(form), Captions({common[1], own, common[0], common[2]}));
    QCOMPARE(form.SortRuleListBox->currentRow(), 3);
    QCOMPARE(options.SortRules, SortRuleList({own, common[1]}));

    form.SaveActionExecute();
    TOptions reread;
    reread.Load();
    QCOMPARE(reread.SortRules, SortRuleList({common[1], own, common[0], common[2]}));
}

QTEST_MAIN(SortingPageTest)
#include "SortingPageTest.moc"
