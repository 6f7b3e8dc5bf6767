/*
 * Runs the settings window: a dialog with tab pages, the tray icon and its menu, three hot keys
 * and the log view. Window messages enter through DialogProc and Dispatch, and most user actions
 * go on to controller_. The controls themselves hold the unsaved settings, apart from the sort
 * rules, which live in sortRules_. News of moves and of the log's state arrives as posted
 * messages, so the controls are updated on the window's own thread. The constructor's order
 * matters: icons, dialog, control values, listeners, engine; the destructor stops the engine
 * before it takes the window down.
 */
#include "ui/win32/Main.h"

#include <windows.h>
// The common controls and the shell need windows.h first.
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "MainIds.h"
#include "ProgramIds.h"
#include "engine/MoveNotice.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "ui/rules/Delay.h"
#include "ui/rules/ExclusionLists.h"
#include "ui/rules/HotKeyCommands.h"
#include "ui/rules/LogSearch.h"
#include "ui/rules/LogView.h"
#include "ui/rules/NoticeText.h"
#include "ui/rules/RecentMenu.h"
#include "ui/rules/SettingsPage.h"
#include "ui/rules/SortRulesPage.h"
#include "ui/win32/About.h"
#include "ui/win32/Controls.h"
#include "ui/win32/Folder.h"
#include "ui/win32/MainPages.h"
#include "ui/win32/Note.h"
#include "ui/win32/SortRule.h"

namespace skivora {

namespace {

// The design's sizes, in pixels: the first client area, and the smallest frame.
constexpr int kClientWidth = 363;
constexpr int kClientHeight = 311;
constexpr int kMinWidth = 371;
constexpr int kMinHeight = 338;

// The place in this array is the page number that ShowPage, page_ and the tab control share. Page
// 0 is the one with the splitter.
constexpr const wchar_t* kPageNames[kPageCount] = {L"Files", L"Folders", L"Miscellaneous",
                                                   L"Sorting"};

// The shell knows an icon by its window and this number together, so adding, changing and deleting
// must all use the same pair.
constexpr UINT kTrayId = 1;

// The tray menu's items by their command numbers (MainIds.h).
struct TrayMenuId {
    TrayCommand Command;
    int Id;
};
// Read in both directions: ShowTrayMenu looks up the number for a command, Command() the command
// for a number. Separator, Select and Recent have no row, because ShowTrayMenu builds them on its
// own.
constexpr TrayMenuId kTrayMenuIds[] = {
    {TrayCommand::Explore, IDM_EXPLORE},  {TrayCommand::Open, IDM_OPEN},
    {TrayCommand::ViewLog, IDM_VIEW_LOG}, {TrayCommand::Undo, IDM_UNDO},
    {TrayCommand::Show, IDM_SHOW},        {TrayCommand::Pause, IDM_PAUSE},
    {TrayCommand::Exit, IDM_EXIT},        {TrayCommand::Tidy, IDM_TIDY},
};

// The box that shows each yes-or-no setting of the pages.
struct PageBox {
    bool SettingsPage::*Setting;
    int Id;
};
// LoadControls, ReadPage, EnablePageBox and Command() all loop over this table. A yes-or-no
// setting without a row would be neither shown nor read back, and a click on its box would not
// reach the controller.
constexpr PageBox kPageBoxes[] = {
    {&SettingsPage::RenameFile, IDC_RENAME_FILE},
    {&SettingsPage::MoveRenamed, IDC_MOVE_RENAMED},
    {&SettingsPage::MoveFolder, IDC_MOVE_FOLDER},
    {&SettingsPage::RenameFolder, IDC_RENAME_FOLDER},
    {&SettingsPage::QuickNote, IDC_TAKE_NOTES},
    {&SettingsPage::SaveNoteFiles, IDC_SAVE_NOTE_FILES},
    {&SettingsPage::ShowIcon, IDC_SHOW_ICON},
    {&SettingsPage::NotifyAfterMove, IDC_NOTIFY},
};

// The length is given, so the text needs no terminator and the unused rest of a larger buffer
// stays out.
std::u16string U(const wchar_t* text, std::size_t length) {
    return {reinterpret_cast<const char16_t*>(text), length};
}

bool Checked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void SetChecked(HWND dialog, int id, bool checked) {
    CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void OpenPath(const std::u16string& path, const wchar_t* verb) {
    // The shell shows the folder or opens the file; what it reports changes nothing.
    ShellExecuteW(nullptr, verb, Wide(path), nullptr, nullptr, SW_SHOWNORMAL);
}

// The engine's news of a moved batch, carried to the window's thread.
struct MoveNews {
    std::int32_t Count = 0;
    std::u16string TargetFolder;
};

// Hears the engine on its workers and posts to the window: a worker never waits for
// the windows.
class WindowMoveNotice final : public MoveNotice {
public:
    explicit WindowMoveNotice(HWND window) : window_(window) {}

    // The news belongs to this function until the post succeeds; from then on the WM_MOVE_NEWS
    // handler owns it. When the post fails (the window is gone or its queue is full), the pointer
    // still frees it here.
    void Moved(std::int32_t count, const std::u16string& targetFolder) override {
        auto news = std::make_unique<MoveNews>(MoveNews{count, targetFolder});
        if (PostMessageW(window_, WM_MOVE_NEWS, 0, reinterpret_cast<LPARAM>(news.get()))) {
            news.release();
        }
    }

private:
    HWND window_;
};

// Radio buttons where the list view draws check boxes: one folder is the target.
HIMAGELIST MakeRadioImages(HWND list) {
    const int size = GetSystemMetrics(SM_CXSMICON);
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32, 2, 0);
    HDC screen = GetDC(list);
    HDC dc = CreateCompatibleDC(screen);
    // In the list's order of check states: unchecked, then checked.
    for (const UINT state : {UINT{DFCS_BUTTONRADIO}, UINT{DFCS_BUTTONRADIO | DFCS_CHECKED}}) {
        // Made from the screen's context and not from dc: a fresh memory context holds a
        // monochrome bitmap, and a bitmap compatible with it would have no colours.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, size, size};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        // One pixel is left free on each side: with 16-pixel icons the button is drawn from 1 to
        // 15, 14 pixels across.
        RECT radio{1, 1, size - 1, size - 1};
        DrawFrameControl(dc, &radio, DFC_BUTTON, state);
        // The bitmap has to leave the context first, since ImageList_Add cannot work with one that
        // is still selected. The image list takes a copy, so the bitmap is deleted straight after.
        SelectObject(dc, old);
        ImageList_Add(images, bitmap, nullptr);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    ReleaseDC(list, screen);
    return images;
}

// A list box shows a long entry with a horizontal scroll bar rather than cutting it.
void FitListExtent(HWND list) {
    HDC dc = GetDC(list);
    // A new context starts with the system font; without the list's own font the widths would not
    // match what the list draws.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    int widest = 0;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    std::vector<wchar_t> text;
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // The reported length leaves out the terminator that LB_GETTEXT writes, hence one more: 5
        // characters need a buffer of 6. An error answer (-1) counts as 0 and still leaves room
        // for one character.
        text.assign(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(text.data()));
        SIZE size{};
        GetTextExtentPoint32W(dc, text.data(), static_cast<int>(length), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    // A little air after the longest entry: a widest text of 200 pixels gives an extent of 208, an
    // empty list 8.
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
}

// Gives the entries in the list's own order. A row that cannot be read becomes an empty string and
// is not skipped, so that the places still match the flags of ListSelection.
WideStringList ListEntries(HWND list) {
    WideStringList entries;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    std::vector<wchar_t> text;
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        text.assign(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        const auto copied = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                                         reinterpret_cast<LPARAM>(text.data()));
        entries.push_back(U(text.data(), static_cast<std::size_t>(std::max<LRESULT>(copied, 0))));
    }
    return entries;
}

std::vector<bool> ListSelection(HWND list) {
    std::vector<bool> selected;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // LB_GETSEL answers more than 0 for a selected row, 0 for another and a negative number on
        // error, so an error counts as not selected.
        selected.push_back(SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0);
    }
    return selected;
}

// Emptying the list also drops its selection and scroll position; a caller that wants a row
// selected sets it again afterwards, as ShowSortRules does.
void SetListEntries(HWND list, const WideStringList& entries) {
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const auto& entry : entries) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(entry)));
    }
    FitListExtent(list);
}

