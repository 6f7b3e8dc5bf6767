#pragma once

#include <windows.h>

#include <atomic>

namespace skivora {

// The borderless card with the program's icon, title, version and credits. One instance
// is made once and shown again each time; its fonts, colours and icon stay with it.
class TAboutForm {
public:
    // On the user-interface thread. The icon comes from the program's own module
    // (IDI_SKIVORA).
    TAboutForm();
    ~TAboutForm();
    TAboutForm(const TAboutForm&) = delete;
    TAboutForm& operator=(const TAboutForm&) = delete;

    // Shows the card centred on the owner window, which it disables meanwhile, until the
    // user closes it: Escape, or a mouse button released over the card's face outside
    // the credit text.
    void ShowModal(HWND owner);

    // The card's window while it is shown, else null. Any thread may ask (test drivers).
    HWND Handle() const { return window_; }

private:
    static INT_PTR CALLBACK CardProc(HWND card, UINT message, WPARAM wParam, LPARAM lParam);
    void Start(HWND card);

    int dpi_;
    HFONT titleFont_;
    HBRUSH faceBrush_;
    HICON logo_;
    std::atomic<HWND> window_{nullptr};
};

}  // namespace skivora
