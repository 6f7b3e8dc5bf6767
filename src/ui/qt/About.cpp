/*
 * Draws a small teal card with rounded corners and closes it on a click or on Escape. The
 * constructor cuts the window to the mask from CardShape, builds the labels and the read-only memo
 * at fixed spots, and then puts one event filter on the card and its children. Each showing runs
 * UpdateLogo before the base class sees the event, so the picture follows the application's icon.
 * Both ways out end in reject().
 */
#include "ui/qt/About.h"

#include <QApplication>
#include <QBitmap>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextEdit>
#include <algorithm>

namespace skivora {

namespace {

constexpr QSize kCardSize{233, 113};
constexpr int kCornerRadius = 14;
const QColor kTeal{0x00, 0x80, 0x80};
const QColor kNavy{0x00, 0x00, 0x80};

// Pixels painted color1 become the region, and those left color0 are cut away.
QRegion CardShape() {
    // A bitmap mask cuts the corners without needing a compositor for transparency.
    QBitmap bitmap(kCardSize);
    bitmap.fill(Qt::color0);
    QPainter painter(&bitmap);
    painter.setPen(Qt::color1);
    painter.setBrush(Qt::color1);
    // The one-pixel pen reaches past the right and bottom edges of the rectangle, so that is drawn
    // as 232 by 112 to fill 233 by 113.
    painter.drawRoundedRect(QRect(QPoint(0, 0), kCardSize).adjusted(0, 0, -1, -1), kCornerRadius,
                            kCornerRadius);
    painter.end();
    return QRegion(bitmap);
}

// Places a label at its spot, widened when the font needs more room than designed.
void Place(QLabel* label, int x, int y, int width, int height) {
    // The limit wins over the font's wish and keeps 4 pixels free at the right: a label at x = 60
    // gets at most 233 - 60 - 4 = 169.
    width = std::min(std::max(width, label->sizeHint().width()), kCardSize.width() - x - 4);
    label->setGeometry(x, y, width, std::max(height, label->sizeHint().height()));
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      logoImage_(new QLabel(this)),
      appTitleLabel_(new QLabel(QStringLiteral("Skivora"), this)),
      versionLabel_(new QLabel(QStringLiteral("Version: 1.3.1.0"), this)),
      aboutMemo_(new QTextEdit(this)) {
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    setFixedSize(kCardSize);
    setMask(CardShape());

    QPalette navyText = palette();
    navyText.setColor(QPalette::WindowText, kNavy);
    navyText.setColor(QPalette::Text, kNavy);
    navyText.setColor(QPalette::Base, kTeal);
    navyText.setColor(QPalette::Window, kTeal);

    logoImage_->setObjectName(QStringLiteral("LogoImage"));
    logoImage_->setAlignment(Qt::AlignCenter);
    logoImage_->setGeometry(8, 8, 32, 32);

    appTitleLabel_->setObjectName(QStringLiteral("AppTitleLabel"));
    QFont titleFont = tahoma;
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    appTitleLabel_->setFont(titleFont);
    appTitleLabel_->setPalette(navyText);
    // Only after the font is set, since Place measures the label through its size hint.
    Place(appTitleLabel_, 60, 8, 159, 19);

    versionLabel_->setObjectName(QStringLiteral("VersionLabel"));
    versionLabel_->setPalette(navyText);
    Place(versionLabel_, 96, 30, 78, 13);

    aboutMemo_->setObjectName(QStringLiteral("AboutMemo"));
    aboutMemo_->setReadOnly(true);
    aboutMemo_->setFrameShape(QFrame::NoFrame);
    aboutMemo_->setPalette(navyText);
    aboutMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    aboutMemo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    aboutMemo_->setFocusPolicy(Qt::ClickFocus);
    // With no scroll bars, the four lines have just the 53 pixels of height, so none go to a
    // margin.
    aboutMemo_->document()->setDocumentMargin(0);
    aboutMemo_->setPlainText(
        QStringLiteral("Clears new things off your Desktop\n"
                       "into the folder you choose.\n"
                       "Written in C++ with Qt 6.\n"
                       "Thanks to everyone who tried it."));
    // Alignment applies to the paragraphs in the selection, so all are selected first; moving the
    // cursor afterwards drops the selection again.
    aboutMemo_->selectAll();
    aboutMemo_->setAlignment(Qt::AlignRight);
    aboutMemo_->moveCursor(QTextCursor::Start);
    aboutMemo_->setGeometry(8, 52, 216, 53);

    UpdateLogo();
    // Escape must close the card whichever control has the focus.
    installEventFilter(this);
    // Must follow the creation of the children, as a widget added later would not be filtered. The
    // search is recursive and so reaches the memo's inner widgets too.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

void TAboutForm::UpdateLogo() {
    // Looked up again on each showing: the icon may be set after the card is built.
    const QIcon icon = QApplication::windowIcon();
    logoImage_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(32, 32)));
}

void TAboutForm::showEvent(QShowEvent* event) {
    UpdateLogo();
    QDialog::showEvent(event);
}

void TAboutForm::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), kTeal);
}

void TAboutForm::mouseReleaseEvent(QMouseEvent* event) {
    // The labels and the logo pass their clicks on to here; the memo keeps its own.
    const QPoint point = event->position().toPoint();
    // A press that is dragged off the card before the release does not close it.
    if (mask().contains(point) && !aboutMemo_->geometry().contains(point)) {
        reject();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        reject();
        // Handled here, so neither the control nor the dialog acts on the same key again.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace skivora
