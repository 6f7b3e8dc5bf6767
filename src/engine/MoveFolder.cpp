#include "engine/MoveFolder.h"

#include "engine/ReportText.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Transfer.h"
#include "platform/Watch.h"

namespace skivora {

TMoveDirectory::TMoveDirectory(EngineContext context, std::u16string name,
                               std::u16string desktopName)
    : FolderName(std::move(name)), context_(context), desktopName_(std::move(desktopName)) {}

void TMoveDirectory::Execute() {
    WideStringList report;
    const std::u16string name = Printable(FolderName);

    auto settings = context_.Settings.Snapshot();
    const std::u16string targetPath = settings->DestinationFolder + FolderName;
    if (settings->RenameFolder && platform::FolderExists(targetPath)) {
        const std::u16string asidePath = settings->DestinationFolder + u"Rename" +
                                         Decimal(platform::TickCount()) + u"_" + FolderName;
        const platform::ErrorCode error = platform::ShellMove(targetPath, asidePath, true);
        if (error == 0) {
            report.push_back(u"Folder: " + Printable(targetPath) + u" renamed to: " +
                             Printable(asidePath));
        } else {
            report.push_back(u"Folder: " + Printable(targetPath) + u" not renamed. Error code: " +
                             Decimal(error));
        }
    }

    platform::ErrorCode result = 0;
    platform::TreeWatch watch;
    const std::u16string desktop = context_.DesktopPath(settings->DesktopFolder);
    const std::u16string desktopPath = desktop + desktopName_;
    result = watch.Open(desktopPath);
    if (result == 0) {
        const std::u16string parkingPath =
            desktop + u"~dtrename" + Decimal(platform::TickCount()) + u"_" + FolderName;
        bool parked = false;
        bool stopped = false;
        platform::ErrorCode goneError = 0;
        while (!parked && !stopped && goneError == 0) {
            platform::ErrorCode waitError = 0;
            const auto delay = context_.Settings.Snapshot()->MoveFolderDelay;
            switch (watch.Wait(delay, waitError, context_.Stop)) {
                case platform::TreeWatch::Result::Changed:
                    break;
                case platform::TreeWatch::Result::TimedOut: {
                    const platform::ErrorCode error =
                        platform::ShellMove(desktopPath, parkingPath, true);
                    parked = error == 0;
                    // A folder renamed or removed on the Desktop is not coming back under
                    // this name: waiting on would wake this thread at every delay for the
                    // rest of the run. A folder still there but in use is waited for.
                    if (!parked && !platform::FolderExists(desktopPath)) {
                        goneError = error;
                    }
                    break;
                }
                case platform::TreeWatch::Result::Stopped:
                    stopped = true;
                    break;
                case platform::TreeWatch::Result::Failed:
                    // The watch cannot be re-armed: the move below then finds nothing at
                    // the parking path and reports why.
                    parked = true;
                    break;
            }
        }
        if (stopped) {
            // The program is ending before the folder was quiet: it stays on the Desktop
            // under its own name.
            result = StoppedCode();
        } else if (goneError != 0) {
            result = goneError;
        } else {
            settings = context_.Settings.Snapshot();
            result =
                platform::ShellMove(parkingPath, settings->DestinationFolder + FolderName, false);
        }
    }

    if (result == 0) {
        report.push_back(u"Folder: " + name + u" moved");
    } else {
        report.push_back(u"Folder: " + name + u" not moved. Error code: " + Decimal(result));
    }
    context_.Settings.Logger->Add(JoinLines(report));
}

}  // namespace skivora
