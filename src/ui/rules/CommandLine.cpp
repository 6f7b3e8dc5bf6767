/*
 * Turns the program's arguments into one StartRequest, which carries the action, its text, a
 * status and, for a verb, the remote action with the option as typed. Every branch in the loop
 * returns, so the first argument alone picks the outcome and later ones matter only as a mistake
 * after a verb. Nothing is printed or run here.
 */
#include "ui/rules/CommandLine.h"

namespace skivora {

// Expects args without the program's own name, which would otherwise be refused as an unexpected
// argument. Order matters: "--help --pause" gives the help, while "--pause --help" is a mistake
// with status 2.
StartRequest ReadCommandLine(std::string_view programName, const std::vector<std::string>& args) {
    // The name opens the error messages and fills the usage lines, so an empty one gets a
    // fallback.
    const std::string name(programName.empty() ? std::string_view("skivora") : programName);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            return {
                StartAction::Help,
                "Usage: " + name +
                    " [--help] [--version]\n"
                    "       " +
                    name +
                    " --show | --pause | --resume | --exit\n"
                    "\n"
                    "Skivora keeps your Desktop clear: it sits in the notification area and\n"
                    "moves every new file from the Desktop into one target folder once the\n"
                    "file has stayed unchanged for two seconds.\n"
                    "\n"
                    "Hidden items, unfinished downloads (.part, .crdownload, .download,\n"
                    ".partial, .tmp) and documents an application has locked always stay\n"
                    "on the Desktop, and the log does not name them.\n"
                    "\n"
                    "Started without options it runs until you choose Exit in its tray menu\n"
                    "or press Ctrl+Alt+Shift+X. Ctrl+Alt+Shift+H shows the settings window.\n"
                    "\n"
                    "The hot keys are global on X11. On Wayland they come through the\n"
                    "desktop portal's global shortcuts where the desktop offers them\n"
                    "(KDE Plasma 5.27 and later, newer GNOME releases), which may ask you\n"
                    "to confirm them first. Where no hot keys work, the Miscellaneous page\n"
                    "says so: start Skivora again from the application menu to show its\n"
                    "window, or run " +
                    name +
                    " --show.\n"
                    "\n"
                    "The verbs ask the copy that runs already and end at once; each works on\n"
                    "every desktop, so that any desktop's own keyboard shortcuts can run them.\n"
                    "They end with status 1 when Skivora is not running.\n"
                    "\n"
                    "  --show         show the settings window, or hide it when it is shown\n"
                    "  --pause        move nothing until --resume; new files stay on the Desktop\n"
                    "  --resume       move new files again\n"
                    "  --exit         end the running copy\n"
                    "  -h, --help     show this help and exit\n"
                    "  -V, --version  show the version and exit\n",
                0,
                RemoteAction::None,
                {}};
        }
        if (arg == "--version" || arg == "-V") {
            return {StartAction::Version,
                    std::string("Skivora ") + SKIVORA_VERSION + "\n",
                    0,
                    RemoteAction::None,
                    {}};
        }
        if (const RemoteAction verb = RemoteActionForOption(arg); verb != RemoteAction::None) {
            // A verb is only ever met as the first argument, so args[1] is the one right after it.
            // Refusing extras keeps "--pause --exit" from quietly doing just the first half.
            if (args.size() > 1) {
                return {StartAction::Mistake,
                        name + ": unexpected argument '" + args[1] + "' after " + arg + "\nTry '" +
                            name + " --help' for more information.\n",
                        2,
                        RemoteAction::None,
                        {}};
            }
            return {StartAction::Verb, {}, 0, verb, arg};
        }
        // The leading dash only picks the wording: "-x" is an unknown option, "notes.txt" an
        // unexpected argument. An empty argument has no dash and is reported as '' in the second
        // form.
        const std::string what = arg.starts_with('-') ? "unknown option" : "unexpected argument";
        return {StartAction::Mistake,
                name + ": " + what + " '" + arg + "'\nTry '" + name +
                    " --help' for more information.\n",
                2,
                RemoteAction::None,
                {}};
    }
    // Reached only without arguments, the plain start; StartRequest's own defaults describe it, so
    // changing them changes what such a start does.
    return {};
}

}  // namespace skivora
