#pragma once

#include <string>

#include "platform/Watch.h"

namespace skivora {

// How the user answered the Quick Note dialog.
enum class NoteResult { Confirm = 1, NoNote = 2, Abort = 3 };

struct NoteRequest {
    std::u16string FileName;  // the proposed note file path
    bool FileNameEnabled = false;
};

struct NoteAnswer {
    NoteResult Result = NoteResult::NoNote;
    std::u16string FileName;  // as the user left it
    std::u16string Text;      // lines separated by CR LF
};

// Asks the user for a batch's note and waits for the answer. Several batch workers
// may ask at once; each call gets the answer given in its own dialog. When the stop
// signal is raised the call must return at once (with Abort). Only the user's own
// answer may move a batch: a question that ends for any other reason (the program
// ending, its dialog closed by the program or destroyed) also returns Abort.
class NotePrompt {
public:
    virtual ~NotePrompt() = default;
    virtual NoteAnswer Ask(const NoteRequest& request, const platform::StopSignal& stop) = 0;
};

}  // namespace skivora
