/*
 * Lets the user pick a folder by choosing a volume and stepping through its folders. OpenFolder is
 * the one place that changes the open folder: it checks the path, remembers it for its volume and
 * rebuilds the list, or returns false and changes nothing. Double clicks, Enter and the volume
 * chooser all lead to it, and a failure there is reported before the view is put right. The
 * chooser's entries carry the root paths from which VolumeOf finds a folder's volume, so
 * FillDrives must run before a folder is opened.
 */
#include "ui/qt/Folder.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/WindowHints.h"

namespace skivora {

namespace {

const QString kRoot = QStringLiteral("/");

// The added slash keeps "/home2" from counting as under "/home". The root is a case of its own
// because adding a slash to it would give "//".
bool IsUnder(const QString& path, const QString& root) {
    return root == kRoot || path == root || path.startsWith(root + u'/');
}

// The file system's type is asked before its place, so a network share or a disc mounted under
// /media keeps its own icon. Searching within the type also finds variants such as "nfs4" and
// "fuse.sshfs".
QStyle::StandardPixmap VolumeIcon(const QStorageInfo& volume) {
    const QString type = QString::fromLatin1(volume.fileSystemType()).toLower();
    const QString root = volume.rootPath();
    if (type.contains(u"nfs") || type.contains(u"cifs") || type.contains(u"smb") ||
        type.contains(u"sshfs") || type == u"9p" || type.contains(u"davfs")) {
        return QStyle::SP_DriveNetIcon;
    }
    if (type == u"iso9660" || type == u"udf") {
        return QStyle::SP_DriveCDIcon;
    }
    if (root.startsWith(u"/media/") || root.startsWith(u"/run/media/")) {
        return QStyle::SP_DriveFDIcon;
    }
    return QStyle::SP_DriveHDIcon;
}

}  // namespace

TFolderForm::TFolderForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      driveBox_(nullptr),
      folderBox_(nullptr),
      okButton_(nullptr),
      cancelButton_(nullptr),
      currentFolder_(QDir::cleanPath(QDir::currentPath())) {
    setWindowTitle(QStringLiteral("Select folder"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::StyledPanel);
    bevel->setFrameShadow(QFrame::Sunken);
    driveBox_ = new QComboBox(bevel);
    driveBox_->setObjectName(QStringLiteral("DriveBox"));
    folderBox_ = new QListWidget(bevel);
    folderBox_->setObjectName(QStringLiteral("FolderBox"));
    folderBox_->setSelectionMode(QAbstractItemView::SingleSelection);
    folderBox_->setUniformItemSizes(true);
    okButton_ = new QPushButton(QStringLiteral("&OK"), this);
    okButton_->setObjectName(QStringLiteral("OkButton"));
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));

    auto* lists = new QVBoxLayout(bevel);
    lists->setContentsMargins(6, 6, 6, 6);
    lists->addWidget(driveBox_);
    lists->addWidget(folderBox_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addSpacing(19);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(3);
    outer->addWidget(bevel, 1);
    outer->addLayout(buttons);
    // Measured once the layouts are filled: 306 by 245 is the least, and a larger font widens the
    // dialog rather than cutting its controls.
    setFixedSize(QSize(306, 245).expandedTo(minimumSizeHint()));

    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    // This signal comes from the user's choice alone, so ShowDrive can set the index without
    // opening a folder.
    connect(driveBox_, &QComboBox::activated, this, &TFolderForm::DriveBoxChange);
    // Not itemActivated: some styles activate on a single click, and a single click
    // must only highlight.
    connect(folderBox_, &QListWidget::itemDoubleClicked, this, &TFolderForm::OpenItem);
    folderBox_->installEventFilter(this);

    // Only the chooser is filled here; the folder list stays empty until the first showing.
    FillDrives();
}

bool TFolderForm::OpenFolder(const QString& path) {
    // A relative path counts from the open folder, and an absolute one is taken as it is. The
    // result is a copy, so a caller may pass currentFolder_ itself.
    const QString folder = QDir::cleanPath(QDir(currentFolder_).absoluteFilePath(path));
    const QFileInfo info(folder);
    // Listing needs read access and entering needs search access; without either the
    // list would show an empty or stale folder that cannot really be used.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        return false;
    }

    currentFolder_ = folder;
    const QString root = VolumeOf(folder);
    // Lets DriveBoxChange return to this folder when the volume is chosen again.
    lastFolders_.insert(root, folder);
    ShowDrive(root);

    folderBox_->clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QString step = root;
    QString indent;
    auto* rootItem = new QListWidgetItem(openIcon, root, folderBox_);
    rootItem->setData(PathRole, root);
    QListWidgetItem* current = rootItem;
    // For "/data/pics/new" on the volume "/data", the rest is "/pics/new", which gives the rows
    // "/data", "pics" and "new", each indented two blanks more than the one before. On the root
    // volume the rest has no leading slash, and the split gives the same kind of names.
    const QStringList names = folder.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        step = step == kRoot ? kRoot + name : step + u'/' + name;
        indent += QStringLiteral("  ");
        current = new QListWidgetItem(openIcon, indent + name, folderBox_);
        current->setData(PathRole, step);
    }
    indent += QStringLiteral("  ");
    // Hidden folders are not asked for and so do not appear.
    const QFileInfoList subfolders = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& subfolder : subfolders) {
        auto* item = new QListWidgetItem(closedIcon, indent + subfolder.fileName(), folderBox_);
        item->setData(PathRole, QDir::cleanPath(subfolder.absoluteFilePath()));
    }
    // The open folder's own row is highlighted, not its first subfolder.
    folderBox_->setCurrentItem(current);
    folderBox_->scrollToItem(current);
    return true;
}

