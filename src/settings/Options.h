#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/Log.h"
#include "settings/PauseGate.h"
#include "settings/StoredSettings.h"

namespace skivora {

// What the engine reads "live". The user-interface thread edits the fields of
// TOptions and then publishes a fresh copy, so a reader on another thread always sees
// one consistent set of values. Only Publish fills one: a default-made copy holds empty
// texts and lists and every switch off.
struct TransferSettings {
    std::u16string DesktopFolder;
#define SKIVORA_TRANSFER_FIELD(type, name, firstRun, element) type name{};
    SKIVORA_STORED_SETTINGS(SKIVORA_TRANSFER_FIELD)
#undef SKIVORA_TRANSFER_FIELD
};

// The stored settings (StoredSettings.h) with what the system and the run add to them.
// A plain class whose fields every part reads and writes directly.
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

    // Each stored setting, declared and given its first-run value by the one list.
#define SKIVORA_OPTIONS_FIELD(type, name, firstRun, element) type name = firstRun;
    SKIVORA_STORED_SETTINGS(SKIVORA_OPTIONS_FIELD)
#undef SKIVORA_OPTIONS_FIELD
    // The stored fields as one value, to compare or replace them as a whole.
    StoredSettings Stored() const;
    void SetStored(const StoredSettings& stored);

    std::u16string PersonalFolder;
    std::u16string AppDataFolder;
    std::u16string TempFolder;
    std::u16string DesktopFolder;
    // Set by the user interface; every part of the engine that starts a move asks it.
    PauseGate Paused;
    std::unique_ptr<TLogger> Logger;

private:
    void SetFirstRunDefaults();
    std::u16string FirstRunDestination();

    mutable std::mutex snapshotLock_;
    std::shared_ptr<const TransferSettings> snapshot_;
};

}  // namespace skivora
