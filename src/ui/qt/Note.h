#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <map>
#include <string>

#include "engine/NotePrompt.h"
#include "ui/rules/NoteQuestions.h"
#include "ui/rules/NoteWindows.h"

class QCloseEvent;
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

    // Escape means "no note": it is the user's own key.
    void reject() override;

protected:
    // The close box is the user's "no note" only when the close comes from the window
    // system. A close the program makes itself (the application quitting closes every
    // window) answers nothing, so it aborts the batch.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* fileNameEdit_;
    QPlainTextEdit* noteMemo_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* abortButton_;
};

// Lets batch workers ask for notes: each question gets its own dialog on the
// user-interface thread, so several can be open at once. NoteQuestions decides who
// waits and who may answer; this class only shows, closes and reports the dialogs.
class NoteDialogPrompt : public QObject, public NotePrompt, private NoteWindows {
    Q_OBJECT

public:
    // Must be created on the user-interface thread.
    explicit NoteDialogPrompt(QObject* parent = nullptr);
    ~NoteDialogPrompt() override;

    NoteAnswer Ask(const NoteRequest& request, const platform::StopSignal& stop) override;

    // Answers every open question with Abort, closes its dialog, and aborts every later
    // question at once. The program calls it on the way out, and it runs by itself when
    // the application is about to quit. On the user-interface thread only.
    void AbortAll();

private:
    void WakeInterface() override;
    bool Open(NoteTicket ticket, const NoteRequest& request) override;
    void Close(NoteTicket ticket) override;
    void RunUntil(const platform::StopSignal& answered, const platform::StopSignal& stop) override;

    NoteQuestions questions_;
    // The open dialogs; only touched on the user-interface thread.
    std::map<NoteTicket, QPointer<TNoteForm>> forms_;
    // Set while the prompt is destroyed: its dialogs go at once, with no event loop
    // left to delete them later.
    bool ending_ = false;
};

}  // namespace skivora