void TFolderForm::showEvent(QShowEvent* event) {
    // The volumes are refreshed before any folder is opened, because OpenFolder finds the root of
    // its list among them.
    KeepFixedSizeFrame(this);
    // Volumes come and go between showings, and so do folders.
    FillDrives();
    if (!shown_) {
        shown_ = true;
        if (!OpenFolder(QDir::currentPath())) {
            OpenFolder(kRoot);
        }
    } else {
        // Climbs to the nearest folder that still opens: if "/a/b/c" and "/a/b" are gone, "/a" is
        // shown. The loop ends at the root even when that cannot be opened.
        QString folder = currentFolder_;
        while (!OpenFolder(folder) && folder != kRoot) {
            folder = QFileInfo(folder).path();
        }
    }
    QDialog::showEvent(event);
}

bool TFolderForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == folderBox_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter opens the highlighted folder; left to the dialog it would press OK and
        // end it on the folder that is still open instead.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // With no row highlighted this passes null, which OpenItem ignores; the key is used up
            // all the same.
            OpenItem(folderBox_->currentItem());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFolderForm::DriveBoxChange(int index) {
    // An index without an entry gives an empty string.
    const QString root = driveBox_->itemData(index).toString();
    if (root.isEmpty()) {
        return;
    }
    // A volume not visited yet starts at its root. When the remembered folder fails, the root is
    // tried too, but not a second time if it was the one that failed.
    const QString last = lastFolders_.value(root, root);
    if (OpenFolder(last) || (last != root && OpenFolder(root))) {
        return;
    }
    ReportUnopenable(root);
    // The volume cannot be entered: the chooser goes back to the volume of the folder
    // that stays open, so the two never disagree.
    ShowDrive(VolumeOf(currentFolder_));
}

void TFolderForm::OpenItem(QListWidgetItem* item) {
    if (item == nullptr) {
        return;
    }
    // Copied before opening, since OpenFolder clears the list and thereby deletes the item.
    const QString path = item->data(PathRole).toString();
    if (!OpenFolder(path)) {
        ReportUnopenable(path);
        // The entry may have vanished since it was listed; show what is there now.
        OpenFolder(currentFolder_);
    }
}

// The path is examined afresh, so the reason tells its state now. A folder that exists can only
// have failed the access checks in OpenFolder.
void TFolderForm::ReportUnopenable(const QString& path) {
    const QFileInfo info(path);
    QString reason;
    if (!info.exists()) {
        reason = QStringLiteral("it is no longer there");
    } else if (!info.isDir()) {
        reason = QStringLiteral("it is not a folder");
    } else {
        reason = QStringLiteral("access is denied");
    }
    QMessageBox::critical(this, QStringLiteral("Skivora"),
                          QStringLiteral("Cannot open the folder %1: %2.").arg(path, reason));
}

void TFolderForm::FillDrives() {
    QList<QStorageInfo> volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // Containers bind single files into place; those are no volumes to browse.
        if (volume.isValid() && volume.isReady() && QFileInfo(volume.rootPath()).isDir()) {
            volumes.push_back(volume);
        }
    }
    // The root comes first and the others follow by path.
    std::sort(volumes.begin(), volumes.end(), [](const QStorageInfo& a, const QStorageInfo& b) {
        if ((a.rootPath() == kRoot) != (b.rootPath() == kRoot)) {
            return a.rootPath() == kRoot;
        }
        return a.rootPath() < b.rootPath();
    });

    // Clearing and refilling move the current index, and listeners should not see those steps. The
    // blocker inside ShowDrive restores the blocked state it found, so the signals stay off until
    // this method ends.
    const QSignalBlocker blocker(driveBox_);
    driveBox_->clear();
    for (const QStorageInfo& volume : volumes) {
        QString text = volume.rootPath();
        if (!volume.name().isEmpty() && volume.name() != text) {
            text += QStringLiteral("  [") + volume.name() + u']';
        }
        // The text may carry the volume's name, as in "/media/stick  [BACKUP]"; the bare root path
        // is kept as data, and lookups use only that.
        driveBox_->addItem(style()->standardIcon(VolumeIcon(volume)), text, volume.rootPath());
    }
    // VolumeOf falls back to the root, so the chooser must have an entry for it even when the
    // system lists none.
    if (driveBox_->findData(kRoot) < 0) {
        driveBox_->insertItem(0, style()->standardIcon(QStyle::SP_DriveHDIcon), kRoot, kRoot);
    }
    ShowDrive(VolumeOf(currentFolder_));
}

void TFolderForm::ShowDrive(const QString& root) {
    const QSignalBlocker blocker(driveBox_);
    // A root that is not in the list gives -1, which leaves the chooser with nothing selected.
    driveBox_->setCurrentIndex(driveBox_->findData(root));
}

QString TFolderForm::VolumeOf(const QString& path) const {
    // By the path as shown, not as the system resolves it: the steps in the list must
    // lead from this root down to the folder.
    QString best = kRoot;
    for (int i = 0; i < driveBox_->count(); ++i) {
        const QString root = driveBox_->itemData(i).toString();
        // The longest root wins: with "/", "/home" and "/home/shared" mounted, "/home/shared/x"
        // belongs to "/home/shared". With no match, the root stands.
        if (root.size() > best.size() && IsUnder(path, root)) {
            best = root;
        }
    }
    return best;
}

}  // namespace skivora
