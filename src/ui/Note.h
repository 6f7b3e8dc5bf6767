#pragma once

#include <QDialog>
#include <QObject>
#include <memory>
#include <string>

#include "engine/NotePrompt.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace skivora {

// The small window in which the user writes a batch's note, moves the batch without
// one, or aborts it. Its result is 1, 2 or 3, as NoteResult counts them.
class TNoteForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int ResultConfirm = static_cast<int>(NoteResult::Confirm);
    static constexpr int ResultNoNote = static_cast<int>(NoteResult::NoNote);
    static constexpr int ResultAbort = static_cast<int>(NoteResult::Abort);

    explicit TNoteForm(QWidget* parent = nullptr);

    QLineEdit* FileNameEdit() const { return fileNameEdit_; }
    QPlainTextEdit* NoteMemo() const { return noteMemo_; }
    QPushButton* OKButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPushButton* AbortButton() const { return abortButton_; }

    // The note as the field holds it, its lines separated by CR LF.
    std::u16string NoteText() const;

    // Escape, the close box and every other way out but the buttons mean "no note".
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* fileNameEdit_;
    QPlainTextEdit* noteMemo_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* abortButton_;
};

// Lets batch workers ask for notes: each call opens its own dialog on the user-interface
// thread and waits there for that dialog's answer, so several can be open at once.
class NoteDialogPrompt : public QObject, public NotePrompt {
    Q_OBJECT

public:
    // Must be created on the user-interface thread.
    explicit NoteDialogPrompt(QObject* parent = nullptr);
    ~NoteDialogPrompt() override;

    NoteAnswer Ask(const NoteRequest& request, const platform::StopSignal& stop) override;

private:
    struct Exchange;
    struct Shared;

    // On the user-interface thread: shows the dialog of one exchange.
    void Open(const std::shared_ptr<Exchange>& exchange);
    NoteAnswer AskHere(const std::shared_ptr<Exchange>& exchange, const platform::StopSignal& stop);

    std::shared_ptr<Shared> shared_;
};

}  // namespace skivora
