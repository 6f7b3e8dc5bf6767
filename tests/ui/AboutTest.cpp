/*
 * Sends synthetic keys and clicks to a real about card and checks when it closes and how it looks.
 * One test runs once per table row with a new form; the other shows a single form twice and
 * compares the two pictures. Both need the window exposed before input is sent, and both judge
 * closing by visibility together with the finished signal.
 */
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include "ui/qt/About.h"

using namespace skivora;

namespace {

// Key sends Escape with the row's modifiers; Click sends the row's button and ignores the
// modifiers.
enum class Gesture { Key, Click };

// A spot of the card's face that no control covers: left of the memo, under the logo.
const QPoint kBareFace{20, 46};

}  // namespace

// Lets Gesture travel through the test table as a QVariant. The macro has to stand at global
// scope.
Q_DECLARE_METATYPE(Gesture)

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds this table by the _data suffix. Values must be streamed in column order with
    // exactly the column's type, hence the casts of Qt enums to int.
    void closesOnlyWhereItShould_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("closes");
        const int none = Qt::NoModifier;
        const int left = Qt::LeftButton;
        QTest::newRow("escape while the memo has the focus")
            << "AboutMemo" << Gesture::Key << 0 << none << true;
        QTest::newRow("shift+escape on the card")
            << "" << Gesture::Key << 0 << int(Qt::ShiftModifier) << true;
        QTest::newRow("ctrl+escape in the memo")
            << "AboutMemo" << Gesture::Key << 0 << int(Qt::ControlModifier) << true;
        QTest::newRow("right click on the face")
            << "" << Gesture::Click << int(Qt::RightButton) << none << true;
        QTest::newRow("middle click on the face")
            << "" << Gesture::Click << int(Qt::MiddleButton) << none << true;
        QTest::newRow("click on the title")
            << "AppTitleLabel" << Gesture::Click << left << none << true;
        QTest::newRow("click on the version")
            << "VersionLabel" << Gesture::Click << left << none << true;
        QTest::newRow("click on the logo") << "LogoImage" << Gesture::Click << left << none << true;
        QTest::newRow("click in the memo")
            << "AboutMemo" << Gesture::Click << left << none << false;
        QTest::newRow("right click in the memo")
            << "AboutMemo" << Gesture::Click << int(Qt::RightButton) << none << false;
    }

    void closesOnlyWhereItShould() {
        QFETCH(QString, control);
        QFETCH(Gesture, gesture);
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(bool, closes);

        TAboutForm form;
        QSignalSpy finished(&form, &QDialog::finished);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // An empty name means the card itself; others are looked up by object name.
        QWidget* target = control.isEmpty() ? &form : form.findChild<QWidget*>(control);
        QVERIFY(target != nullptr);
        auto* memo = qobject_cast<QTextEdit*>(target);
        if (memo != nullptr) {
            // A text edit receives its mouse events through its viewport. The swap comes before
            // the point is chosen, so the centre is in the viewport's coordinates.
            target = memo->viewport();
        }
        const QPoint point = target == &form ? kBareFace : target->rect().center();
        if (gesture == Gesture::Key) {
            if (memo != nullptr) {
                // Gives the memo the focus first; the table's memo click row shows that this does
                // not close the card.
                QTest::mouseClick(target, Qt::LeftButton, {}, point);
                QCOMPARE(form.focusWidget(), memo);
            }
            QTest::keyClick(target, Qt::Key_Escape, Qt::KeyboardModifiers(modifiers));
        } else {
            QTest::mouseClick(target, Qt::MouseButton(button), {}, point);
        }

        QCOMPARE(!form.isVisible(), closes);
        // Counting the signal also catches a card that finishes twice.
        QCOMPARE(finished.count(), closes ? 1 : 0);
        // Rows that stay open all target the memo, so memo is not null here.
        if (!closes) {
            QCOMPARE(form.focusWidget(), memo);
        }
    }

    void everyShowingIsTheSameCard() {
        QPixmap icon(48, 48);
        icon.fill(Qt::red);
        // Set before the form is built; the 48-pixel icon is expected as a 32-pixel logo.
        QApplication::setWindowIcon(QIcon(icon));

        TAboutForm form;
        QList<QImage> looks;
        for (int showing = 0; showing < 2; ++showing) {
            // A new spy for each showing starts again from zero.
            QSignalSpy finished(&form, &QDialog::finished);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCOMPARE(form.size(), QSize(233, 113));
            // Shaped by a mask, so the corners are cut without a compositor.
            QVERIFY(!form.mask().contains(QPoint(0, 0)));
            // The last pixel of a 233 by 113 card; (116, 56) is its centre.
            QVERIFY(!form.mask().contains(QPoint(232, 112)));
            QVERIFY(form.mask().contains(QPoint(116, 56)));
            QCOMPARE(form.AppTitleLabel()->text(), QStringLiteral("Skivora"));
            QCOMPARE(form.VersionLabel()->text(), QStringLiteral("Version: 1.3.1.0"));
            QVERIFY(form.AboutMemo()->isReadOnly());
            QCOMPARE(form.AboutMemo()->document()->blockCount(), 4);
            QCOMPARE(form.LogoImage()->pixmap().size(), QSize(32, 32));
            looks.push_back(form.grab().toImage());

            // Closes the card so that the next round starts hidden.
            QTest::mouseClick(&form, Qt::RightButton, {}, kBareFace);
            QCOMPARE(finished.count(), 1);
            QVERIFY(!form.isVisible());
        }
        // Anything left over from the first showing, such as a selection, would alter the second
        // picture.
        QCOMPARE(looks.at(1), looks.at(0));
        QApplication::setWindowIcon(QIcon());
    }
};

// Creates the QApplication that widgets need and runs the slots.
QTEST_MAIN(AboutTest)
#include "AboutTest.moc"
