#pragma once

#include <string>

namespace skivora {

// Told of each item about to come back onto the Desktop by the program's own doing (undo,
// put back), so that its coming is not taken as an arrival; and of one that did not come
// after all.
class ReturnListener {
public:
    virtual void Expect(const std::u16string& name) = 0;
    virtual void Unexpect(const std::u16string& name) = 0;

protected:
    ~ReturnListener() = default;
};

}  // namespace skivora
