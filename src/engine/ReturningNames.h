#pragma once

#include <mutex>
#include <set>
#include <string>

#include "engine/ReturnListener.h"

namespace skivora {

// The names that the program is bringing back onto the Desktop, where new items are taken
// at once with no settle queue to hear of them: the batch that brings the news of one
// passes over it. Any thread may use it.
class ReturningNames final : public ReturnListener {
public:
    void Expect(const std::u16string& name) override;
    void Unexpect(const std::u16string& name) override;
    // True, once for each Expect, when an item of this name was expected: it stays.
    bool Returned(const std::u16string& name);

private:
    std::mutex lock_;
    std::multiset<std::u16string> names_;
};

}  // namespace skivora
