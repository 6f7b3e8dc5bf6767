// The hot keys on a Wayland session: the program binds them through the desktop
// portal's global shortcuts, a stand-in portal on a private session bus presses them,
// and where nothing can serve them the Miscellaneous page says so. Run under
// dbus-run-session, on the offscreen platform with WAYLAND_DISPLAY set per case.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <memory>
#include <optional>

#include "settings/Options.h"
#include "support/TestSupport.h"
#include "ui/qt/HotKeys.h"
#include "ui/qt/Main.h"

using namespace skivora;

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Generous: the stand-in is a Python process on a machine that may be busy.
constexpr int DeadlineMs = 30000;

// The stand-in portal (portal.py) for as long as the object lives; gone from the bus,
// not only ended, once it is destroyed, so that the next case's stand-in gets the name.
class StandInPortal {
public:
    explicit StandInPortal(const QString& mode) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(SKIVORA_PORTAL_STANDIN), {mode});
        while (!process_.canReadLine() && process_.state() != QProcess::NotRunning &&
               process_.waitForReadyRead(DeadlineMs)) {
        }
        ready_ = process_.readLine().trimmed() == "ready";
    }

    ~StandInPortal() {
        QDBusServiceWatcher watcher(PortalService, QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForUnregistration);
        QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
        process_.terminate();
        process_.waitForFinished(DeadlineMs);
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(PortalService)) {
            gone.wait(DeadlineMs);
        }
    }

    bool Ready() const { return ready_; }

    // What BindShortcuts received, one object per shortcut.
    QJsonArray Bound() {
        QDBusInterface control(PortalService, PortalPath,
                               QStringLiteral("org.skivora.test.PortalStandIn"));
        const QDBusReply<QString> reply = control.call(QStringLiteral("Bound"));
        return QJsonDocument::fromJson(reply.value().toUtf8()).array();
    }

    // Sends Activated for the program's session, or for another program's.
    void Press(const QString& id, bool ownSession = true) {
        QDBusInterface control(PortalService, PortalPath,
                               QStringLiteral("org.skivora.test.PortalStandIn"));
        control.call(QStringLiteral("Press"), id, ownSession);
    }

private:
    QProcess process_;
    bool ready_ = false;
};

}  // namespace

class PortalShortcutsTest : public QObject {
    Q_OBJECT

private slots:
    void WhatServesTheHotKeys_data();
    void WhatServesTheHotKeys();
    void PortalShortcutsRunTheirCommands();
};

void PortalShortcutsTest::WhatServesTheHotKeys_data() {
    QTest::addColumn<QString>("portal");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("notice");

    const int portal = static_cast<int>(HotKeyBackend::Portal);
    const int none = static_cast<int>(HotKeyBackend::None);
    const QString noHotKeys = QStringLiteral("The hot keys do not work here");
    QTest::newRow("Wayland, the portal binds them") << "grant" << true << portal << QString();
    QTest::newRow("Wayland, the user declines") << "refuse" << true << none << noHotKeys;
    QTest::newRow("Wayland, a portal without global shortcuts")
        << "no-shortcuts" << true << none << noHotKeys;
    QTest::newRow("Wayland, no portal at all") << QString() << true << none << noHotKeys;
    // No display server to speak of: the portal is not asked, and nothing serves.
    QTest::newRow("neither X11 nor Wayland") << "grant" << false << none << noHotKeys;
}

void PortalShortcutsTest::WhatServesTheHotKeys() {
    QFETCH(QString, portal);
    QFETCH(bool, wayland);
    QFETCH(int, backend);
    QFETCH(QString, notice);

    test::FakeHome home;
    std::optional<StandInPortal> standIn;
    if (!portal.isEmpty()) {
        standIn.emplace(portal);
        QVERIFY(standIn->Ready());
    }
    test::ScopedEnv display(
        "WAYLAND_DISPLAY",
        wayland ? std::optional<std::string>("wayland-skivora-test") : std::nullopt);
    TOptions options;
    TMainForm form(options);
    QSignalSpy answered(form.HotKeys, &GlobalHotKeys::BackendChanged);
    if (wayland) {
        QVERIFY(answered.wait(DeadlineMs));
    }

    QCOMPARE(static_cast<int>(form.HotKeys->Backend()), backend);
    if (notice.isEmpty()) {
        QVERIFY(form.HotKeyNoticeLabel->isHidden());
    } else {
        QVERIFY(!form.HotKeyNoticeLabel->isHidden());
        const QString text = form.HotKeyNoticeLabel->text();
        QVERIFY2(text.startsWith(notice), qPrintable(text));
        // What still works: the menu's entry, which shows the running copy's window.
        QVERIFY2(text.contains(QStringLiteral("start Skivora again from the application menu")),
                 qPrintable(text));
    }
}

void PortalShortcutsTest::PortalShortcutsRunTheirCommands() {
    test::FakeHome home;
    StandInPortal portal(QStringLiteral("grant"));
    QVERIFY(portal.Ready());
    test::ScopedEnv display("WAYLAND_DISPLAY", "wayland-skivora-test");
    TOptions options;
    TMainForm form(options);
    QSignalSpy answered(form.HotKeys, &GlobalHotKeys::BackendChanged);
    QSignalSpy exits(&form, &TMainForm::ExitConfirmed);
    QVERIFY(answered.wait(DeadlineMs));
    QCOMPARE(form.HotKeys->Backend(), HotKeyBackend::Portal);

    // The three shortcuts, each with its description and the program's own keys as
    // the trigger it would like; no parent window, since the window is hidden.
    const QJsonArray bound = portal.Bound();
    QCOMPARE(bound.size(), 3);
    const std::pair<QString, QString> wanted[] = {
        {QStringLiteral("show-window"), QStringLiteral("CTRL+ALT+SHIFT+h")},
        {QStringLiteral("exit"), QStringLiteral("CTRL+ALT+SHIFT+x")},
        {QStringLiteral("show-icon"), QStringLiteral("CTRL+ALT+SHIFT+i")},
    };
    for (int i = 0; i < bound.size(); ++i) {
        const QJsonObject shortcut = bound[i].toObject();
        QCOMPARE(shortcut[QStringLiteral("id")].toString(), wanted[i].first);
        QCOMPARE(shortcut[QStringLiteral("preferred_trigger")].toString(), wanted[i].second);
        QVERIFY(shortcut[QStringLiteral("description")].toString().contains(u"Skivora"));
        QCOMPARE(shortcut[QStringLiteral("parent_window")].toString(), QString());
    }

    portal.Press(QStringLiteral("show-window"));
    QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), DeadlineMs);
    portal.Press(QStringLiteral("show-window"));
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), DeadlineMs);

    // Another program's shortcut with the same id is not ours. The signals come in
    // order, so once the icon has gone, the foreign Exit has been seen and ignored.
    QVERIFY(form.TrayControlIcon->isVisible());
    portal.Press(QStringLiteral("exit"), false);
    portal.Press(QStringLiteral("show-icon"));
    QTRY_VERIFY_WITH_TIMEOUT(!form.TrayControlIcon->isVisible(), DeadlineMs);
    QCOMPARE(exits.count(), 0);
    portal.Press(QStringLiteral("show-icon"));
    QTRY_VERIFY_WITH_TIMEOUT(form.TrayControlIcon->isVisible(), DeadlineMs);

    portal.Press(QStringLiteral("exit"));
    QVERIFY(exits.wait(DeadlineMs) || exits.count() == 1);
    QCOMPARE(exits.count(), 1);
}

QTEST_MAIN(PortalShortcutsTest)
#include "PortalShortcutsTest.moc"
