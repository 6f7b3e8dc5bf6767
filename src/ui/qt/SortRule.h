#pragma once

#include <QDialog>
#include <optional>

#include "settings/SortRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace skivora {

// The Sorting page's dialog for one rule, for Add and for Edit. OK keeps the dialog
// open, with the reason on it, while the rule could not be kept.
class TSortRuleForm : public QDialog {
    Q_OBJECT

public:
    explicit TSortRuleForm(QWidget* owner);

    // Shows the rule and waits for the user: the rule as typed after OK, nullopt after
    // Cancel.
    std::optional<SortRule> Ask(const SortRule& rule);
    // The rule as the fields show it.
    SortRule Rule() const;

    QLineEdit* PatternsEdit;
    QLineEdit* SubfolderEdit;
    QCheckBox* FoldersCheckBox;
    // Empty and hidden until OK was refused.
    QLabel* RefusalLabel;
    QPushButton* OkButton;
    QPushButton* CancelButton;

private:
    void OkClicked();
};

}  // namespace skivora