// Tells the highlighted rows, not the one with the radio mark, in the same order as Folders().
// Removing and opening folders work on these flags.
std::vector<bool> FolderSelection(HWND tree) {
    std::vector<bool> selected;
    const int count = ListView_GetItemCount(tree);
    for (int i = 0; i < count; ++i) {
        selected.push_back((ListView_GetItemState(tree, i, LVIS_SELECTED) & LVIS_SELECTED) != 0);
    }
    return selected;
}

}  // namespace

TMainForm::TMainForm(TOptions& options, HINSTANCE instance, bool askForNotes)
    : AppOptions(options), instance_(instance) {
    // Both icons are loaded before the dialog is made, because InitControls hands them to the
    // window while CreateDialogParamW is still running.
    icon_ =
        static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_SKIVORA), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_SKIVORA), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    // The shell broadcasts this message when its taskbar is made. Its number is given out at run
    // time and is 0 when registering fails, which Dispatch checks.
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                       reinterpret_cast<LPARAM>(this));
    // window_ is set by DialogProc during WM_INITDIALOG, before CreateDialogParamW returns, so a
    // null here means that the dialog did not come up.
    if (window_ == nullptr) {
        throw std::runtime_error("the main window could not be made");
    }
    LoadControls();

    // The prompt lives on this thread: workers hand their dialogs to it.
    notePrompt_ = std::make_unique<NoteDialogPrompt>();
    // Without askForNotes the engine gets no prompt at all; the form still keeps its own, so
    // AbortAll can be called either way.
    FileMonitor =
        std::make_unique<TFileMonitor>(AppOptions, askForNotes ? notePrompt_.get() : nullptr);
    // The notice and the log's listener are set before Start(), so that the first batch moved
    // already has somewhere to report.
    moveNotice_ = std::make_unique<WindowMoveNotice>(window_);
    FileMonitor->SetMoveNotice(moveNotice_.get());
    // The listener captures the window handle and not the form, and it does no more than post.
    // That makes it fit for any thread and keeps the logger from waiting on the window.
    AppOptions.Logger->SetStateListener(
        [window = window_] { PostMessageW(window, WM_LOG_STATE, 0, 0); });
    FileMonitor->Start();

    ShowFolders(TargetFoldersFromOptions(AppOptions));
    BuildSelectMenu();
    ShowLogState();

    // A key that another program holds stays without effect; the others still work.
    constexpr UINT modifiers = MOD_CONTROL | MOD_ALT | MOD_SHIFT;
    // WM_DESTROY gives back the numbers 1 to 3 in a loop; a further hot key needs that bound
    // raised too. The numbers have no other use, as the press is recognised by its key.
    RegisterHotKey(window_, 1, modifiers, 'H');
    RegisterHotKey(window_, 2, modifiers, 'X');
    RegisterHotKey(window_, 3, modifiers, 'I');
}

TMainForm::~TMainForm() {
    // Workers may be waiting on a note dialog or reading the settings; they all end
    // before anything they use goes.
    StopEngine();
    // The logger belongs to the options, which were passed in by reference and live on after the
    // form; a listener left there would go on posting to a destroyed window.
    AppOptions.Logger->SetStateListener(nullptr);
    if (notePrompt_) {
        notePrompt_->AbortAll();
    }
    // window_ is already null when the window was closed in the ordinary way, since WM_NCDESTROY
    // cleared it. Otherwise DestroyWindow sends WM_DESTROY through Dispatch while the form is
    // still whole. The font, brush and icons go after the window, because its controls use them to
    // the end.
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
    if (smallFont_ != nullptr) {
        DeleteObject(smallFont_);
    }
    if (labelBrush_ != nullptr) {
        DeleteObject(labelBrush_);
    }
    if (icon_ != nullptr) {
        DestroyIcon(icon_);
    }
    if (smallIcon_ != nullptr) {
        DestroyIcon(smallIcon_);
    }
}

void TMainForm::StopEngine() {
    if (FileMonitor) {
        FileMonitor->Stop();
    }
}

INT_PTR CALLBACK TMainForm::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The form's address travels in lParam and is stored with the window for all later messages.
    // window_ must be set before InitControls, which finds every control through it. TRUE lets the
    // dialog manager choose the first focus.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
        auto* form = reinterpret_cast<TMainForm*>(lParam);
        form->window_ = window;
        form->InitControls();
        return TRUE;
    }
    // Some messages come before WM_INITDIALOG, when no form is stored yet; FALSE leaves them to
    // the default handling.
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return form == nullptr ? FALSE : form->Dispatch(message, wParam, lParam);
}

