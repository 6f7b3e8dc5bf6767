// The About card, shown modally on the test's thread as the main window shows it; a
// helper thread acts on it with the messages that the mouse and the keys send.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "AboutIds.h"
#include "WindowDriver.h"
#include "support/TestSupport.h"
#include "ui/win32/About.h"

using namespace skivora;
using namespace skivora::test;

namespace {

int Scale(int pixels) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(pixels, dpi, 96);
}

bool Within(HWND window, DWORD start, DWORD end) {
    DWORD from = 0, to = 0;
    SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return from == start && to == end;
}

class AboutCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SkivoraTestOwner";
        RegisterClassExW(&windowClass);
        owner_ =
            CreateWindowExW(0, L"SkivoraTestOwner", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 170,
                            120, 600, 420, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override { DestroyWindow(owner_); }

    // Shows the card here while the helper acts on it on a thread of its own; true when
    // the card closed by what the helper did. A card still open after that is closed, so
    // that a failed check never blocks the test.
    bool Drive(const std::function<void(HWND card)>& act) {
        std::atomic<bool> closed{false};
        std::thread helper([&] {
            HWND card = nullptr;
            if (!WaitUntil([&] {
                    card = form_.Handle();
                    return card != nullptr && IsWindowVisible(card);
                })) {
                return;
            }
            act(card);
            closed = WaitUntil([&] { return form_.Handle() == nullptr; });
            if (!closed) {
                PostMessageW(card, WM_CLOSE, 0, 0);
            }
        });
        form_.ShowModal(owner_);
        helper.join();
        return closed;
    }

    HWND owner_ = nullptr;
    TAboutForm form_;
    const DWORD thread_ = GetCurrentThreadId();
};

TEST_F(AboutCardTest, LooksAsDesignedAndKeepsClicksInTheCredits) {
    RECT card{}, owner{};
    bool region = false, cornerHidden = false, faceShown = false, owned = false;
    LONG_PTR style = 0;
    std::u16string title, version, credits;
    bool titleFits = false, versionFits = false, creditsRight = false;
    LRESULT logoHit = 0, titleHit = 0, versionHit = 0, creditsHit = 0;
    bool focusedFirst = true, openAfterClick = false, focusedAfterClick = false;

    const bool closed = Drive([&](HWND window) {
        GetWindowRect(window, &card);
        GetWindowRect(owner_, &owner);
        owned = GetWindow(window, GW_OWNER) == owner_;
        style = GetWindowLongPtrW(window, GWL_STYLE);
        HRGN shape = CreateRectRgn(0, 0, 0, 0);
        region = GetWindowRgn(window, shape) != ERROR;
        cornerHidden = !PtInRegion(shape, 0, 0);
        faceShown = PtInRegion(shape, Scale(116), Scale(56)) && PtInRegion(shape, Scale(14), 1);
        DeleteObject(shape);

        HWND memo = GetDlgItem(window, IDC_ABOUT_MEMO);
        title = WindowText(GetDlgItem(window, IDC_ABOUT_TITLE));
        version = WindowText(GetDlgItem(window, IDC_ABOUT_VERSION));
        credits = WindowText(memo);
        const auto fits = [&](int id) {
            HWND label = GetDlgItem(window, id);
            RECT place{};
            GetClientRect(label, &place);
            return TextWidth(label) <= place.right;
        };
        titleFits = fits(IDC_ABOUT_TITLE);
        versionFits = fits(IDC_ABOUT_VERSION);
        creditsRight =
            (GetWindowLongPtrW(memo, GWL_STYLE) & (ES_RIGHT | ES_READONLY | ES_MULTILINE)) ==
            (ES_RIGHT | ES_READONLY | ES_MULTILINE);
        // The icon and the labels let the mouse through to the card; the credits keep it.
        const auto hit = [&](int id) {
            RECT place{};
            GetWindowRect(GetDlgItem(window, id), &place);
            return SendMessageW(GetDlgItem(window, id), WM_NCHITTEST, 0,
                                MAKELPARAM(place.left + 2, place.top + 2));
        };
        logoHit = hit(IDC_ABOUT_LOGO);
        titleHit = hit(IDC_ABOUT_TITLE);
        versionHit = hit(IDC_ABOUT_VERSION);
        creditsHit = hit(IDC_ABOUT_MEMO);

        // A click in the credits gives them the focus and nothing more. The selection
        // posted after it shows that the click was handled.
        focusedFirst = FocusOf(thread_) == memo;
        PostMessageW(memo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
        PostMessageW(memo, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
        PostMessageW(memo, EM_SETSEL, 1, 4);
        WaitUntil([&] { return !IsWindow(window) || Within(memo, 1, 4); });
        openAfterClick = IsWindowVisible(window) != FALSE;
        focusedAfterClick = FocusOf(thread_) == memo;

        // Escape closes the card, the credits having the focus.
        PostKey(memo, VK_ESCAPE);
    });

    EXPECT_TRUE(closed) << "Escape in the credits";
    EXPECT_TRUE(openAfterClick);
    EXPECT_TRUE(focusedAfterClick);
    EXPECT_FALSE(focusedFirst);

    EXPECT_TRUE(owned);
    EXPECT_EQ(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME | WS_DLGFRAME), 0);
    EXPECT_EQ(card.right - card.left, Scale(233));
    EXPECT_EQ(card.bottom - card.top, Scale(113));
    EXPECT_LE(std::abs((card.left + card.right) - (owner.left + owner.right)), 1);
    EXPECT_LE(std::abs((card.top + card.bottom) - (owner.top + owner.bottom)), 1);
    EXPECT_TRUE(region);
    EXPECT_TRUE(cornerHidden);
    EXPECT_TRUE(faceShown);

    EXPECT_EQ(title, u"Skivora");
    EXPECT_EQ(version, u"Version: 1.3.1.0");
    EXPECT_EQ(std::count(credits.begin(), credits.end(), u'\n'), 3) << "four credit lines";
    EXPECT_TRUE(titleFits);
    EXPECT_TRUE(versionFits);
    EXPECT_TRUE(creditsRight);
    EXPECT_EQ(logoHit, HTTRANSPARENT);
    EXPECT_EQ(titleHit, HTTRANSPARENT);
    EXPECT_EQ(versionHit, HTTRANSPARENT);
    EXPECT_EQ(creditsHit, HTCLIENT);
}

TEST_F(AboutCardTest, EachMouseButtonReleasedOnTheFaceClosesItAgain) {
    struct Release {
        const char* Title;
        UINT Down;
        UINT Up;
    };
    const Release releases[] = {
        {"right", WM_RBUTTONDOWN, WM_RBUTTONUP},
        {"left", WM_LBUTTONDOWN, WM_LBUTTONUP},
        {"middle", WM_MBUTTONDOWN, WM_MBUTTONUP},
    };
    // The same card, opened once for each button.
    for (const Release& release : releases) {
        SCOPED_TRACE(release.Title);
        std::u16string title;
        EXPECT_TRUE(Drive([&](HWND card) {
            title = WindowText(GetDlgItem(card, IDC_ABOUT_TITLE));
            // Between the version and the credits: the face itself.
            const LPARAM point = MAKELPARAM(Scale(120), Scale(47));
            PostMessageW(card, release.Down, 0, point);
            PostMessageW(card, release.Up, 0, point);
        }));
        EXPECT_EQ(title, u"Skivora");
    }
}

}  // namespace
