#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/Log.h"
#include "settings/PauseGate.h"

namespace skivora {

using WideStringList = std::vector<std::u16string>;

// What the engine reads "live". The user-interface thread edits the fields of
// TOptions and then publishes a fresh copy, so a reader on another thread always sees
// one consistent set of values.
struct TransferSettings {
    std::u16string DesktopFolder;
    std::u16string DestinationFolder;
    WideStringList ExcludedExt;
    WideStringList ExcludedFiles;
    bool QuickNote = false;
    bool SaveNoteFiles = false;
    bool MoveFolder = false;
    std::int32_t MoveFolderDelay = 3000;
    bool RenameFile = true;
    bool RenameFolder = true;
    bool MoveRenamed = false;
    bool NotifyAfterMove = false;
};

class TOptions {
public:
    // Finds the system folders, reads Settings.xml or writes it with the first-run
    // defaults, and opens the log with its start line.
    explicit TOptions(TLogger::Clock clock = platform::Now);
    // Closes the log with its stop lines; the settings are not saved.
    ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    // Writes every stored field to Settings.xml; false when the file was not written
    // (the old file then stays whole).
    bool Save();
    // Reads Settings.xml into the fields; values that are missing or unreadable keep
    // their first-run defaults.
    void Load();

    std::u16string SettingsPath() const;
    // The folder that holds this user's settings and log, ending with the delimiter;
    // known before any settings are read, so that a start can find a running copy first.
    static std::u16string ProgramFolder();

    // Makes the current fields visible to the engine's threads.
    void Publish();
    std::shared_ptr<const TransferSettings> Snapshot() const;

    std::u16string PersonalFolder;
    std::u16string AppDataFolder;
    std::u16string TempFolder;
    std::u16string DesktopFolder;
    std::u16string DestinationFolder;
    WideStringList AlternateFolders;
    WideStringList ExcludedExt;
    WideStringList ExcludedFiles;
    bool QuickNote = false;
    bool SaveNoteFiles = false;
    bool MoveFolder = false;
    std::int32_t MoveFolderDelay = 3000;
    // Set by the user interface; every part of the engine that starts a move asks it.
    PauseGate Paused;
    bool RenameFile = true;
    bool RenameFolder = true;
    bool MoveRenamed = false;
    bool ShowIcon = true;
    // A desktop notification for each batch that moved anything. Stored only when on,
    // so that a file without it is the first-run file and still reads in older versions.
    bool NotifyAfterMove = false;
    std::unique_ptr<TLogger> Logger;

private:
    void SetFirstRunDefaults();
    std::u16string FirstRunDestination();

    mutable std::mutex snapshotLock_;
    std::shared_ptr<const TransferSettings> snapshot_;
};

}  // namespace skivora
