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
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "ui/qt/WindowHints.h"

namespace skivora {

namespace {

// How often a question asked on the user-interface thread itself looks at its stop
// signal: short enough that ending the program never waits on a dialog nobody answers.
constexpr std::chrono::milliseconds kStopPoll{20};

NoteAnswer Aborted(const NoteRequest& request) {
    NoteAnswer answer;
    answer.Result = NoteResult::Abort;
    answer.FileName = request.FileName;
    return answer;
}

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

// One worker's question. The flags and the answer are guarded by Shared::mutex; the
// dialog pointer is only touched on the user-interface thread.
struct NoteDialogPrompt::Exchange {
    NoteRequest Request;
    bool Done = false;
    bool Abandoned = false;
    NoteAnswer Answer;
    QPointer<TNoteForm> Dialog;
    // Raised once Done is set. The worker waits on it and on the program's stop together,
    // so a dialog left open for hours costs no wake-ups.
    platform::StopSignal Answered;

    void Finish(NoteAnswer answer) {
        Answer = std::move(answer);
        Done = true;
        Answered.Raise();
    }
};

// Outlives the prompt object, so that a worker still waiting when it goes finds out
// instead of touching a destroyed object.
struct NoteDialogPrompt::Shared {
    std::mutex Mutex;
    bool Alive = true;
    std::vector<std::shared_ptr<Exchange>> Pending;

    void Forget(const std::shared_ptr<Exchange>& exchange) {
        Pending.erase(std::remove(Pending.begin(), Pending.end(), exchange), Pending.end());
    }
};

NoteDialogPrompt::NoteDialogPrompt(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    // Once the application quits nobody is left to answer; questions still open then
    // must not wait for a stop signal that may come only after the message loop.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &NoteDialogPrompt::AbortAll);
    }
}

NoteDialogPrompt::~NoteDialogPrompt() {
    for (const auto& dialog : AbortPending()) {
        delete dialog.data();
    }
}

std::vector<QPointer<TNoteForm>> NoteDialogPrompt::AbortPending() {
    std::vector<QPointer<TNoteForm>> dialogs;
    std::lock_guard lock(shared_->Mutex);
    shared_->Alive = false;
    for (const auto& exchange : shared_->Pending) {
        if (!exchange->Done) {
            exchange->Finish(Aborted(exchange->Request));
        }
        dialogs.push_back(exchange->Dialog);
    }
    shared_->Pending.clear();
    return dialogs;
}

void NoteDialogPrompt::AbortAll() {
    // Every answer is settled before the first dialog goes, so that nothing a closing
    // dialog reports can count as an answer.
    for (const auto& dialog : AbortPending()) {
        if (dialog != nullptr) {
            dialog->done(TNoteForm::ResultAbort);
        }
    }
}

NoteAnswer NoteDialogPrompt::Ask(const NoteRequest& request, const platform::StopSignal& stop) {
    auto exchange = std::make_shared<Exchange>();
    exchange->Request = request;
    if (QThread::currentThread() == thread()) {
        return AskHere(exchange, stop);
    }

    // Kept in a local: the prompt object may be destroyed while this worker waits.
    const std::shared_ptr<Shared> shared = shared_;
    std::unique_lock lock(shared->Mutex);
    if (!shared->Alive || stop.IsRaised()) {
        return Aborted(request);
    }
    shared->Pending.push_back(exchange);
    // Posted while the lock is held, so the destructor cannot run in between.
    QMetaObject::invokeMethod(
        this, [this, exchange] { Open(exchange); }, Qt::QueuedConnection);

    while (!exchange->Done) {
        if (stop.IsRaised()) {
            // Left pending until the user-interface thread has closed the dialog, so
            // that the destructor still finds it should it run first.
            exchange->Abandoned = true;
            if (shared->Alive) {
                QMetaObject::invokeMethod(
                    this,
                    [shared, exchange] {
                        if (exchange->Dialog != nullptr) {
                            exchange->Dialog->done(TNoteForm::ResultAbort);
                        }
                        std::lock_guard lock(shared->Mutex);
                        shared->Forget(exchange);
                    },
                    Qt::QueuedConnection);
            }
            return Aborted(request);
        }
        lock.unlock();
        stop.WaitFor(-1, exchange->Answered);
        lock.lock();
    }
    shared->Forget(exchange);
    return exchange->Answer;
}

NoteAnswer NoteDialogPrompt::AskHere(const std::shared_ptr<Exchange>& exchange,
                                     const platform::StopSignal& stop) {
    const std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard lock(shared->Mutex);
        if (!shared->Alive || stop.IsRaised()) {
            return Aborted(exchange->Request);
        }
        shared->Pending.push_back(exchange);
    }
    Open(exchange);

    // Waiting here for our own answer would block the very thread that must deliver it,
    // so the events go on in a local loop until the dialog ends.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kStopPoll);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        bool done = false;
        {
            std::lock_guard lock(shared->Mutex);
            done = exchange->Done;
        }
        if (done) {
            loop.quit();
        } else if (stop.IsRaised() && exchange->Dialog != nullptr) {
            exchange->Dialog->done(TNoteForm::ResultAbort);
        }
    });
    poll.start();
    loop.exec();

    // The loop also ends when the application quits; the dialog then goes unanswered.
    if (exchange->Dialog != nullptr && exchange->Dialog->isVisible()) {
        exchange->Dialog->done(TNoteForm::ResultAbort);
    }
    std::lock_guard lock(shared->Mutex);
    if (!exchange->Done) {
        exchange->Finish(Aborted(exchange->Request));
    }
    shared->Forget(exchange);
    return exchange->Answer;
}

void NoteDialogPrompt::Open(const std::shared_ptr<Exchange>& exchange) {
    {
        std::lock_guard lock(shared_->Mutex);
        if (exchange->Abandoned || exchange->Done) {
            shared_->Forget(exchange);
            return;
        }
    }

    auto* form = new TNoteForm();
    form->FileNameEdit()->setText(QString::fromStdU16String(exchange->Request.FileName));
    form->FileNameEdit()->setEnabled(exchange->Request.FileNameEnabled);
    exchange->Dialog = form;

    connect(form, &QDialog::finished, form, [shared = shared_, exchange, form](int result) {
        NoteAnswer answer;
        answer.Result = ToResult(result);
        answer.FileName = form->FileNameEdit()->text().toStdU16String();
        answer.Text = form->NoteText();
        {
            std::lock_guard lock(shared->Mutex);
            if (!exchange->Done) {
                exchange->Finish(std::move(answer));
            }
        }
        form->deleteLater();
    });
    // A dialog destroyed before it gave a result (its window torn down with the program)
    // was never answered.
    connect(form, &QObject::destroyed, [shared = shared_, exchange] {
        std::lock_guard lock(shared->Mutex);
        if (!exchange->Done) {
            exchange->Finish(Aborted(exchange->Request));
        }
    });

    // Not application-modal: several batches may wait for notes at once, and each of
    // their dialogs must stay answerable on its own.
    form->show();
    form->raise();
    form->activateWindow();
    if (exchange->Request.FileNameEnabled) {
        form->FileNameEdit()->setFocus();
    } else {
        form->NoteMemo()->setFocus();
    }
}

}  // namespace skivora
