#pragma once

#include "FloatingPoint.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace forms {

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MsgIcon { None, Information, Question, Warning, Error };
enum class MsgAnswer { Ok, Cancel, Yes, No, Abort, Retry, Ignore };

// One request for a box; what every handler gets to show or answer.
struct MessageRequest {
    enum class Kind { Message, Box, Exception };
    Kind kind = Kind::Box;
    QString text;
    QString caption;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    MsgAnswer defaultButton = MsgAnswer::Ok;
};

// One request for the name of a file to save to.
struct SaveFileRequest {
    QString caption;
    // The folder and the name offered.
    QString suggestedPath;
    // "PNG images (*.png)"
    QString filter;
    // Added to a name typed without a suffix.
    QString defaultSuffix;
};

// The one place every message box, ShowMessage, error display and file dialog goes
// through. Tests replace the handlers to record or answer them without a person.
class Dialogs {
public:
    using Handler = std::function<MsgAnswer(const MessageRequest&)>;
    // Answers the chosen file's path, or an empty one when cancelled.
    using SaveFileHandler = std::function<QString(const SaveFileRequest&)>;

    // Installs a handler and returns the previous one; an empty handler restores
    // the default.
    static Handler setHandler(Handler handler);
    static MsgAnswer ask(const MessageRequest& request);

    // modalBox() when a person can answer; without a display (offscreen, or no
    // QApplication) it never blocks: it writes the text to stderr and answers the
    // default button.
    static MsgAnswer defaultHandler(const MessageRequest& request);

    // A modal QMessageBox; its loop keeps serving timers and sockets. Closing it
    // without a choice answers as Escape does (No, Cancel or Abort).
    static MsgAnswer modalBox(const MessageRequest& request);

    // True when boxes cannot be shown to a person.
    static bool headless();

    // As setHandler, for the file dialogs.
    static SaveFileHandler setSaveFileHandler(SaveFileHandler handler);
    static QString askSaveFileName(const SaveFileRequest& request);
    // modalSaveFileDialog() when a person can answer; without a display it writes the
    // request to stderr and answers as a cancelled dialog.
    static QString defaultSaveFileHandler(const SaveFileRequest& request);
    // A modal QFileDialog that asks before it replaces a file.
    static QString modalSaveFileDialog(const SaveFileRequest& request);
};

// Installs a handler for the lifetime of a scope (tests).
template <class Handler, Handler (*Install)(Handler)>
class ScopedHandler {
public:
    explicit ScopedHandler(Handler handler) : previous_(Install(std::move(handler))) {}
    ~ScopedHandler() { Install(std::move(previous_)); }
    ScopedHandler(const ScopedHandler&) = delete;
    ScopedHandler& operator=(const ScopedHandler&) = delete;

private:
    Handler previous_;
};
using ScopedDialogHandler = ScopedHandler<Dialogs::Handler, &Dialogs::setHandler>;
using ScopedSaveFileHandler = ScopedHandler<Dialogs::SaveFileHandler, &Dialogs::setSaveFileHandler>;

// ShowMessage: the text, an OK button, the application's title as caption.
void showMessage(const QString& text);

// A task-modal box; defaultButton must be one of the buttons shown.
MsgAnswer messageBox(const QString& text, const QString& caption, MsgButtons buttons,
                     MsgIcon icon, MsgAnswer defaultButton);

// The file dialog for saving: the path chosen, empty when cancelled.
QString getSaveFileName(const QString& caption, const QString& suggestedPath, const QString& filter,
                        const QString& defaultSuffix);

// The application's default error display: the error's text (UTF-8), an error
// icon, the application's title as caption.
void showException(const std::exception& error);

// The application's title (its display name).
QString applicationTitle();

// A start that cannot go on: "TITLE: the error's text" on stderr, and the default error
// display when someone can see it. Returns 1, the program's exit code.
int failAtStart(const std::exception& error);

// Runs f; any exception leaving it is shown by the default error display.
template <class F>
void guarded(F&& f)
{
    // A handler answers for the flags its own calculations raise, not for those left
    // by whatever ran before it.
    faults::clearFloatingPoint();
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        showException(e);
    } catch (...) {
        showException(std::runtime_error("Unknown error"));
    }
}

// Connects a signal to a handler that runs under guarded(); context ends the
// connection when it is destroyed. The handler takes the signal's arguments or
// none at all.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection connectGuarded(const Sender* sender, Signal signal, const QObject* context,
                                       Handler handler)
{
    return QObject::connect(sender, signal, context,
                            [h = std::move(handler)](auto&&... args) mutable {
                                guarded([&] {
                                    if constexpr (std::is_invocable_v<Handler&, decltype(args)...>)
                                        h(std::forward<decltype(args)>(args)...);
                                    else
                                        h();
                                });
                            });
}

} // namespace forms
