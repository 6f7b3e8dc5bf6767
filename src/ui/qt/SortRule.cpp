/*
 * Runs a modal dialog that edits one sorting rule and hands back what was typed. Ask fills the
 * fields from the given rule and blocks in exec. OK leads to OkClicked, which reads the fields
 * through Rule and closes the dialog only when SortRuleRefusal returns an empty text. Ask then
 * reads the same fields again, so the rule it returns is the one that just passed the check.
 */
#include "ui/qt/SortRule.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/rules/SortRulesPage.h"

namespace skivora {

namespace {

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

}  // namespace

TSortRuleForm::TSortRuleForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Sorting rule"));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    PatternsEdit = new QLineEdit(this);
    PatternsEdit->setPlaceholderText(QStringLiteral("*.jpg; *.png"));
    SubfolderEdit = new QLineEdit(this);
    SubfolderEdit->setPlaceholderText(QStringLiteral("Pictures"));
    fields->addRow(QStringLiteral("&Patterns:"), PatternsEdit);
    fields->addRow(QStringLiteral("&Subfolder:"), SubfolderEdit);
    layout->addLayout(fields);
    FoldersCheckBox = new QCheckBox(QStringLiteral("For &folders"), this);
    layout->addWidget(FoldersCheckBox);
    RefusalLabel = new QLabel(this);
    RefusalLabel->setWordWrap(true);
    // With Qt's automatic format, a reason that contains something like <b> would be drawn as
    // markup instead of shown as it is.
    RefusalLabel->setTextFormat(Qt::PlainText);
    RefusalLabel->hide();
    layout->addWidget(RefusalLabel);
    auto* buttons = new QDialogButtonBox(this);
    OkButton = buttons->addButton(QDialogButtonBox::Ok);
    CancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(OkButton, &QPushButton::clicked, this, &TSortRuleForm::OkClicked);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Long patterns fit without the dialog growing past the main window.
    setMinimumWidth(320);
}

SortRule TSortRuleForm::Rule() const {
    return {PatternsEdit->text().toStdU16String(), SubfolderEdit->text().toStdU16String(),
            FoldersCheckBox->isChecked()};
}

std::optional<SortRule> TSortRuleForm::Ask(const SortRule& rule) {
    PatternsEdit->setText(Q(rule.Patterns));
    SubfolderEdit->setText(Q(rule.Subfolder));
    FoldersCheckBox->setChecked(rule.Folders);
    // The form can be asked again, and a reason left from an earlier round would seem to speak of
    // the new rule.
    RefusalLabel->clear();
    RefusalLabel->hide();
    PatternsEdit->setFocus();
    // Escape and the window's close button end in a rejection too, so they count as Cancel.
    if (exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return Rule();
}

void TSortRuleForm::OkClicked() {
    const std::u16string refusal = SortRuleRefusal(Rule());
    if (refusal.empty()) {
        accept();
        return;
    }
    RefusalLabel->setText(Q(refusal));
    RefusalLabel->show();
}

}  // namespace skivora
