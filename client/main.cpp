/*
 * Starts the client window, or ends early with an exit code. Parsing takes the program's own
 * options out of the command line and keeps the rest for Qt; then come the display check, the
 * application object, the kernel and the key file, and the form last. Help and a missing file name
 * are dealt with while parsing, so neither needs a display.
 */
#include "FernolCltU.h"

#include "Activation.h"
#include "KernelChoice.h"
#include "LargeBuffers.h"
#include "RuntimeDirectory.h"
#include "forms/Dialogs.h"
#include "FloatingPoint.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* Help =
    "Usage: FernolClt [--key-file PATH]\n"
    "The Fernol client window: renders the escape-time fractal of z <- z^2 + c by\n"
    "itself (bDirect), zooms into a rectangle dragged over the image with the left\n"
    "mouse button (the right button cancels, bReset goes back to the home view), and\n"
    "spreads a rendering over calculation servers named in its server box.\n"
    "\n"
    "Servers: type one machine per line into the server box and press bConnect.\n"
    "  host, host:port, [v6]:port  a FernolServ started with --listen on that machine\n"
    "                              (default port 7135), reached over TLS with the key\n"
    "  localhost or this machine's name, without a port\n"
    "                              this user's FernolServ here, started when needed\n"
    "cLocal adds one more calculator in the local FernolServ.\n"
    "\n"
    "Keys, anywhere in the window (the server box keeps its own, Ctrl+C among them):\n"
    "  Ctrl+S        save the image shown as a PNG file; the name offered carries\n"
    "                the region (ReStart, ReEnd, ImStart)\n"
    "  Ctrl+Shift+C  copy the image shown to the clipboard\n"
    "  Alt+Left      back to the region zoomed or reset to before this one\n"
    "  Alt+Right     forward again\n"
    "  A step stops a running rendering, as a zoom does; the next rendering draws it.\n"
    "\n"
    "Options:\n"
    "  --key-file PATH  the access key file of the TCP servers (the one given to their\n"
    "                   --key-file); without it FERNOL_KEY_FILE names the file\n"
    "  --help           this text\n"
    "Qt's own options (-platform, -display ...) are accepted. Nothing is written to files\n"
    "but the images you save.\n";

// Without a display Qt would abort with a long plugin message; say what is missing.
bool displayAvailable(int argc, char** argv)
{
    // A platform named on the command line settles the question, since Qt has platforms that need
    // no display, such as offscreen.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as missing, so the search goes on to the next
        // name.
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QString keyFile;
    std::vector<char*> qtArguments{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Help, stdout);
            std::printf("\n%s", KernelHelpLine().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--key-file") == 0) {
            if (i + 1 == argc) {
                std::fputs("FernolClt: --key-file needs a file name (see --help)\n", stderr);
                return 2;
            }
            // Stepping i consumes the path, so "--key-file --help" takes --help as the file name
            // and prints no help. If the option is repeated, the last one wins.
            keyFile = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strncmp(argv[i], "--key-file=", 11) == 0) {
            // 11 is the length of "--key-file=", so "--key-file=my.key" leaves "my.key".
            keyFile = QString::fromLocal8Bit(argv[i] + 11);
        } else {
            qtArguments.push_back(argv[i]);
        }
    }
    int qtArgc = static_cast<int>(qtArguments.size());
    // The terminating null is added after the count is taken, as in C's argv. QApplication keeps
    // referring to qtArgc and this array, so both must outlive app and the vector must not grow
    // again.
    qtArguments.push_back(nullptr);
    if (!displayAvailable(qtArgc, qtArguments.data())) {
        std::fputs("FernolClt: no display (DISPLAY and WAYLAND_DISPLAY are not set); "
                   "run it on a desktop or under Xvfb (xvfb-run -a FernolClt)\n",
                   stderr);
        return 1;
    }
    rpc::keepLargeBuffers();
    rpc::quietMissingRuntimeDirectory();
    QApplication app(qtArgc, qtArguments.data());
    QApplication::setApplicationName(QStringLiteral("FernolClt"));
    try {
        // Called for its exception alone: a bad kernel choice ends the program here with
        // failAtStart's exit code, before the form exists.
        ActiveKernel();
    } catch (const EKernelChoice& error) {
        return forms::failAtStart(error);
    }
    faults::clearFloatingPoint();
    rpc::setClientKeyFile(keyFile);

    // Declared after app, so it is destroyed while the application object still exists.
    TForm1 form;
    form.show();
    return QApplication::exec();
}