INT_PTR TMainForm::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    // Tested outside the switch because the number is not a constant. The test against 0 matters:
    // a failed registration would otherwise match WM_NULL, which ShowTrayMenu posts to this
    // window.
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        // The shell started (again): the icon has to be put back.
        if (trayShown_) {
            // ShowTrayIcon does nothing when the wanted state equals trayShown_, so the flag is
            // cleared first; the old icon went with the old taskbar.
            trayShown_ = false;
            ShowTrayIcon(true);
        }
        return TRUE;
    }
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            // A dialog procedure's TRUE just says that the message was handled. The real answer to
            // a notification has to be stored in DWLP_MSGRESULT.
            LRESULT result = 0;
            if (Notify(*reinterpret_cast<const NMHDR*>(lParam), result)) {
                SetWindowLongPtrW(window_, DWLP_MSGRESULT, result);
                return TRUE;
            }
            return FALSE;
        }
        case WM_SIZE:
            Layout();
            return TRUE;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            limits->ptMinTrackSize = {kMinWidth, kMinHeight};
            return TRUE;
        }
        // The controller decides whether a close really ends the window. TRUE is returned in both
        // cases, so the default handling does not act on the message as well.
        case WM_CLOSE:
            if (controller_.CloseRequested()) {
                DestroyWindow(window_);
            }
            return TRUE;
        // The icon and the hot keys are given back while the handle is still valid, since both are
        // tied to it. The quit message then ends the thread's message loop.
        case WM_DESTROY:
            ShowTrayIcon(false);
            for (int id = 1; id <= 3; ++id) {
                UnregisterHotKey(window_, id);
            }
            PostQuitMessage(0);
            return TRUE;
        // The last message a window gets. The null tells the destructor, KeyboardMessage,
        // ShowTrayIcon and CloseSettingsWindow that there is no window to work on any more.
        case WM_NCDESTROY:
            window_ = nullptr;
            return FALSE;
        // wParam is FALSE when the log-off was called off after all; the program then runs on.
        case WM_ENDSESSION:
            // A log-off or shut-down ends the program as Exit does, and goes ahead.
            if (wParam != FALSE) {
                ExitActionExecute();
            }
            return TRUE;
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC: {
            // One face for the window, its page and every box and label on it, whatever
            // the system's theme gives each kind of control.
            auto* dc = reinterpret_cast<HDC>(wParam);
            if (message == WM_CTLCOLORSTATIC &&
                reinterpret_cast<HWND>(lParam) == GetDlgItem(window_, IDC_LOG_FILE_LABEL)) {
                // The colour behind the letters and the returned brush for the rest of the label
                // must be the same, or the text would stand in a strip of another colour.
                SetBkColor(dc, GetSysColor(COLOR_MENUBAR));
                SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
                return reinterpret_cast<INT_PTR>(labelBrush_);
            }
            // Read-only and disabled edit fields also ask with WM_CTLCOLORSTATIC and so get the
            // face colour too. The system owns this brush; it must not be deleted, unlike
            // labelBrush_.
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_SETCURSOR: {
            POINT point;
            GetCursorPos(&point);
            RECT bar;
            GetWindowRect(GetDlgItem(window_, IDC_SPLITTER), &bar);
            // The splitter keeps its rectangle while it is hidden, so the page is tested as well.
            // Both the pointer and the rectangle are in screen coordinates here.
            if (page_ == 0 && (splitting_ || PtInRect(&bar, point))) {
                SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
                // Without TRUE as the stored answer, the default handling would put the arrow back
                // at once.
                SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        }
        case WM_LBUTTONDOWN: {
            // The splitter is a plain static, which lets the clicks through to here.
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT bar;
            GetWindowRect(GetDlgItem(window_, IDC_SPLITTER), &bar);
            // The click comes in client coordinates and GetWindowRect gives screen ones; the
            // rectangle's two corners are converted together as two points.
            MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&bar), 2);
            if (page_ == 0 && PtInRect(&bar, point)) {
                splitting_ = true;
                // With the capture, the mouse messages keep coming when the pointer leaves the
                // window during the drag.
                SetCapture(window_);
            }
            return TRUE;
        }
        case WM_MOUSEMOVE:
            if (splitting_) {
                RECT page;
                GetClientRect(pages_, &page);
                TabCtrl_AdjustRect(pages_, FALSE, &page);
                // At least 1, so that a window squeezed to nothing does not divide by zero; as a
                // double, it also keeps the share from being cut to a whole number.
                const double width = std::max<LONG>(page.right - page.left, 1);
                // With a page from 8 to 348 (340 wide) and the pointer at 182, the share is (182 -
                // 4 - 8) / 340 = 0.5. A pointer at 20 would give about 0.02, which the clamp lifts
                // to 0.2, so neither side can be dragged away.
                const double share = (GET_X_LPARAM(lParam) - 4 - page.left) / width;
                split_ = std::clamp(share, 0.2, 0.8);
                Layout();
            }
            return TRUE;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (splitting_) {
                // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back into this
                // case; the second pass then finds nothing to do. When the capture was taken away
                // from outside, there is nothing to release.
                splitting_ = false;
                if (message == WM_LBUTTONUP) {
                    ReleaseCapture();
                }
            }
            return TRUE;
        case WM_TRAY_NOTIFY:
            // The shell puts the event, a mouse message or a balloon's notice, into the low word
            // of lParam.
            switch (LOWORD(lParam)) {
                case WM_RBUTTONUP:
                case WM_CONTEXTMENU:
                    ShowTrayMenu();
                    break;
                case WM_LBUTTONDBLCLK:
                    ShowActionExecute();
                    break;
                case NIN_BALLOONUSERCLICK:
                    controller_.BalloonClicked();
                    break;
                default:
                    break;
            }
            return TRUE;
        case WM_MOVE_NEWS: {
            // Takes back the ownership that Moved() gave up when it posted, and frees the news at
            // the end of the case.
            std::unique_ptr<MoveNews> news(reinterpret_cast<MoveNews*>(lParam));
            if (news) {
                ShowMoveNews(news->Count, news->TargetFolder);
            }
            return TRUE;
        }
        // The message carries no state: ShowLogState asks the logger when the message is handled,
        // so after several posts in a row the newest state is shown.
        case WM_LOG_STATE:
            ShowLogState();
            return TRUE;
        default:
            return FALSE;
    }
}

// ---- Controls and their places

void TMainForm::InitControls() {
    // Found before anything else: Layout does nothing while pages_ is null, and the steps below,
    // ShowPage among them, work on it.
    pages_ = GetDlgItem(window_, IDC_PAGES);
    // The pages' controls lie on the window itself and paint the window's face; a themed
    // page control would paint another colour around them.
    SetWindowTheme(pages_, L"", L"");
    folderTree_ = GetDlgItem(window_, IDC_FOLDER_TREE);
    logMemo_ = GetDlgItem(window_, IDC_LOG_MEMO);
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

    for (int i = 0; i < kPageCount; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(kPageNames[i]);
        TabCtrl_InsertItem(pages_, i, &item);
    }

    // The search direction is drawn smaller than the rest.
    LOGFONTW font{};
    // A negative height asks for the height of the characters themselves, here 9 pixels, without
    // the leading that a positive one would include.
    font.lfHeight = -9;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, L"Tahoma", LF_FACESIZE);
    smallFont_ = CreateFontIndirectW(&font);
    for (const int id : {IDC_DIRECTION_GROUP, IDC_UP, IDC_DOWN}) {
        // WM_SETFONT does not copy the font, so smallFont_ has to outlive these controls.
        SendDlgItemMessageW(window_, id, WM_SETFONT, reinterpret_cast<WPARAM>(smallFont_), FALSE);
    }
    labelBrush_ = CreateSolidBrush(GetSysColor(COLOR_MENUBAR));

    // The check-box style makes the list create state images of its own, so it must be set before
    // the radio images replace them; the other way round, the boxes would win.
    ListView_SetExtendedListViewStyle(folderTree_, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    // Just a starting width; Layout fits the column to the texts and the list.
    column.cx = 100;
    ListView_InsertColumn(folderTree_, 0, &column);
    HIMAGELIST boxes =
        ListView_SetImageList(folderTree_, MakeRadioImages(folderTree_), LVSIL_STATE);
    // Setting a new image list returns the one before it, which the list no longer frees; that is
    // now the caller's task.
    if (boxes != nullptr) {
        ImageList_Destroy(boxes);
    }

    SendDlgItemMessageW(window_, IDC_DELAY_SPIN, UDM_SETBUDDY,
                        reinterpret_cast<WPARAM>(GetDlgItem(window_, IDC_DELAY_EDIT)), 0);
    // This limits the arrows alone. A number typed into the field is brought into order by
    // DelaySecondsFromText when the focus leaves it.
    SendDlgItemMessageW(window_, IDC_DELAY_SPIN, UDM_SETRANGE32, MinDelaySeconds, MaxDelaySeconds);
    // A log of any length: the box's own limit would cut a long one.
    SendMessageW(logMemo_, EM_SETLIMITTEXT, 0, 0);
    SetChecked(window_, IDC_DOWN, true);

    // Under every page's controls, so that the pages draw over it.
    SetWindowPos(pages_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowPage(0);
    // The wanted size is that of the client area, while SetWindowPos takes the whole frame;
    // AdjustWindowRectEx adds the borders and the caption for the window's own styles. FALSE says
    // that there is no menu bar.
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE)));
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Called outright as well, because a window that already has this size gets no WM_SIZE to lay
    // itself out.
    Layout();
}

