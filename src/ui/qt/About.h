#pragma once

#include <QDialog>

class QLabel;
class QTextEdit;

namespace skivora {

// The borderless card with the program's icon, title, version and credits. One
// instance is kept and shown again each time.
class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* LogoImage() const { return logoImage_; }
    QLabel* AppTitleLabel() const { return appTitleLabel_; }
    QLabel* VersionLabel() const { return versionLabel_; }
    QTextEdit* AboutMemo() const { return aboutMemo_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateLogo();

    QLabel* logoImage_;
    QLabel* appTitleLabel_;
    QLabel* versionLabel_;
    QTextEdit* aboutMemo_;
};

}  // namespace skivora
