#include "FernolCltU.h"

#include "forms/FloatingPoint.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* Help =
    "Usage: FernolClt\n"
    "The Fernol client window: renders the escape-time fractal of z <- z^2 + c by\n"
    "itself (bDirect), zooms into a rectangle dragged over the image with the left\n"
    "mouse button (the right button cancels, bReset goes back to the home view), and\n"
    "spreads a rendering over calculation servers named in its server box.\n"
    "It takes no options of its own besides --help; Qt's own (-platform, -display ...)\n"
    "are accepted. Nothing is read from or written to files.\n";

// Without a display Qt would abort with a long plugin message; say what is missing.
bool displayAvailable(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Help, stdout);
            return 0;
        }
    }
    if (!displayAvailable(argc, argv)) {
        std::fputs("FernolClt: no display (DISPLAY and WAYLAND_DISPLAY are not set); "
                   "run it on a desktop or under Xvfb (xvfb-run -a FernolClt)\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FernolClt"));
    forms::clearFloatingPoint();

    TForm1 form;
    form.show();
    return QApplication::exec();
}
