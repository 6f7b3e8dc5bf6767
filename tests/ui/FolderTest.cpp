/*
 * Drives the folder dialog, TFolderForm, with mouse and key events against a small folder tree
 * made on disk for each test. The tree's root becomes the process's current folder before the
 * dialog is built, and the tests expect the dialog to start there. They then compare two views of
 * the same state, the folder the dialog reports and the path stored in the current row of its
 * list. Slots ending in _data supply the rows for the test of the same name, which Qt Test runs
 * once for each row.
 */
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "support/TestSupport.h"
#include "ui/qt/Folder.h"

using namespace skivora;

namespace {

// SingleClick is the odd one out: it must only move the highlight, while the other two must open
// the row.
enum class Opening { SingleClick, DoubleClick, Enter };
enum class Ending { Ok, Cancel, Escape, CloseBox };

const QString kUnicodeName = QStringLiteral("Ünïcødé 文件夹 ✓");

// Compares the stored path, not the text shown, and the match is exact: a link left unresolved or
// a trailing slash finds nothing. The null result is also used on purpose, to prove that a path is
// not listed.
QListWidgetItem* ItemFor(const TFolderForm& form, const QString& path) {
    QListWidget* list = form.FolderBox();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(TFolderForm::PathRole).toString() == path) {
            return list->item(i);
        }
    }
    return nullptr;
}

// The point is in viewport coordinates, so the mouse events must go to the list's viewport() and
// not to the list itself.
QPoint CentreOf(const TFolderForm& form, QListWidgetItem* item) {
    return form.FolderBox()->visualItemRect(item).center();
}

// What a real double click delivers: QTest's own sends the double-click event alone.
void DoubleClick(QWidget* widget, QPoint pos) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, pos);
    QTest::mousePress(widget, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

// Gives an empty string when no row is current, so that a comparison fails with a readable message
// instead of reading through a null pointer.
QString OpenPath(const TFolderForm& form) {
    QListWidgetItem* item = form.FolderBox()->currentItem();
    return item == nullptr ? QString() : item->data(TFolderForm::PathRole).toString();
}

}  // namespace

// Lets addColumn and QFETCH carry the enums in a QVariant. The macro must stand at global scope,
// which is why it comes after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Opening)
Q_DECLARE_METATYPE(Ending)

class FolderTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, so a row that deletes or replaces a folder cannot
    // disturb the next one. Both folders get a child, so that a test can see that opening one
    // brings its contents into the list.
    void init() {
        temp_ = std::make_unique<test::TempDir>();
        // The dialog reports folders as the system spells them, links resolved.
        base_ = QFileInfo(QString::fromStdString(temp_->Path())).canonicalFilePath();
        QVERIFY(QDir(base_).mkpath(QStringLiteral("alpha/beta")));
        QVERIFY(QDir(base_).mkpath(kUnicodeName + QStringLiteral("/inner")));
        // A plain file beside the folders, there to show that the dialog leaves files out. Opening
        // it for writing is enough to create it.
        QFile file(base_ + QStringLiteral("/not-a-folder.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The old current folder has to be read before setCurrent replaces it, or cleanup would
        // have nothing to go back to.
        oldCurrent_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(base_));
        owner_ = std::make_unique<QWidget>();
        owner_->show();
    }

    // The order matters: the owner goes first, then the process leaves the tree, and only then is
    // the tree's holder released, so the process does not stand in a folder that is going away.
    void cleanup() {
        owner_.reset();
        QDir::setCurrent(oldCurrent_);
        temp_.reset();
    }

    // The opens column picks the expected answer: with alpha and false it is base_, with alpha and
    // true it is base_/alpha.
    void okReturnsTheOpenFolderNotTheHighlighted_data() {
        QTest::addColumn<Opening>("opening");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("single click only highlights") << Opening::SingleClick << "alpha" << false;
        QTest::newRow("double click opens") << Opening::DoubleClick << "alpha" << true;
        QTest::newRow("enter opens") << Opening::Enter << "alpha" << true;
        QTest::newRow("unicode name") << Opening::DoubleClick << kUnicodeName << true;
    }

    void okReturnsTheOpenFolderNotTheHighlighted() {
        QFETCH(Opening, opening);
        QFETCH(QString, name);
        QFETCH(bool, opens);
        const QString target = base_ + u'/' + name;

        TFolderForm form(owner_.get());
        QSignalSpy finished(&form, &QDialog::finished);
        form.open();
        // Row positions are only dependable once the window is shown and laid out, so this wait
        // comes before any click.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.CurrentFolder(), base_);
        // The list holds a row for the open folder itself, and that row is the current one at the
        // start.
        QCOMPARE(OpenPath(form), base_);
        QVERIFY(ItemFor(form, base_ + QStringLiteral("/not-a-folder.txt")) == nullptr);

        QListWidgetItem* item = ItemFor(form, target);
        QVERIFY(item != nullptr);
        QWidget* viewport = form.FolderBox()->viewport();
        switch (opening) {
            case Opening::SingleClick:
                QTest::mouseClick(viewport, Qt::LeftButton, {}, CentreOf(form, item));
                // Proves that the click did land on the row. Without this, a click that missed
                // would also leave base_ open and the test would pass for the wrong reason.
                QCOMPARE(form.FolderBox()->currentItem(), item);
                break;
            case Opening::DoubleClick:
                DoubleClick(viewport, CentreOf(form, item));
                break;
            case Opening::Enter:
                form.FolderBox()->setCurrentItem(item);
                QTest::keyClick(form.FolderBox(), Qt::Key_Return);
                break;
        }
        const QString expected = opens ? target : base_;
        // Opening a folder must not end the dialog.
        QVERIFY(form.isVisible());
        QCOMPARE(form.CurrentFolder(), expected);
        if (opens) {
            QCOMPARE(OpenPath(form), target);
            // The child tells an opened folder from a merely selected one: alpha must now list
            // base_/alpha/beta, the Unicode folder its own inner.
            QVERIFY(ItemFor(form, target + (name == u"alpha" ? QStringLiteral("/beta")
                                                             : QStringLiteral("/inner"))));
        }

        QTest::mouseClick(form.OkButton(), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        // The first argument of the first finished signal is the dialog's result code.
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        // The answer must still be readable after the dialog has closed, as that is when a caller
        // asks for it.
        QCOMPARE(form.CurrentFolder(), expected);
    }

    void nextShowingKeepsTheFolder_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << Ending::Ok << int(QDialog::Accepted);
        QTest::newRow("cancel") << Ending::Cancel << int(QDialog::Rejected);
        QTest::newRow("escape") << Ending::Escape << int(QDialog::Rejected);
        QTest::newRow("close box") << Ending::CloseBox << int(QDialog::Rejected);
    }

    // Each ending closes the dialog with alpha open, then the same object is shown again. Even a
    // rejected showing keeps its folder; only the result code differs between the rows.
    void nextShowingKeepsTheFolder() {
        QFETCH(Ending, ending);
        QFETCH(int, result);
        const QString alpha = base_ + QStringLiteral("/alpha");

        TFolderForm form(owner_.get());
        QSignalSpy finished(&form, &QDialog::finished);
        form.open();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.OpenFolder(alpha));
        switch (ending) {
            case Ending::Ok:
                QTest::mouseClick(form.OkButton(), Qt::LeftButton);
                break;
            case Ending::Cancel:
                QTest::mouseClick(form.CancelButton(), Qt::LeftButton);
                break;
            case Ending::Escape:
                // The key goes to the list, which has to let it through to the dialog.
                QTest::keyClick(form.FolderBox(), Qt::Key_Escape);
                break;
            case Ending::CloseBox:
                // QDialog turns the closing of a visible dialog into a rejection, so this ending
                // also emits finished.
                form.close();
                break;
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), result);
        QVERIFY(!form.isVisible());

        // The process's folder has moved on; the dialog must not follow it.
        QVERIFY(QDir::setCurrent(base_ + u'/' + kUnicodeName));
        form.open();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.CurrentFolder(), alpha);
        QCOMPARE(OpenPath(form), alpha);
        QVERIFY(ItemFor(form, alpha + QStringLiteral("/beta")) != nullptr);
        form.reject();
    }

    void rootOfTheVolumeIsSlash() {
        TFolderForm form(owner_.get());
        QSignalSpy finished(&form, &QDialog::finished);
        form.open();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.DriveBox()->count() >= 1);
        QCOMPARE(form.DriveBox()->itemData(0).toString(), QStringLiteral("/"));
        // Row 0 is the topmost step of the open path. It is "/" only when the temporary folder
        // lies on the root volume; with a separately mounted one there is no such row to open.
        if (form.FolderBox()->item(0)->data(TFolderForm::PathRole).toString() != u"/") {
            QSKIP("the temporary folder is on a volume of its own");
        }

        // The path's first step is the volume's root.
        QListWidgetItem* root = form.FolderBox()->item(0);
        DoubleClick(form.FolderBox()->viewport(), CentreOf(form, root));
        QCOMPARE(form.CurrentFolder(), QStringLiteral("/"));
        // One row is the root itself, so more than one means that its subfolders were listed too.
        QVERIFY(form.FolderBox()->count() > 1);
        QCOMPARE(form.DriveBox()->currentData().toString(), QStringLiteral("/"));
        QTest::mouseClick(form.OkButton(), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(form.CurrentFolder(), QStringLiteral("/"));
    }

    void folderThatCannotBeEnteredKeepsTheOpenOne_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<Opening>("opening");
        QTest::addColumn<QString>("reason");
        QTest::newRow("removed since listed")
            << "remove" << Opening::DoubleClick << "it is no longer there";
        QTest::newRow("removed, opened with Enter")
            << "remove" << Opening::Enter << "it is no longer there";
        QTest::newRow("replaced by a file")
            << "file" << Opening::DoubleClick << "it is not a folder";
        QTest::newRow("no access") << "deny" << Opening::DoubleClick << "access is denied";
    }

    void folderThatCannotBeEnteredKeepsTheOpenOne() {
        QFETCH(QString, change);
        QFETCH(Opening, opening);
        QFETCH(QString, reason);
        // Permission bits do not hold back user id 0. The skip comes before the dialog is built,
        // so nothing is left open.
        if (change == u"deny" && geteuid() == 0) {
            QSKIP("root enters every folder, so access cannot be denied here");
        }
        TFolderForm form(owner_.get());
        form.open();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString blocked = base_ + QStringLiteral("/alpha");
        QListWidgetItem* item = ItemFor(form, blocked);
        QVERIFY(item != nullptr);
        // Taken while the folder is still as listed; the double click below aims at this
        // remembered point.
        const QPoint centre = CentreOf(form, item);
        QVERIFY(QDir(blocked).removeRecursively() || change == u"deny");
        if (change == u"file") {
            // The path exists again but as a file, which must give a different reason from a path
            // that is gone. The block closes the file before the dialog looks at it.
            QFile file(blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (change == u"deny") {
            QVERIFY(QFile::setPermissions(blocked, QFileDevice::Permissions()));
        }

        // The standard error box is modal: it is read and closed when it appears.
        QStringList boxes;
        // The error box runs its own event loop inside the click or key call below, so that call
        // returns only after this timer has closed the box. It must therefore be running before
        // the input is sent.
        QTimer closer;
        connect(&closer, &QTimer::timeout, &form, [&] {
            // The dialog under test was shown with open() and is modal as well, so the cast is
            // what keeps the timer from ending it in place of the box.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Icon and text are joined so that one comparison covers both, as in "3 Cannot
                // open the folder <base_>/alpha: it is no longer there.", 3 being the value of
                // Critical.
                boxes << QString::number(box->icon()) + u' ' + box->text();
                box->accept();
            }
        });
        closer.start(10);
        if (opening == Opening::Enter) {
            form.FolderBox()->setCurrentItem(item);
            QTest::keyClick(form.FolderBox(), Qt::Key_Return);
        } else {
            DoubleClick(form.FolderBox()->viewport(), centre);
        }
        closer.stop();
        if (change == u"deny") {
            QFile::setPermissions(
                blocked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }

        // Exactly one box: none would mean a silent failure, two a repeated report. The check also
        // guards front() below, since a failed QCOMPARE leaves the test.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front(), QString::number(QMessageBox::Critical) +
                                    QStringLiteral(" Cannot open the folder ") + blocked +
                                    QStringLiteral(": ") + reason + u'.');
        QVERIFY(form.isVisible());
        QCOMPARE(form.CurrentFolder(), base_);
        QCOMPARE(OpenPath(form), base_);
        // A removed folder must also lose its row, so the failed attempt has to bring the list up
        // to date.
        if (change == u"remove") {
            QVERIFY(ItemFor(form, blocked) == nullptr);
        }
        form.reject();
    }

private:
    std::unique_ptr<test::TempDir> temp_;
    std::unique_ptr<QWidget> owner_;
    // Holds no trailing slash, which is why the tests add one before each name.
    QString base_;
    QString oldCurrent_;
};

// Supplies main with a QApplication. The moc file is included below because a class with Q_OBJECT
// is defined in this source file and not in a header.
QTEST_MAIN(FolderTest)
#include "FolderTest.moc"
