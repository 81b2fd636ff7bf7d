#include "FernolCltU.h"

#include "forms/FloatingPoint.h"

#include <QApplication>

#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Help, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FernolClt"));
    forms::clearFloatingPoint();

    TForm1 form;
    Form1 = &form;
    form.show();
    const int rc = QApplication::exec();
    Form1 = nullptr;
    return rc;
}
