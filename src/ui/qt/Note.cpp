#include "ui/qt/Note.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <chrono>

#include "ui/qt/WindowHints.h"

namespace skivora {

namespace {

// How often a question asked on the user-interface thread itself looks at its answer
// and its stop signal: short enough that ending the program never waits on a dialog nobody answers.
constexpr std::chrono::milliseconds kStopPoll{20};

NoteResult ToResult(int dialogResult) {
    switch (dialogResult) {
        case TNoteForm::ResultConfirm:
            return NoteResult::Confirm;
        case TNoteForm::ResultAbort:
            return NoteResult::Abort;
        default:
            return NoteResult::NoNote;
    }
}

}  // namespace

TNoteForm::TNoteForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      fileNameEdit_(new QLineEdit(this)),
      noteMemo_(new QPlainTextEdit(this)),
      okButton_(new QPushButton(QStringLiteral("&OK"), this)),
      cancelButton_(new QPushButton(QStringLiteral("&Don't save note"), this)),
      abortButton_(new QPushButton(QStringLiteral("&Abort"), this)) {
    setWindowTitle(QStringLiteral("Quick Note"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    auto* fileNameLabel = new QLabel(QStringLiteral("File name:"), this);
    fileNameLabel->setObjectName(QStringLiteral("Label1"));
    auto* descriptionLabel = new QLabel(QStringLiteral("Description:"), this);
    descriptionLabel->setObjectName(QStringLiteral("Label2"));
    fileNameEdit_->setObjectName(QStringLiteral("FileNameEdit"));
    noteMemo_->setObjectName(QStringLiteral("NoteMemo"));
    noteMemo_->setPlainText(QStringLiteral("[Description here]"));
    noteMemo_->setTabChangesFocus(true);
    okButton_->setObjectName(QStringLiteral("OKButton"));
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    abortButton_->setObjectName(QStringLiteral("AbortButton"));
    okButton_->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(3, 8, 3, 0);
    grid->setVerticalSpacing(6);
    grid->addWidget(fileNameLabel, 0, 0);
    grid->addWidget(fileNameEdit_, 0, 1);
    grid->addWidget(descriptionLabel, 1, 0, 1, 2);
    grid->addWidget(noteMemo_, 2, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(abortButton_);
    buttons->addStretch();
    grid->addLayout(buttons, 3, 0, 1, 2);
    grid->setRowStretch(2, 1);
    setFixedSize(QSize(344, 225).expandedTo(minimumSizeHint()));

    connect(okButton_, &QPushButton::clicked, this, [this] { done(ResultConfirm); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { done(ResultNoNote); });
    connect(abortButton_, &QPushButton::clicked, this, [this] { done(ResultAbort); });

    // The dialog's keys must work whichever control has the focus, before the control
    // itself can swallow them.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

void TNoteForm::showEvent(QShowEvent* event) {
    KeepFixedSizeFrame(this);
    QDialog::showEvent(event);
}

std::u16string TNoteForm::NoteText() const {
    // The raw text keeps what the user typed (no-break spaces stay); only the block and
    // line separators become the CR LF that the note file and the log expect.
    const QString raw = noteMemo_->document()->toRawText();
    std::u16string text;
    text.reserve(static_cast<std::size_t>(raw.size()) + 16);
    for (const QChar ch : raw) {
        if (ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator || ch == u'\n') {
            text += u"\r\n";
        } else {
            text += static_cast<char16_t>(ch.unicode());
        }
    }
    return text;
}

void TNoteForm::reject() {
    done(ResultNoNote);
}

void TNoteForm::closeEvent(QCloseEvent* event) {
    // Only the window system sends a spontaneous close: the user's close box. Every
    // other close is the program's own, above all the one each window gets when the
    // application quits, and must not move a batch nobody answered.
    if (isVisible()) {
        done(event->spontaneous() ? ResultNoNote : ResultAbort);
    }
    event->accept();
}

bool TNoteForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
        if (watched == noteMemo_ && key->key() == Qt::Key_A &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            noteMemo_->selectAll();
            return true;
        }
        if (watched == fileNameEdit_ &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            done(ResultConfirm);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

NoteDialogPrompt::NoteDialogPrompt(QObject* parent) : QObject(parent), questions_(*this) {
    // Once the application quits nobody is left to answer; questions still open then
    // must not wait for a stop signal that may come only after the message loop.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &NoteDialogPrompt::AbortAll);
    }
}

NoteDialogPrompt::~NoteDialogPrompt() {
    ending_ = true;
    questions_.AbortAll();
}

void NoteDialogPrompt::AbortAll() {
    questions_.AbortAll();
}

NoteAnswer NoteDialogPrompt::Ask(const NoteRequest& request, const platform::StopSignal& stop) {
    return questions_.Ask(request, stop);
}

void NoteDialogPrompt::WakeInterface() {
    // A call still queued when the prompt goes is dropped with it.
    QMetaObject::invokeMethod(
        this, [this] { questions_.Sweep(); }, Qt::QueuedConnection);
}

void NoteDialogPrompt::RunUntil(const platform::StopSignal& answered,
                                const platform::StopSignal& stop) {
    // The loop also ends when the application quits.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kStopPoll);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (answered.IsRaised() || stop.IsRaised()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
}

void NoteDialogPrompt::Close(NoteTicket ticket) {
    const auto found = forms_.find(ticket);
    if (found == forms_.end()) {
        return;
    }
    const QPointer<TNoteForm> form = found->second;
    forms_.erase(found);
    if (form == nullptr) {
        return;
    }
    if (ending_) {
        delete form.data();
    } else {
        form->done(TNoteForm::ResultAbort);
    }
}

bool NoteDialogPrompt::Open(NoteTicket ticket, const NoteRequest& request) {
    auto* form = new TNoteForm();
    form->FileNameEdit()->setText(QString::fromStdU16String(request.FileName));
    form->FileNameEdit()->setEnabled(request.FileNameEnabled);
    forms_[ticket] = form;

    connect(form, &QDialog::finished, this, [this, ticket, form](int result) {
        NoteAnswer answer;
        answer.Result = ToResult(result);
        answer.FileName = form->FileNameEdit()->text().toStdU16String();
        answer.Text = form->NoteText();
        forms_.erase(ticket);
        questions_.Answer(ticket, std::move(answer));
        form->deleteLater();
    });
    // A dialog destroyed before it gave a result (its window torn down with the program)
    // was never answered.
    connect(form, &QObject::destroyed, this, [this, ticket] {
        forms_.erase(ticket);
        questions_.Abandon(ticket);
    });

    // Not application-modal: several batches may wait for notes at once, and each of
    // their dialogs must stay answerable on its own.
    form->show();
    form->raise();
    form->activateWindow();
    if (request.FileNameEnabled) {
        form->FileNameEdit()->setFocus();
    } else {
        form->NoteMemo()->setFocus();
    }
    return true;
}

}  // namespace skivora
