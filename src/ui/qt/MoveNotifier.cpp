#include "ui/qt/MoveNotifier.h"

#include "platform/System.h"
#include "ui/rules/NoticeText.h"

namespace skivora {

MoveNotifier::MoveNotifier(QObject* parent) : QObject(parent) {}

void MoveNotifier::Moved(std::int32_t count, const std::u16string& targetFolder) {
    // Queued even when called on the owner's thread, so that the signal never runs
    // inside the engine's call; the text is made there too, off the worker.
    QMetaObject::invokeMethod(
        this,
        [this, count, targetFolder] {
            emit Notify(QString::fromStdU16String(
                            MoveNoticeText(count, targetFolder, platform::HomePath())),
                        QString::fromStdU16String(targetFolder));
        },
        Qt::QueuedConnection);
}

}  // namespace skivora
