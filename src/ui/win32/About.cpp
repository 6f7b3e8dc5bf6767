#include "ui/win32/About.h"

#include <commctrl.h>

#include <algorithm>

#include "AboutIds.h"
#include "ProgramIds.h"
#include "ui/win32/Controls.h"
#include "ui/win32/DialogKeys.h"

namespace skivora {

namespace {

// The card and its controls in pixels at 96 dpi.
constexpr int kCardWidth = 233;
constexpr int kCardHeight = 113;
constexpr int kCornerRadius = 14;
// A label is widened when its font needs more room than designed (the system's fonts
// differ in width), up to the card's edge.
struct Place {
    int Control;
    int X;
    int Y;
    int Width;
    int Height;
    bool Fit = false;
};
constexpr Place kLayout[] = {
    {IDC_ABOUT_LOGO, 8, 8, 32, 32},
    {IDC_ABOUT_TITLE, 60, 8, 159, 19, true},
    {IDC_ABOUT_VERSION, 96, 30, 78, 13, true},
    {IDC_ABOUT_MEMO, 8, 52, 216, 53},
};
constexpr int kLabelMargin = 4;
constexpr int kLogoSize = 32;
constexpr int kTitleHeight = 16;

constexpr COLORREF kTeal = RGB(0x00, 0x80, 0x80);
constexpr COLORREF kNavy = RGB(0x00, 0x00, 0x80);

constexpr wchar_t kCredits[] =
    L"Clears new things off your Desktop\r\n"
    L"into the folder you choose.\r\n"
    L"Written in C++ with the Win32 API.\r\n"
    L"Thanks to everyone who tried it.";

int SystemDpi() {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return 96;
    }
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The credit text lets the card have Escape: a multi-line edit asks the dialog manager
// for every key, Escape included, and would answer it with a WM_CLOSE of its own.
LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                          DWORD_PTR /*data*/) {
    switch (message) {
        case WM_GETDLGCODE:
            return DialogCodeLeavingEscape(memo, wParam, lParam);
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // Reached with Alt held, or where no dialog manager saw the key first.
            if (wParam == VK_ESCAPE) {
                PostMessageW(GetParent(memo), WM_COMMAND, IDCANCEL, 0);
                return 0;
            }
            break;
        case WM_CHAR:
            if (wParam == VK_ESCAPE) {
                return 0;
            }
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(memo, &MemoProc, 0);
            break;
        default:
            break;
    }
    return DefSubclassProc(memo, message, wParam, lParam);
}

}  // namespace

TAboutForm::TAboutForm()
    : dpi_(SystemDpi()),
      titleFont_(CreateFontW(-MulDiv(kTitleHeight, dpi_, 96), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma")),
      faceBrush_(CreateSolidBrush(kTeal)),
      logo_(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_SKIVORA),
                                          IMAGE_ICON, MulDiv(kLogoSize, dpi_, 96),
                                          MulDiv(kLogoSize, dpi_, 96), LR_DEFAULTCOLOR))) {}

TAboutForm::~TAboutForm() {
    if (logo_ != nullptr) {
        DestroyIcon(logo_);
    }
    DeleteObject(faceBrush_);
    DeleteObject(titleFont_);
}

void TAboutForm::ShowModal(HWND owner) {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), owner, &CardProc,
                    reinterpret_cast<LPARAM>(this));
}

void TAboutForm::Start(HWND card) {
    const auto scale = [this](int pixels) { return MulDiv(pixels, dpi_, 96); };
    SendDlgItemMessageW(card, IDC_ABOUT_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_),
                        FALSE);
    for (const Place& place : kLayout) {
        HWND control = GetDlgItem(card, place.Control);
        int width = scale(place.Width);
        if (place.Fit) {
            width = std::min(std::max(width, TextWidth(control)),
                             scale(kCardWidth - kLabelMargin - place.X));
        }
        SetWindowPos(control, nullptr, scale(place.X), scale(place.Y), width, scale(place.Height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (logo_ != nullptr) {
        SendDlgItemMessageW(card, IDC_ABOUT_LOGO, STM_SETICON, reinterpret_cast<WPARAM>(logo_), 0);
    }
    HWND memo = GetDlgItem(card, IDC_ABOUT_MEMO);
    SetWindowTextW(memo, kCredits);
    SetWindowSubclass(memo, &MemoProc, 0, 0);

    // The card has no frame, so its window is its face. The region hides the corners
    // outside the rounded rectangle, without any compositor.
    const int width = scale(kCardWidth);
    const int height = scale(kCardHeight);
    const int corner = 2 * scale(kCornerRadius);
    SetWindowRgn(card, CreateRoundRectRgn(0, 0, width + 1, height + 1, corner, corner), FALSE);

    // Centred on the owner, and kept on its monitor's work area.
    HWND owner = GetWindow(card, GW_OWNER);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner != nullptr ? owner : card, MONITOR_DEFAULTTOPRIMARY),
                    &monitor);
    RECT area = monitor.rcWork;
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
        GetWindowRect(owner, &area);
    }
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    x = std::max<int>(monitor.rcWork.left, std::min<int>(x, monitor.rcWork.right - width));
    y = std::max<int>(monitor.rcWork.top, std::min<int>(y, monitor.rcWork.bottom - height));
    SetWindowPos(card, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK TAboutForm::CardProc(HWND card, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TAboutForm*>(GetWindowLongPtrW(card, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            self = reinterpret_cast<TAboutForm*>(lParam);
            SetWindowLongPtrW(card, DWLP_USER, lParam);
            self->window_ = card;
            self->Start(card);
            // Nothing has the focus until the user clicks the credits: the card itself
            // takes the keys, and the credits are not shown selected.
            SetFocus(card);
            return FALSE;
        case WM_CTLCOLORDLG:
            return self != nullptr ? reinterpret_cast<INT_PTR>(self->faceBrush_) : FALSE;
        case WM_CTLCOLORSTATIC: {
            // The labels and the icon lie on the face; the read-only credit text is
            // filled with it, so that its lines show the same teal.
            if (self == nullptr) {
                break;
            }
            auto* context = reinterpret_cast<HDC>(wParam);
            SetTextColor(context, kNavy);
            SetBkColor(context, kTeal);
            SetBkMode(context, reinterpret_cast<HWND>(lParam) == GetDlgItem(card, IDC_ABOUT_MEMO)
                                   ? OPAQUE
                                   : TRANSPARENT);
            return reinterpret_cast<INT_PTR>(self->faceBrush_);
        }
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_XBUTTONUP:
            // The labels and the icon let the mouse through to the card; the credit text
            // keeps its own clicks. Outside the region no message comes at all.
            EndDialog(card, IDOK);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(card, IDCANCEL);
                return TRUE;
            }
            break;
        case WM_SYSKEYDOWN:
            if (wParam == VK_ESCAPE) {
                EndDialog(card, IDCANCEL);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            EndDialog(card, IDCANCEL);
            return TRUE;
        case WM_NCDESTROY:
            if (self != nullptr) {
                self->window_ = nullptr;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace skivora
