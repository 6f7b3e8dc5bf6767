// The folder picker is the system's dialog: a helper thread finds it by its caption and
// answers it, while ShowModal runs it on the test's thread.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "WindowDriver.h"
#include "support/TestSupport.h"
#include "ui/win32/Folder.h"

using namespace skivora;
using namespace skivora::test;

namespace {

constexpr char16_t kCaption[] = u"Select folder";

std::u16string WithoutTrailingBackslash(std::u16string path) {
    if (path.size() > 3 && path.back() == u'\\') {
        path.pop_back();
    }
    return path;
}

bool ChangeDirectory(const std::u16string& path) {
    return SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(path.c_str())) != FALSE;
}

// The box where the user types a name: the first visible edit field in the dialog.
HWND NameBox(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(child, name, 16);
            if (lstrcmpiW(name, L"Edit") == 0 && IsWindowVisible(child)) {
                *reinterpret_cast<HWND*>(data) = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Shows the dialog here while a helper answers it as the user would: with a name typed
// into its name box (a folder's name, relative to the open folder), then the button with
// this command. False when the dialog never appeared. A dialog still open after that is
// cancelled, so that a failed check never blocks the test.
bool Answer(TFolderForm& form, WORD command, const std::u16string& typed, bool& result) {
    std::atomic<bool> appeared{false};
    std::thread helper([&] {
        HWND dialog = nullptr;
        appeared = WaitUntil([&] {
            const auto found = WindowsWithCaption(kCaption);
            dialog = found.empty() ? nullptr : found.front();
            return dialog != nullptr;
        });
        if (!appeared) {
            return;
        }
        if (!typed.empty()) {
            SendMessageW(NameBox(dialog), WM_SETTEXT, 0,
                         reinterpret_cast<LPARAM>(reinterpret_cast<const wchar_t*>(typed.c_str())));
        }
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
        if (!WaitUntil([&] { return !IsWindow(dialog); })) {
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    });
    result = form.ShowModal(nullptr);
    helper.join();
    return appeared;
}

class FolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        wchar_t folder[MAX_PATH + 1] = {};
        GetCurrentDirectoryW(MAX_PATH, folder);
        saved_ = reinterpret_cast<const char16_t*>(folder);
    }
    void TearDown() override {
        ChangeDirectory(saved_);
        CoUninitialize();
    }

    std::u16string saved_;
};

TEST_F(FolderPickerTest, OpensInTheCurrentFolderThenWhereItLastWas) {
    TempDir first, second;
    const std::u16string firstFolder = WithoutTrailingBackslash(first.Path16());
    const std::u16string child = firstFolder + u"\\Kind \u00e4\u4e2d";
    ASSERT_TRUE(CreateDirectoryW(reinterpret_cast<const wchar_t*>(child.c_str()), nullptr));
    TFolderForm form;

    // The first showing opens in the current folder: the name typed there is found in it.
    ASSERT_TRUE(ChangeDirectory(firstFolder));
    bool result = false;
    ASSERT_TRUE(Answer(form, IDOK, u"Kind \u00e4\u4e2d", result));
    EXPECT_TRUE(result);
    EXPECT_EQ(form.CurrentFolder(), child);
    EXPECT_EQ(form.LastOpenFolder(), firstFolder);

    // Cancel gives false and keeps the chosen folder.
    ASSERT_TRUE(ChangeDirectory(WithoutTrailingBackslash(second.Path16())));
    ASSERT_TRUE(Answer(form, IDCANCEL, u"", result));
    EXPECT_FALSE(result);
    EXPECT_EQ(form.CurrentFolder(), child);
    EXPECT_EQ(form.LastOpenFolder(), firstFolder);

    // Later showings open where the last one was, not in the current folder.
    ASSERT_TRUE(Answer(form, IDOK, u"Kind \u00e4\u4e2d", result));
    EXPECT_TRUE(result);
    EXPECT_EQ(form.CurrentFolder(), child);
}

}  // namespace
