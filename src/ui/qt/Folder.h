#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace skivora {

// Picks a folder with a volume chooser and a folder list. One instance is kept and
// reused, so it opens again on the folder that was open when it was last closed.
class TFolderForm : public QDialog {
    Q_OBJECT

public:
    // Full path of a list entry, in its item data.
    static constexpr int PathRole = Qt::UserRole;

    explicit TFolderForm(QWidget* owner);

    // The folder open in the list (not the one merely highlighted), without a trailing
    // '/' except for the root itself.
    QString CurrentFolder() const { return currentFolder_; }

    QComboBox* DriveBox() const { return driveBox_; }
    QListWidget* FolderBox() const { return folderBox_; }
    QPushButton* OkButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }

    // Makes the folder the open one; false (and nothing changes) when it cannot be
    // entered.
    bool OpenFolder(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DriveBoxChange(int index);
    void OpenItem(QListWidgetItem* item);
    void FillDrives();
    void ShowDrive(const QString& root);
    // The standard error box for a folder or volume that cannot be entered.
    void ReportUnopenable(const QString& path);
    QString VolumeOf(const QString& path) const;

    QComboBox* driveBox_;
    QListWidget* folderBox_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;

    bool shown_ = false;
    QString currentFolder_;
    // The folder last open on each volume, by the volume's root.
    QHash<QString, QString> lastFolders_;
};

}  // namespace skivora