void TMainForm::LoadControls() {
    // Fills the controls from the options, the reverse of ReadPage. The target folders are left
    // out here: the constructor shows them with ShowFolders after the engine has started.
    const SettingsPage page = SettingsPageFromOptions(AppOptions);
    // Wide() points into the temporary string, which lives until the end of the statement. That is
    // enough, as the control keeps its own copy, but such a pointer must not be stored.
    SetDlgItemTextW(window_, IDC_KEPT_NOTE, Wide(std::u16string(KeptItemsNote)));
    SetDlgItemTextW(window_, IDC_SORT_NOTE, Wide(std::u16string(SortingPageNote)));
    SetDlgItemTextW(window_, IDC_DESTINATION_EDIT, Wide(AppOptions.DestinationFolder));
    SetListEntries(GetDlgItem(window_, IDC_EXTENSION_LIST), page.ExcludedExt);
    SetListEntries(GetDlgItem(window_, IDC_FILE_LIST), page.ExcludedFiles);
    for (const PageBox& row : kPageBoxes) {
        SetChecked(window_, row.Id, page.*row.Setting);
    }
    ShowDelayText(page.DelayText);
    // ShowSortRules draws from sortRules_, so the rules must be in place there before it runs.
    sortRules_.Reset(page.SortRules);
    ShowSortRules();
    controller_.PageChanged(page);
    ShowTrayIcon(page.ShowIcon);
}

// Collects what the user sees now, saved or not. The delay is passed on as the raw text, and the
// sort rules come from sortRules_ because their list box holds nothing but captions.
SettingsPage TMainForm::ReadPage() const {
    SettingsPage page;
    page.ExcludedExt = ListEntries(GetDlgItem(window_, IDC_EXTENSION_LIST));
    page.ExcludedFiles = ListEntries(GetDlgItem(window_, IDC_FILE_LIST));
    for (const PageBox& row : kPageBoxes) {
        page.*row.Setting = Checked(window_, row.Id);
    }
    page.Folders = Folders();
    page.DelayText = WindowText(GetDlgItem(window_, IDC_DELAY_EDIT));
    page.SortRules = sortRules_.Rules();
    return page;
}

void TMainForm::ShowDelayText(const std::u16string& text) {
    SetDlgItemTextW(window_, IDC_DELAY_EDIT, Wide(text));
}

// The setting is named by its member pointer, so the caller needs no control numbers; a setting
// without a row in kPageBoxes changes nothing.
void TMainForm::EnablePageBox(bool SettingsPage::*box, bool enabled) {
    for (const PageBox& row : kPageBoxes) {
        if (row.Setting == box) {
            EnableWindow(GetDlgItem(window_, row.Id), enabled);
        }
    }
}

void TMainForm::EnableDelay(bool enabled) {
    for (const int id : {IDC_DELAY_EDIT, IDC_DELAY_SPIN, IDC_DELAY_LABEL}) {
        EnableWindow(GetDlgItem(window_, id), enabled);
    }
}

void TMainForm::ShowPage(int page) {
    page_ = page;
    // Asked before any control is hidden, because the loop compares each control with the one that
    // had the focus.
    HWND focus = GetFocus();
    bool focusHidden = false;
    for (const PageControl& row : PageControls()) {
        HWND control = GetDlgItem(window_, row.Id);
        // Controls of every page stay as they are, and a row whose control the dialog lacks is
        // passed over.
        if (row.Page == kEveryPage || control == nullptr) {
            continue;
        }
        if (row.Page != page && control == focus) {
            focusHidden = true;
        }
        ShowWindow(control, row.Page == page ? SW_SHOWNA : SW_HIDE);
    }
    // A click on a tab has changed the selection already; Ctrl+Tab has not. TabCtrl_SetCurSel
    // sends no TCN_SELCHANGE, so this does not lead back into ShowPage.
    if (TabCtrl_GetCurSel(pages_) != page) {
        TabCtrl_SetCurSel(pages_, page);
    }
    // A hidden control that kept the focus would go on receiving the keys. WM_NEXTDLGCTL, unlike a
    // bare SetFocus, also keeps the dialog's default button in order.
    if (focusHidden) {
        SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pages_), TRUE);
    }
}

void TMainForm::Layout() {
    if (pages_ == nullptr) {
        return;
    }
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;
    // The tab control's outer frame: a client area of 363 by 311 gives 4, 4 to 359, 281.
    // TabCtrl_AdjustRect then shrinks it to the space inside the tabs, which MeasurePages divides
    // with split_.
    RECT area{4, 4, width - 4, height - 30};
    TabCtrl_AdjustRect(pages_, FALSE, &area);
    const PageFrame frame =
        MeasurePages(width, height,
                     {area.left, area.top, area.right - area.left, area.bottom - area.top}, split_);
    // 64 is a first guess; the structure grows when there are more rows.
    HDWP moves = BeginDeferWindowPos(64);
    for (const PageControl& row : PageControls()) {
        // A row without a Place function keeps the position it already has.
        if (row.Place == nullptr) {
            continue;
        }
        const ControlBox box = row.Place(frame);
        // Each call may hand back another handle, which must be used for the next one. Sizes are
        // held at 0 or more, since a small window can leave a box less than nothing.
        moves = DeferWindowPos(moves, GetDlgItem(window_, row.Id), nullptr, box.X, box.Y,
                               std::max(box.Width, 0), std::max(box.Height, 0),
                               SWP_NOZORDER | SWP_NOACTIVATE);
    }
    EndDeferWindowPos(moves);
    // The arrows follow their field.
    SendDlgItemMessageW(window_, IDC_DELAY_SPIN, UDM_SETBUDDY,
                        reinterpret_cast<WPARAM>(GetDlgItem(window_, IDC_DELAY_EDIT)), 0);
    RECT list;
    GetClientRect(folderTree_, &list);
    // First as wide as the longest path, then at least as wide as the list. In a list of 180
    // pixels, a 120-pixel path gives a column of 180, so that a click lands on the row across the
    // full width; a 250-pixel path keeps about 250 and scrolls.
    ListView_SetColumnWidth(folderTree_, 0, LVSCW_AUTOSIZE);
    if (ListView_GetColumnWidth(folderTree_, 0) < list.right) {
        ListView_SetColumnWidth(folderTree_, 0, list.right);
    }
    InvalidateRect(window_, nullptr, TRUE);
}

