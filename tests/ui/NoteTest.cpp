/*
 * Checks the note dialog by itself and the prompt through which worker threads ask the user for a
 * note. An Asker plays the worker: it blocks in Ask on its own thread while the test, on the
 * interface thread, finds the dialog by its file name and answers it, closes it or ends the
 * program around it. Waiting on the interface thread is mostly done with the QTRY macros, since
 * they keep handling the events that the dialogs depend on. The answer of an Asker may be read
 * only once its done flag is set. Whenever the user gave no answer, the result must be Abort and
 * no dialog may stay on the screen.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/Watch.h"
#include "support/TestSupport.h"
#include "ui/qt/Note.h"

using namespace skivora;

namespace {

// What a row does to the dialog. CloseBox and ProgramClose both end in a close event, but only the
// first comes from the user, and the results differ.
enum class Action {
    Escape,
    Return,
    KeypadEnter,
    ClickOk,
    ClickDontSave,
    ClickAbort,
    CloseBox,
    ProgramClose
};

// The ways the program can end while workers wait for their notes.
enum class Ending { Quit, StopThenQuit, QuitThenStop, DialogsDestroyed, AbortAll };

// Goes through the windows of the whole application, so it also finds dialogs that a prompt made
// out of the test's reach. Hidden ones are left out: a dialog that is answered but not yet deleted
// does not count. Widgets belong to the interface thread, so call it only there.
QList<TNoteForm*> VisibleNoteForms() {
    QList<TNoteForm*> forms;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<TNoteForm*>(widget);
        if (form != nullptr && form->isVisible()) {
            forms.push_back(form);
        }
    }
    return forms;
}

// Returns nullptr when no visible dialog shows that name. The name is the only key, so requests
// open at the same time need different ones.
TNoteForm* FormFor(const QString& fileName) {
    for (TNoteForm* form : VisibleNoteForms()) {
        if (form->FileNameEdit()->text() == fileName) {
            return form;
        }
    }
    return nullptr;
}

// A batch worker waiting in Ask on its own thread. Going out of scope stops and joins
// it, so a failed check never leaves a thread blocked behind the test.
struct Asker {
    Asker(NotePrompt& prompt, NoteRequest request, bool stopFirst = false) {
        if (stopFirst) {
            stop.Raise();
        }
        // The thread starts in the body of the constructor, when all members already exist,
        // because it uses stop, answer and done at once. The request is copied into the thread, as
        // the caller's object is gone soon; the prompt is only referred to.
        thread = std::thread([this, &prompt, request] {
            answer = prompt.Ask(request, stop);
            // Set after the answer is complete. Since the flag is atomic, a test that sees it true
            // also sees the whole answer.
            done = true;
        });
    }
    // The order matters: joining first would wait for a worker that is itself still waiting for
    // the signal.
    ~Asker() {
        stop.Raise();
        thread.join();
    }

    platform::StopSignal stop;
    std::atomic<bool> done{false};
    NoteAnswer answer;
    std::thread thread;
};

// Types any text, also what QTest::keyClicks cannot (it takes Latin-1 only).
void Type(QWidget* widget, const QString& text) {
    // The character travels as the text of the event, with no key code for it. The loop sends one
    // event for each UTF-16 unit.
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

NoteRequest Request(const char16_t* fileName, bool enabled) {
    NoteRequest request;
    request.FileName = fileName;
    request.FileNameEnabled = enabled;
    return request;
}

}  // namespace

// Both types are columns of test tables, and Qt can store them there only when they are declared
// as metatypes. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Ending)

class NoteTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and each row. Dialogs still on the screen would be counted by
    // the next test, so it waits until they are gone.
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(VisibleNoteForms().isEmpty(), 20000); }

    // The results are 1 for saving the note, 2 for going on without one and 3 for abort. "control"
    // is the object name of the widget that gets the key or click; an empty one means the dialog
    // itself.
    void eachWayOutGivesItsResult_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("escape in file name") << "FileNameEdit" << Action::Escape << 2;
        QTest::newRow("escape in note") << "NoteMemo" << Action::Escape << 2;
        QTest::newRow("escape on a button") << "AbortButton" << Action::Escape << 2;
        QTest::newRow("enter in file name") << "FileNameEdit" << Action::Return << 1;
        // The keypad key has its own key code, so it needs a row besides the usual Enter.
        QTest::newRow("keypad enter in file name") << "FileNameEdit" << Action::KeypadEnter << 1;
        QTest::newRow("ok") << "OKButton" << Action::ClickOk << 1;
        QTest::newRow("don't save note") << "CancelButton" << Action::ClickDontSave << 2;
        QTest::newRow("abort") << "AbortButton" << Action::ClickAbort << 3;
        QTest::newRow("close box") << "" << Action::CloseBox << 2;
        // The application quitting closes every window this way: nobody answered.
        QTest::newRow("closed by the program") << "" << Action::ProgramClose << 3;
    }

    void eachWayOutGivesItsResult() {
        QFETCH(QString, control);
        QFETCH(Action, action);
        QFETCH(int, result);

        TNoteForm form;
        // Connected before the dialog is shown, so that no signal can be missed.
        QSignalSpy finished(&form, &QDialog::finished);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget* target = control.isEmpty() ? &form : form.findChild<QWidget*>(control);
        QVERIFY(target != nullptr);
        switch (action) {
            case Action::Escape:
                QTest::keyClick(target, Qt::Key_Escape);
                break;
            case Action::Return:
                QTest::keyClick(target, Qt::Key_Return);
                break;
            case Action::KeypadEnter:
                QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
                break;
            case Action::ClickOk:
            case Action::ClickDontSave:
            case Action::ClickAbort:
                QTest::mouseClick(target, Qt::LeftButton);
                break;
            case Action::CloseBox: {
                // What the window system delivers when the user clicks the close box.
                QCloseEvent close;
                // Marks the event as coming from the window system. The mark is what sets this row
                // apart from ProgramClose, whose close event is sent by the program itself.
                QSpontaneKeyEvent::setSpontaneous(&close);
                // Calls notify directly because sendEvent would clear the mark again before
                // delivering the event.
                QApplication::instance()->notify(&form, &close);
                break;
            }
            case Action::ProgramClose:
                form.close();
                break;
        }
        // Exactly one signal: a way out that finished the dialog twice would fail here, even with
        // the right result.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), result);
        QVERIFY(!form.isVisible());
    }

    // Enter closes the dialog from the file name field but must only break the line in the note
    // field. The test also checks the line ends that the note is handed over with.
    void noteFieldKeepsEnterAndSelectsAll() {
        TNoteForm form;
        QSignalSpy finished(&form, &QDialog::finished);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QPlainTextEdit* memo = form.NoteMemo();
        QCOMPARE(memo->toPlainText(), QStringLiteral("[Description here]"));

        // With the proposed text selected, the first typed letter replaces all of it.
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(memo->textCursor().selectedText(), QStringLiteral("[Description here]"));
        QTest::keyClicks(memo, QStringLiteral("one"));
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClick(memo, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClicks(memo, QStringLiteral("two"));

        QVERIFY(form.isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(memo->toPlainText(), QStringLiteral("one\n\ntwo"));
        // Each "\n" in the field becomes "\r\n" in the note, the empty line included.
        QCOMPARE(form.NoteText(), std::u16string(u"one\r\n\r\ntwo"));
    }

    // Two workers wait at the same time, each for its own dialog. Answering the second one first
    // shows that the answers are not mixed up and that the dialogs need not close in the order
    // they were opened.
    void workersAskingAtOnceGetTheirOwnAnswers() {
        NoteDialogPrompt prompt;
        Asker first(prompt, Request(u"/target/first.txt", true));
        Asker second(prompt, Request(u"/target/second.txt", false));
        QTRY_COMPARE_WITH_TIMEOUT(VisibleNoteForms().size(), 2, 20000);
        TNoteForm* firstForm = FormFor(QStringLiteral("/target/first.txt"));
        TNoteForm* secondForm = FormFor(QStringLiteral("/target/second.txt"));
        QVERIFY(firstForm != nullptr && secondForm != nullptr);

        // Without note files the proposed path is shown but cannot be changed.
        QVERIFY(firstForm->FileNameEdit()->isEnabled());
        QVERIFY(!secondForm->FileNameEdit()->isEnabled());
        // A disabled field ignores the keys, so the text must be unchanged.
        QTest::keyClicks(secondForm->FileNameEdit(), QStringLiteral("zz"));
        QCOMPARE(secondForm->FileNameEdit()->text(), QStringLiteral("/target/second.txt"));

        // The later dialog is answered first; the earlier one must stay open and waiting.
        secondForm->NoteMemo()->setPlainText(QStringLiteral("a\nb"));
        QTest::mouseClick(secondForm->OKButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(second.done, 20000);
        QCOMPARE(second.answer.Result, NoteResult::Confirm);
        QCOMPARE(second.answer.FileName, std::u16string(u"/target/second.txt"));
        QCOMPARE(second.answer.Text, std::u16string(u"a\r\nb"));
        // The first worker must not have been woken by the other one's answer.
        QVERIFY(!first.done);
        QCOMPARE(VisibleNoteForms(), QList<TNoteForm*>{firstForm});

        firstForm->FileNameEdit()->selectAll();
        Type(firstForm->FileNameEdit(), QStringLiteral("/target/ünï.txt"));
        QTest::mouseClick(firstForm->AbortButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(first.done, 20000);
        QCOMPARE(first.answer.Result, NoteResult::Abort);
        // Abort still hands back what the fields held, so the changed file name and the untouched
        // proposal for the note both arrive.
        QCOMPARE(first.answer.FileName, std::u16string(u"/target/ünï.txt"));
        QCOMPARE(first.answer.Text, std::u16string(u"[Description here]"));
    }

    void raisedStopAbortsTheQuestion_data() {
        QTest::addColumn<bool>("dialogShown");
        QTest::newRow("before the dialog shows") << false;
        QTest::newRow("while the dialog is open") << true;
    }

    // The worker must come back both when its dialog is already open and when the signal is raised
    // before the interface thread had a chance to show it.
    void raisedStopAbortsTheQuestion() {
        QFETCH(bool, dialogShown);
        NoteDialogPrompt prompt;
        Asker asker(prompt, Request(u"/target/note.txt", true));
        if (dialogShown) {
            QTRY_COMPARE_WITH_TIMEOUT(VisibleNoteForms().size(), 1, 20000);
            asker.stop.Raise();
            QTRY_VERIFY_WITH_TIMEOUT(asker.done, 5000);
        } else {
            // No events are handled meanwhile: the worker must come back on its own.
            asker.stop.Raise();
            // This wait handles no events, unlike the QTRY macros. A worker that needed the
            // interface thread to get out of Ask would run into the time limit.
            QVERIFY(test::WaitUntil([&] { return asker.done.load(); },
                                    std::chrono::milliseconds(5000)));
        }
        QCOMPARE(asker.answer.Result, NoteResult::Abort);
        // Nobody is left to answer, so no dialog may stay (or come up) on the screen.
        QCoreApplication::processEvents();
        // Events had to be handled first: a request to show the dialog could still have been
        // queued, and the screen would look empty only because it had not been served.
        QTRY_VERIFY_WITH_TIMEOUT(VisibleNoteForms().isEmpty(), 20000);
    }

    // However the program ends, a worker whose dialog the user did not answer gets
    // Abort, in whichever order the dialogs close and the stop signal comes.
    void endingProgramAbortsEveryOpenQuestion_data() {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("application quits") << Ending::Quit;
        QTest::newRow("stop raised, then the application quits") << Ending::StopThenQuit;
        QTest::newRow("application quits, then stop raised") << Ending::QuitThenStop;
        QTest::newRow("dialogs destroyed") << Ending::DialogsDestroyed;
        QTest::newRow("program's exit aborts all") << Ending::AbortAll;
    }

    // Opens two dialogs, ends the program in the way the row names and expects both workers to be
    // released with Abort. One of the dialogs has its file name field disabled, which must make no
    // difference.
    void endingProgramAbortsEveryOpenQuestion() {
        QFETCH(Ending, ending);
        NoteDialogPrompt prompt;
        Asker first(prompt, Request(u"/target/first.txt", true));
        Asker second(prompt, Request(u"/target/second.txt", false));
        QTRY_COMPARE_WITH_TIMEOUT(VisibleNoteForms().size(), 2, 20000);

        const auto quit = [] {
            // The call to quit is put off until the event loop runs, because it has no effect
            // before exec has started.
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            QCOMPARE(QApplication::exec(), 0);
        };
        switch (ending) {
            case Ending::Quit:
                quit();
                break;
            case Ending::StopThenQuit:
                first.stop.Raise();
                second.stop.Raise();
                quit();
                break;
            case Ending::QuitThenStop:
                quit();
                first.stop.Raise();
                second.stop.Raise();
                break;
            case Ending::DialogsDestroyed:
                // Deletes the dialogs without closing them, so the workers must be released even
                // though nobody chose a way out.
                qDeleteAll(VisibleNoteForms());
                break;
            case Ending::AbortAll:
                prompt.AbortAll();
                break;
        }
        // Unless the row raised it, the stop signal stays down: the answer alone must
        // release the workers.
        QTRY_VERIFY_WITH_TIMEOUT(first.done && second.done, 5000);
        QCOMPARE(first.answer.Result, NoteResult::Abort);
        QCOMPARE(second.answer.Result, NoteResult::Abort);
        QTRY_VERIFY_WITH_TIMEOUT(VisibleNoteForms().isEmpty(), 5000);
    }

    // Here the question is asked on the interface thread itself, so Ask runs an event loop of its
    // own inside the one of the application. Quitting has to end both, with Abort as the answer.
    void quitEndsQuestionOnTheInterfaceThreadAsAbort() {
        NoteDialogPrompt prompt;
        platform::StopSignal stop;
        NoteAnswer answer;
        bool answered = false;
        // Ask must be called from within exec, so a timer starts it as soon as the loop runs.
        QTimer::singleShot(0, this, [&] {
            // Runs inside the question's own loop, once its dialog is up.
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            answer = prompt.Ask(Request(u"/target/here.txt", true), stop);
            answered = true;
        });
        QCOMPARE(QApplication::exec(), 0);
        // Tells that Ask did return; without this check, the answer compared next could be one
        // that was never filled in.
        QVERIFY(answered);
        QCOMPARE(answer.Result, NoteResult::Abort);
        QVERIFY(VisibleNoteForms().isEmpty());
    }

    // Ask does not return before the question is answered, and the answer comes from a timer on
    // the same thread. If Ask blocked that thread instead of handling events, the timer could not
    // fire and the test would hang.
    void askOnTheInterfaceThreadDoesNotBlockIt() {
        NoteDialogPrompt prompt;
        platform::StopSignal stop;
        QTimer answerer;
        answerer.setInterval(10);
        connect(&answerer, &QTimer::timeout, this, [&] {
            if (TNoteForm* form = FormFor(QStringLiteral("/target/here.txt"))) {
                // Stopped before the click, so that the timer does not answer a second time while
                // the dialog is closing.
                answerer.stop();
                form->NoteMemo()->setPlainText(QStringLiteral("here"));
                QTest::mouseClick(form->OKButton(), Qt::LeftButton);
            }
        });
        answerer.start();
        const NoteAnswer answer = prompt.Ask(Request(u"/target/here.txt", true), stop);
        QCOMPARE(answer.Result, NoteResult::Confirm);
        QCOMPARE(answer.Text, std::u16string(u"here"));
    }

    // Destroys the prompt while a worker is still inside Ask. The stop signal is not raised before
    // the checks, so only the prompt's destruction can release the worker.
    void destroyedPromptReleasesWaitingWorker() {
        auto prompt = std::make_unique<NoteDialogPrompt>();
        Asker asker(*prompt, Request(u"/target/late.txt", true));
        QTRY_COMPARE_WITH_TIMEOUT(VisibleNoteForms().size(), 1, 20000);
        prompt.reset();
        QTRY_VERIFY_WITH_TIMEOUT(asker.done, 5000);
        QCOMPARE(asker.answer.Result, NoteResult::Abort);
    }
};

QTEST_MAIN(NoteTest)
#include "NoteTest.moc"
