#pragma once

#include <cstdint>
#include <string>

namespace skivora {

// Told after each batch that moved anything, when the user asked to be notified. Called
// on the engine's threads, several at once; it must not wait for the user.
class MoveNotice {
public:
    virtual ~MoveNotice() = default;
    virtual void Moved(std::int32_t count, const std::u16string& targetFolder) = 0;
};

}  // namespace skivora