void TMainForm::FitFirstShow() {
    if (placed_) {
        return;
    }
    placed_ = true;
    // Centred on the desktop's work area the first time; afterwards where the user left it.
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT frame;
    GetWindowRect(window_, &frame);
    const int w = frame.right - frame.left;
    const int h = frame.bottom - frame.top;
    // Half of the space left over goes to each side: a frame 371 wide on a work area of 1920
    // starts 774 from its left edge. Adding work.left and work.top allows for a taskbar at the
    // left or the top.
    SetWindowPos(window_, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TMainForm::KeyboardMessage(const MSG& message) {
    // Keys for other windows on this thread, such as a note dialog, are not this form's and are
    // left alone. True as the answer means that the key is used up.
    if (message.message != WM_KEYDOWN || window_ == nullptr ||
        (message.hwnd != window_ && !IsChild(window_, message.hwnd))) {
        return false;
    }
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (ctrl && message.wParam == VK_TAB) {
        // Ctrl+Tab and Ctrl+Shift+Tab turn the pages, as in any window with tabs.
        const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        // Going back adds the page count less one, which avoids a negative remainder: with four
        // pages, page 0 goes to (0 + 3) % 4 = 3, and forward from 3 to (3 + 1) % 4 = 0.
        ShowPage((page_ + (back ? kPageCount - 1 : 1)) % kPageCount);
        return true;
    }
    if (ctrl && message.wParam == 'A' && message.hwnd == logMemo_) {
        SendMessageW(logMemo_, EM_SETSEL, 0, -1);
        return true;
    }
    return false;
}

void TMainForm::Command(int id, int code) {
    // Numbers come here from WM_COMMAND and also from ShowTrayMenu, which passes on the chosen
    // item with the code 0. Only the delay field and the sort list look at the code; for the
    // others, the number alone decides.
    switch (id) {
        case IDOK:
        case IDC_SAVE:
            // Enter runs Save, the window's default button.
            SaveActionExecute();
            break;
        case IDC_HIDE:
            ShowActionExecute();
            break;
        case IDC_ABOUT:
            // Made at the first use and kept for later ones, as FolderForm is in
            // BrowseActionExecute.
            if (!AboutForm) {
                AboutForm = std::make_unique<TAboutForm>();
            }
            AboutForm->ShowModal(window_);
            break;
        case IDC_EXIT:
            ExitActionExecute();
            break;
        case IDC_ADD_EXTENSION:
            AddExclusionFrom(IDC_EXTENSION_LIST, IDC_ADD_EXTENSION_EDIT);
            break;
        case IDC_REMOVE_EXTENSION:
            RemoveSelectedExclusionsOf(IDC_EXTENSION_LIST);
            break;
        case IDC_ADD_FILE:
            AddExclusionFrom(IDC_FILE_LIST, IDC_ADD_FILE_EDIT);
            break;
        case IDC_REMOVE_FILE:
            RemoveSelectedExclusionsOf(IDC_FILE_LIST);
            break;
        case IDC_DELAY_EDIT:
            // The field settles on a value when the focus leaves it: an emptied field then
            // shows what Save would store rather than an empty box.
            if (code == EN_KILLFOCUS) {
                const std::u16string text = WindowText(GetDlgItem(window_, IDC_DELAY_EDIT));
                const std::u16string value = [&] {
                    const std::string digits = std::to_string(DelaySecondsFromText(text));
                    // The digits are plain ASCII, so each char widens to the same UTF-16 unit.
                    return std::u16string(digits.begin(), digits.end());
                }();
                // An unchanged value is not written again, which would reset the caret in the
                // field.
                if (value != text) {
                    SetDlgItemTextW(window_, IDC_DELAY_EDIT, Wide(value));
                }
            }
            break;
        case IDC_BROWSE:
            BrowseActionExecute();
            break;
        case IDC_ADD_FOLDER:
            AddFolderActionExecute();
            break;
        case IDC_REMOVE_FOLDER:
            RemoveFolderActionExecute();
            break;
        case IDC_OPEN:
            OpenButtonClick();
            break;
        case IDC_VIEW_LOG:
            ViewLogButtonClick();
            break;
        case IDC_CLEAR_LOG:
            ClearLogButtonClick();
            break;
        case IDC_SEARCH:
            SearchButtonClick();
            break;
        case IDC_SORT_LIST:
            SortListCommand(code);
            break;
        case IDC_ADD_RULE:
            AddRuleButtonClick();
            break;
        case IDC_EDIT_RULE:
            EditRuleButtonClick();
            break;
        case IDC_REMOVE_RULE:
            sortRules_.RemoveSelected();
            ShowSortRules();
            break;
        case IDC_RULE_UP:
        case IDC_RULE_DOWN:
            sortRules_.MoveSelected(id == IDC_RULE_UP);
            ShowSortRules();
            break;
        case IDC_ADD_COMMON_RULES:
            sortRules_.AddCommonRules();
            ShowSortRules();
            break;
        default:
            for (const PageBox& row : kPageBoxes) {
                if (row.Id == id) {
                    // The controller gets the whole page and not just the box that was clicked, so
                    // it can weigh the settings against each other.
                    controller_.PageChanged(ReadPage());
                }
            }
            // The number's distance from the first one is the item's place in the controller's
            // list, as ShowTrayMenu numbered them.
            if (id >= IDM_SELECT_FIRST && id <= IDM_SELECT_LAST) {
                SelectMenuItemClick(static_cast<std::size_t>(id - IDM_SELECT_FIRST));
            }
            if (id >= IDM_RECENT_FIRST && id <= IDM_RECENT_LAST) {
                // Undoes the numbering of MakeRecentMenu, first + entry * stride + place: the
                // division gives the entry and the remainder the command. For entry 2 and place 1
                // the distance is 2 * stride + 1, which splits into 2 and 1 again.
                const auto commands = RecentEntryCommands();
                const auto place =
                    static_cast<std::size_t>((id - IDM_RECENT_FIRST) % IDM_RECENT_STRIDE);
                // A stride may be wider than the commands in use; numbers in the gap belong to no
                // item.
                if (place < commands.size()) {
                    controller_.RecentClicked(
                        static_cast<std::size_t>((id - IDM_RECENT_FIRST) / IDM_RECENT_STRIDE),
                        commands[place].Command);
                }
            }
            for (const TrayMenuId& item : kTrayMenuIds) {
                if (item.Id == id) {
                    controller_.RunTrayCommand(item.Command);
                }
            }
            break;
    }
}

bool TMainForm::Notify(const NMHDR& header, LRESULT& result) {
    // The tab control reports a click on a tab after the selection has changed, so its current tab
    // is the page to show.
    if (header.hwndFrom == pages_ && header.code == TCN_SELCHANGE) {
        ShowPage(TabCtrl_GetCurSel(pages_));
        return true;
    }
    if (header.hwndFrom != folderTree_) {
        return false;
    }
    switch (header.code) {
        case LVN_ITEMCHANGED:
            // NMHDR is the first member of the larger notification structures, and the code tells
            // which one it is; the cast holds for this code alone.
            FolderTreeItemChanged(reinterpret_cast<const NMLISTVIEW&>(header));
            return true;
        case LVN_KEYDOWN:
            if (reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == VK_F2) {
                // The list view does not start editing on F2 by itself. The focused row is the one
                // edited, and with no focused row the answer is -1.
                const int focused = ListView_GetNextItem(folderTree_, -1, LVNI_FOCUSED);
                if (focused >= 0) {
                    ListView_EditLabel(folderTree_, focused);
                }
            }
            return true;
        case LVN_ENDLABELEDITW: {
            const auto& edit = reinterpret_cast<const NMLVDISPINFOW&>(header);
            // The path is set here, with its delimiter; the list keeps what it had otherwise.
            if (edit.item.pszText != nullptr) {
                FolderTreeNewText(edit.item.iItem, edit.item.pszText);
            }
            // FALSE makes the list drop the typed text. TRUE would let it write the raw text over
            // the path that FolderTreeNewText has just set.
            result = FALSE;
            return true;
        }
        default:
            return false;
    }
}

// ---- Save and the "Files" page

void TMainForm::SaveActionExecute() {
    controller_.SaveClicked(ReadPage());
}

void TMainForm::AddExclusionFrom(int listId, int editId) {
    HWND list = GetDlgItem(window_, listId);
    WideStringList entries = ListEntries(list);
    // AddExclusion judges the text and puts an accepted entry at the end of entries. Just that one
    // is added to the box, so the selection and the scroll position of the others survive; a
    // refused text changes nothing.
    if (AddExclusion(entries, WindowText(GetDlgItem(window_, editId)))) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(entries.back())));
        FitListExtent(list);
    }
}

void TMainForm::RemoveSelectedExclusionsOf(int listId) {
    HWND list = GetDlgItem(window_, listId);
    WideStringList entries = ListEntries(list);
    // The selection flags are read from the same unchanged box as the entries, so the two match by
    // place. The box is then filled anew from what is left.
    RemoveSelectedExclusions(entries, ListSelection(list));
    SetListEntries(list, entries);
}

