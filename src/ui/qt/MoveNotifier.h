#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>

#include "engine/MoveNotice.h"

namespace skivora {

// Hears the engine's news of each batch that moved anything and passes it, with its
// text made, to the thread that owns this object. Moved only posts an event, so a
// worker never waits for the windows, and any number of workers may call it at once.
// The engine must be stopped before this object goes.
class MoveNotifier : public QObject, public MoveNotice {
    Q_OBJECT

public:
    explicit MoveNotifier(QObject* parent = nullptr);

    void Moved(std::int32_t count, const std::u16string& targetFolder) override;

signals:
    // On the owner's thread, once for each batch: what to tell the user, and the
    // folder a click on the note opens.
    void Notify(const QString& text, const QString& targetFolder);
};

}  // namespace skivora