// ---- "Sorting"

void TMainForm::ShowSortRules() {
    HWND list = GetDlgItem(window_, IDC_SORT_LIST);
    WideStringList rows;
    for (const SortRule& rule : sortRules_.Rules()) {
        rows.push_back(SortRuleCaption(rule));
    }
    // This runs on each change of selection too. Filling the list again with equal rows would
    // throw away its scroll position, so the captions are compared first.
    if (ListEntries(list) != rows) {
        SetListEntries(list, rows);
    }
    const auto selected = sortRules_.Selected();
    // -1 takes the selection away. LB_SETCURSEL sends no LBN_SELCHANGE, so SortListCommand is not
    // called again from here.
    SendMessageW(list, LB_SETCURSEL, selected ? static_cast<WPARAM>(*selected) : WPARAM(-1), 0);
    const SortRuleButtons buttons = sortRules_.Buttons();
    const std::pair<int, bool> states[] = {{IDC_EDIT_RULE, buttons.Edit},
                                           {IDC_REMOVE_RULE, buttons.Remove},
                                           {IDC_RULE_UP, buttons.Up},
                                           {IDC_RULE_DOWN, buttons.Down}};
    for (const auto& [id, enabled] : states) {
        HWND button = GetDlgItem(window_, id);
        if (!enabled && GetFocus() == button) {
            // A greyed button cannot keep the focus; it goes to the list it acted on.
            SetFocus(list);
        }
        EnableWindow(button, enabled);
    }
}

void TMainForm::SortListCommand(int code) {
    if (code == LBN_SELCHANGE) {
        const auto row = SendDlgItemMessageW(window_, IDC_SORT_LIST, LB_GETCURSEL, 0, 0);
        // With no row selected the answer is LB_ERR, a negative number, which must not be turned
        // into an index.
        sortRules_.Select(row < 0 ? std::nullopt
                                  : std::optional<std::size_t>(static_cast<std::size_t>(row)));
        ShowSortRules();
    } else if (code == LBN_DBLCLK) {
        EditRuleButtonClick();
    }
}

void TMainForm::AddRuleButtonClick() {
    // The form starts from an empty rule, and when it gives none back the list stays as it was.
    if (const auto rule = sortRuleForm_.Ask(window_, {})) {
        sortRules_.Add(*rule);
        ShowSortRules();
    }
}

void TMainForm::EditRuleButtonClick() {
    const auto selected = sortRules_.Selected();
    // A double click can come without a selected row, and the index below must not be read then.
    if (!selected) {
        return;
    }
    if (const auto rule = sortRuleForm_.Ask(window_, sortRules_.Rules()[*selected])) {
        sortRules_.ReplaceSelected(*rule);
        ShowSortRules();
    }
}

// ---- Target folders and the Select submenu

TargetFolderList TMainForm::Folders() const {
    TargetFolderList list;
    const int count = ListView_GetItemCount(folderTree_);
    // Room for the longest path Windows knows, 32767 characters and the terminator; one buffer
    // serves all rows.
    std::vector<wchar_t> text(32768);
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        // The message returns the number of characters copied, which gives the string its length
        // without a search for its end.
        const auto length = SendMessageW(folderTree_, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                                         reinterpret_cast<LPARAM>(&item));
        list.push_back({U(text.data(), static_cast<std::size_t>(std::max<LRESULT>(length, 0))),
                        ListView_GetCheckState(folderTree_, i) != FALSE});
    }
    return list;
}

void TMainForm::ShowFolders(const TargetFolderList& list) {
    // Inserting rows and setting marks makes the list send LVN_ITEMCHANGED at once, inside these
    // calls. The flag keeps FolderTreeItemChanged from taking them for clicks by the user.
    fillingTree_ = true;
    const int count = ListView_GetItemCount(folderTree_);
    // The rows are compared by their number alone. A caller with equally many but different paths
    // has to empty the list first, or the old texts would stay.
    if (static_cast<std::size_t>(count) != list.size()) {
        ListView_DeleteAllItems(folderTree_);
        for (std::size_t i = 0; i < list.size(); ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(i);
            item.pszText = const_cast<wchar_t*>(Wide(list[i].Path));
            ListView_InsertItem(folderTree_, &item);
        }
    }
    // The same nodes: only their marks change, and the selection stays.
    for (std::size_t i = 0; i < list.size(); ++i) {
        ListView_SetCheckState(folderTree_, static_cast<int>(i), list[i].Checked);
    }
    fillingTree_ = false;
    // New paths may need a wider column, and Layout fits it.
    Layout();
}

void TMainForm::FolderTreeItemChanged(const NMLISTVIEW& change) {
    // The state image holds the mark: 0x1000 is unchecked and 0x2000 checked, so a click gives a
    // difference of 0x3000 under the mask. A row that is just selected or focused leaves these
    // bits equal and is passed over. A negative item stands for all rows at once and names no
    // folder.
    if (fillingTree_ || (change.uChanged & LVIF_STATE) == 0 ||
        ((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK) == 0 || change.iItem < 0) {
        return;
    }
    // A click on a radio button: that folder alone is checked, also when the click
    // took the mark off it.
    TargetFolderList list = Folders();
    CheckFolder(list, static_cast<std::size_t>(change.iItem));
    // Setting the marks on the other rows sends the same notification again; without the flag each
    // would start a new round.
    fillingTree_ = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ListView_SetCheckState(folderTree_, static_cast<int>(i), list[i].Checked);
    }
    fillingTree_ = false;
}

bool TMainForm::FolderTreeNewText(int node, const wchar_t* text) {
    const auto path = EditedFolder(U(text, wcslen(text)));
    // EditedFolder gives nothing for a text that it does not accept; the row then keeps its old
    // path.
    if (!path || node < 0) {
        return false;
    }
    ListView_SetItemText(folderTree_, node, 0, const_cast<wchar_t*>(Wide(*path)));
    Layout();
    return true;
}

void TMainForm::AddFolderActionExecute() {
    TargetFolderList list = Folders();
    if (const auto path =
            FolderToAdd(WindowText(GetDlgItem(window_, IDC_DESTINATION_EDIT)), list)) {
        // The new folder comes without the mark, so the present target stays. One more row than
        // before makes ShowFolders build the list again, which clears the selection.
        list.push_back({*path, false});
        ShowFolders(list);
    }
}

void TMainForm::RemoveFolderActionExecute() {
    TargetFolderList list = Folders();
    const std::size_t before = list.size();
    // The flags come from the control, which still has the same rows as list, so they match by
    // place.
    RemoveSelectedFolders(list, FolderSelection(folderTree_));
    if (list.size() != before) {
        // Other nodes than before: the list is made again from the rule's result.
        ListView_DeleteAllItems(folderTree_);
    }
    ShowFolders(list);
}

void TMainForm::BrowseActionExecute() {
    if (!FolderForm) {
        FolderForm = std::make_unique<TFolderForm>();
    }
    if (FolderForm->ShowModal(window_)) {
        SetDlgItemTextW(window_, IDC_DESTINATION_EDIT, Wide(FolderForm->CurrentFolder()));
    }
}

void TMainForm::OpenButtonClick() {
    controller_.OpenClicked(FolderSelection(folderTree_));
}

void TMainForm::OpenInDesktop(const std::u16string& path, OpenWay way) {
    OpenPath(path, way == OpenWay::Explore ? L"explore" : L"open");
}

void TMainForm::BuildSelectMenu() {
    controller_.BuildSelectMenu();
}

// The menu is made each time it opens, from the controller's items.
void TMainForm::FillSelectMenu(const std::vector<SelectItem>&) {}

// ShowTrayMenu reads the mark from the controller's items when it builds the menu, so there is no
// standing menu to change.
void TMainForm::CheckSelectItem(std::size_t) {}

// Whether Undo can be chosen comes with the controller's TrayMenu() each time the menu is built.
void TMainForm::EnableUndo(bool) {}

void TMainForm::SelectMenuItemClick(std::size_t index) {
    controller_.SelectClicked(index);
}

// ---- Tray, pause and hot keys

void TMainForm::ShowTrayIcon(bool shown) {
    // Asking for the present state again is harmless, and after WM_NCDESTROY there is no window to
    // tie an icon to.
    if (shown == trayShown_ || window_ == nullptr) {
        return;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kTrayId;
    if (!shown) {
        Shell_NotifyIconW(NIM_DELETE, &data);
        trayShown_ = false;
        return;
    }
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_NOTIFY;
    data.hIcon = smallIcon_;
    // lstrcpynW cuts a long text to the field and ends it with a terminator, so the size passed
    // must be the field's, terminator included.
    lstrcpynW(data.szTip, Wide(std::u16string(controller_.Pause().Hint())), ARRAYSIZE(data.szTip));
    // A shell that holds the icon already (one that announces itself after the icon was
    // added) refuses to add it again, and takes it as a change instead.
    trayShown_ =
        Shell_NotifyIconW(NIM_ADD, &data) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void TMainForm::ShowPause(const PauseState& pause) {
    // Nothing is lost while the icon is hidden: ShowTrayIcon asks the controller for the hint when
    // it adds the icon again.
    if (!trayShown_) {
        return;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kTrayId;
    // The flags name the fields that count; the icon and the callback message stay as they were
    // set.
    data.uFlags = NIF_TIP;
    lstrcpynW(data.szTip, Wide(std::u16string(pause.Hint())), ARRAYSIZE(data.szTip));
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TMainForm::ShowTrayMenu() {
    HMENU menu = CreatePopupMenu();
    HMENU select = CreatePopupMenu();
    const std::vector<SelectItem>& selectItems = controller_.SelectItems();
    // More folders than there are command numbers are left out of the menu, as their numbers would
    // run into those of other items.
    const std::size_t shown =
        std::min<std::size_t>(selectItems.size(), IDM_SELECT_LAST - IDM_SELECT_FIRST + 1);
    for (std::size_t i = 0; i < shown; ++i) {
        AppendMenuW(select, MF_STRING, IDM_SELECT_FIRST + i,
                    Wide(SelectMenuText(selectItems[i].Path)));
        if (selectItems[i].Checked) {
            // Puts a round mark on this item and takes it off the rest of the range; with three
            // folders the range ends at IDM_SELECT_FIRST + 2.
            CheckMenuRadioItem(select, IDM_SELECT_FIRST, IDM_SELECT_FIRST + shown - 1,
                               IDM_SELECT_FIRST + i, MF_BYCOMMAND);
        }
    }
    // The engine's record changes on its own threads; Undo, Recent and Tidy follow it each
    // time the menu opens, the only time anyone sees it.
    HMENU recent = MakeRecentMenu();
    for (const TrayMenuItem& item : controller_.TrayMenu()) {
        const std::u16string caption(item.Caption);
        if (item.Command == TrayCommand::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else if (item.Command == TrayCommand::Select) {
            AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(select), Wide(caption));
        } else if (item.Command == TrayCommand::Recent) {
            AppendMenuW(menu, MF_POPUP | (item.Enabled ? 0 : MF_GRAYED),
                        reinterpret_cast<UINT_PTR>(recent), Wide(caption));
        }
        // Separator, Select and Recent match no row here, so an item that was added above is not
        // added twice.
        for (const TrayMenuId& known : kTrayMenuIds) {
            if (known.Command == item.Command) {
                AppendMenuW(
                    menu,
                    MF_STRING | (item.Checked ? MF_CHECKED : 0) | (item.Enabled ? 0 : MF_GRAYED),
                    static_cast<UINT_PTR>(known.Id), Wide(caption));
            }
        }
    }

    // The menu closes when the user clicks elsewhere only if the window is in front.
    POINT point;
    GetCursorPos(&point);
    SetForegroundWindow(window_);
    // With these flags the choice comes back as the result and no WM_COMMAND is sent. 0 means that
    // the menu was closed without a choice.
    const UINT command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                        point.x, point.y, 0, window_, nullptr);
    // An empty message makes the thread switch tasks once more; without it, the tray menu's next
    // showing can vanish at once.
    PostMessageW(window_, WM_NULL, 0, 0);
    // The submenus attached to the menu are destroyed with it. The command runs last, because it
    // may open a dialog or even destroy the window.
    DestroyMenu(menu);
    if (command != 0) {
        Command(static_cast<int>(command), 0);
    }
}

HMENU TMainForm::MakeRecentMenu() {
    // A copy of the engine's record as the menu shows it. The engine may move more files while the
    // menu is open; PutBack looks the index up in this copy, so the user gets the item that was
    // clicked.
    recentShown_.clear();
    if (FileMonitor) {
        recentShown_ = FileMonitor->RecentlyMoved();
    }
    std::vector<RecentMove> moves;
    for (const TFileMonitor::RecentItem& item : recentShown_) {
        moves.push_back({item.Item.Name, item.Item.TargetPath, item.Gone});
    }
    // This must come before RecentEntries() below and before TrayMenu() in ShowTrayMenu, both of
    // which are to reflect what is handed over here.
    controller_.TrayMenuOpening(FileMonitor && FileMonitor->CanUndo(), moves,
                                FileMonitor && FileMonitor->Tidying());
    HMENU recent = CreatePopupMenu();
    const std::vector<RecentMenuEntry>& entries = controller_.RecentEntries();
    const auto commands = RecentEntryCommands();
    // Whole blocks of numbers alone count: a range of 100 with a stride of 8, say, would have room
    // for 12 entries, and the last 4 numbers would stay unused.
    const std::size_t shown = std::min<std::size_t>(
        entries.size(), (IDM_RECENT_LAST - IDM_RECENT_FIRST + 1) / IDM_RECENT_STRIDE);
    for (std::size_t i = 0; i < shown; ++i) {
        HMENU entry = CreatePopupMenu();
        for (std::size_t place = 0; place < commands.size(); ++place) {
            AppendMenuW(entry, MF_STRING, IDM_RECENT_FIRST + i * IDM_RECENT_STRIDE + place,
                        Wide(std::u16string(commands[place].Caption)));
        }
        AppendMenuW(recent, MF_POPUP | (entries[i].Enabled ? 0 : MF_GRAYED),
                    reinterpret_cast<UINT_PTR>(entry), Wide(entries[i].Caption));
    }
    return recent;
}

void TMainForm::ShowSettingsWindow() {
    // Placed while still hidden, so that the window does not jump after it appears.
    FitFirstShow();
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
}

void TMainForm::HideSettingsWindow() {
    ShowWindow(window_, SW_HIDE);
}

void TMainForm::RaiseSettingsWindow() {
    SetForegroundWindow(window_);
}

void TMainForm::CloseSettingsWindow() {
    Tag = 1;
    if (window_ != nullptr) {
        // Sent and not posted: when this returns, the close has been dealt with and window_ may be
        // null.
        SendMessageW(window_, WM_CLOSE, 0, 0);
    }
}

void TMainForm::SetIconCheck(bool checked) {
    SetChecked(window_, IDC_SHOW_ICON, checked);
}

void TMainForm::LockLog(bool locked) {
    AppOptions.Logger->SetSynchronized(locked);
}

void TMainForm::AbortNotes() {
    // The prompt does not exist yet while the constructor fills the controls.
    if (notePrompt_) {
        notePrompt_->AbortAll();
    }
}

void TMainForm::ShowActionExecute() {
    controller_.ToggleWindow();
}

void TMainForm::PauseActionExecute() {
    controller_.TogglePause();
}

void TMainForm::ShowIconActionExecute() {
    controller_.ToggleIcon();
}

void TMainForm::ExitActionExecute() {
    controller_.Exit();
}

bool TMainForm::ApplicationHotKeyEventsMessage(const MSG& message) {
    if (message.message != WM_HOTKEY) {
        return false;
    }
    // Known by its key and modifiers, not by its number; every hot key is used up here.
    const UINT modifiers = LOWORD(message.lParam);
    // The low word holds the modifiers and the high word the key. Ctrl+Alt+Shift+H arrives as 7
    // (Alt 1, Ctrl 2, Shift 4) and 0x48, the code of H.
    const UINT key = HIWORD(message.lParam);
    HotKeyPress press;
    // Virtual key codes of letters equal their capital ASCII letters; any other key becomes a null
    // character.
    press.Letter = key >= 'A' && key <= 'Z' ? static_cast<char16_t>(key) : u'\0';
    press.Ctrl = (modifiers & MOD_CONTROL) != 0;
    press.Alt = (modifiers & MOD_ALT) != 0;
    press.Shift = (modifiers & MOD_SHIFT) != 0;
    press.Meta = (modifiers & MOD_WIN) != 0;
    controller_.HotKey(press);
    return true;
}

void TMainForm::UndoLastMove() {
    FileMonitor->UndoLastMove();
}

void TMainForm::PutBack(std::size_t index) {
    // The index counts in the snapshot that MakeRecentMenu took; one beyond its end is ignored.
    if (index < recentShown_.size()) {
        FileMonitor->PutBack(recentShown_[index].Item);
    }
}

std::size_t TMainForm::CountTidy() {
    return FileMonitor->CountTidy();
}

void TMainForm::TidyNow() {
    FileMonitor->TidyNow();
}

bool TMainForm::AskYesNo(std::u16string_view question) {
    // No is the default button, so an Enter typed without looking does not agree. The box asks for
    // the foreground because the window itself may be hidden in the tray.
    return MessageBoxW(window_, Wide(std::u16string(question)), L"Skivora",
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
}

void TMainForm::ShowMessage(std::u16string_view text) {
    MessageBoxW(window_, Wide(std::u16string(text)), L"Skivora",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void TMainForm::ShowInFolder(const std::u16string& path, const std::u16string& folder) {
    // The explorer picks the item out; where it cannot (no such item any more, or no
    // shell that can), the folder opens as it is.
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(Wide(path));
    // With a count of 0, the item's own list names the thing to select, and the folder around it
    // is opened.
    const HRESULT shown =
        item != nullptr ? SHOpenFolderAndSelectItems(item, 0, nullptr, 0) : E_FAIL;
    if (item != nullptr) {
        ILFree(item);
    }
    if (FAILED(shown)) {
        OpenPath(folder, L"open");
    }
}

void TMainForm::ShowMoveNews(std::int32_t count, const std::u16string& targetFolder) {
    controller_.ShowNotice(MoveNoticeText(count, targetFolder, platform::HomePath()), targetFolder,
                           NoticeIcon::Information, BalloonWay());
}

void TMainForm::ShowLogState() {
    // Asked once, so that the label and the warning speak of the same state even if the log
    // recovers in between.
    const bool failing = AppOptions.Logger->Failing();
    SetDlgItemTextW(window_, IDC_LOG_FILE_LABEL,
                    Wide(LogFileLabelText(AppOptions.Logger->FileName(), failing)));
    // Called on every state change, not just on failures, since logWarning_ decides from the state
    // and the time whether a notice is due.
    if (logWarning_.NoticeDue(failing, LogWriteWarning::Clock::now())) {
        controller_.ShowNotice(LogCannotBeWritten, std::u16string(), NoticeIcon::Warning,
                               BalloonWay());
    }
}

// Windows has no notification service of its own beside the tray's balloon.
void TMainForm::ShowServiceNotice(std::u16string_view, const std::u16string&) {}

void TMainForm::ShowBalloon(std::u16string_view text, NoticeIcon icon) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kTrayId;
    // Just the balloon's fields are changed. The call works on an icon that is already there;
    // without one the shell refuses it and nothing appears.
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = icon == NoticeIcon::Warning ? NIIF_WARNING : NIIF_INFO;
    lstrcpynW(data.szInfoTitle, L"Skivora", ARRAYSIZE(data.szInfoTitle));
    lstrcpynW(data.szInfo, Wide(std::u16string(text)), ARRAYSIZE(data.szInfo));
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

// ---- Log page

void TMainForm::SetLogText(std::u16string text) {
    // logText_ mirrors the box: ShowLogText compares with it, and the search counts its places in
    // it. The two must be changed together.
    logText_ = std::move(text);
    SetWindowTextW(logMemo_, Wide(logText_));
    SendMessageW(logMemo_, EM_SETSEL, 0, 0);
    SendMessageW(logMemo_, EM_SCROLLCARET, 0, 0);
}

void TMainForm::ViewLogButtonClick() {
    controller_.ViewLogClicked();
}

void TMainForm::ShowLogText(std::u16string read) {
    std::u16string text = std::move(read);
    // Measured first, so that the second pass can write into a string of exactly the right size.
    // An equal length is taken to mean that no line break needs changing.
    const std::size_t length = NormalizedLogLength(text);
    if (length != text.size()) {
        std::u16string shown(length, u'\0');
        NormalizeLogLineBreaks(text, shown.data());
        text = std::move(shown);
    }
    // An unchanged log is left alone, which keeps the user's selection and scroll position.
    if (text != logText_) {
        SetLogText(std::move(text));
    }
}

void TMainForm::ShowLogError() {
    DWORD start = 0;
    DWORD end = 0;
    // The pointers are needed for a long log: the message's return value packs both places into 16
    // bits each and fails beyond 65535.
    SendMessageW(logMemo_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    logText_ = WithOpenLogError(logText_);
    SetWindowTextW(logMemo_, Wide(logText_));
    // Setting the text moved the caret to the start; the user's selection is put back at the same
    // places.
    SendMessageW(logMemo_, EM_SETSEL, start, end);
}

void TMainForm::ClearLogButtonClick() {
    AppOptions.Logger->Clear();
    // The box and logText_ now hold this message and not the log, so the next view differs from it
    // and fills the box again.
    SetLogText(std::u16string(LogCleared));
}

void TMainForm::SearchButtonClick() {
    const std::u16string pattern = WindowText(GetDlgItem(window_, IDC_SEARCH_EDIT));
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(logMemo_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    // The present selection tells the search where it stands, so a repeated click goes on from the
    // last hit. The direction comes from the Up button alone; anything else counts as down.
    const auto found = FindInLog(logText_, pattern, start, end - start, Checked(window_, IDC_UP));
    if (found) {
        // Selects the hit: a pattern of 3 characters found at 40 selects 40 to 43, and the next
        // search then gets start 40 and length 3. Without a hit the selection stays.
        SendMessageW(logMemo_, EM_SETSEL, *found, *found + pattern.size());
        SendMessageW(logMemo_, EM_SCROLLCARET, 0, 0);
    }
}

}  // namespace skivora
