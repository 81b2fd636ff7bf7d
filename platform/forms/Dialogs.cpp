/*
 * Turns requests for message boxes and save dialogs into answers, through one replaceable handler
 * for each of the two kinds. The free functions fill in a request and pass it to Dialogs, which
 * calls the installed handler or, when that is empty, the default one. The default shows a modal
 * Qt dialog, or writes a line to stderr and answers at once when headless() is true. The handlers
 * are process-wide state without a lock. The small switch functions translate between the module's
 * enums and Qt's.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <utility>

namespace forms {

namespace {

// Built on first use, so a handler can be installed even during static initialisation. The
// reference lets setHandler() swap the stored value itself.
Dialogs::Handler& currentHandler()
{
    static Dialogs::Handler handler;
    return handler;
}

Dialogs::SaveFileHandler& currentSaveFileHandler()
{
    static Dialogs::SaveFileHandler handler;
    return handler;
}

// Where a box without a person goes: one line on stderr.
void writeUnasked(const QString& caption, const QString& text)
{
    const QByteArray line = (caption + QStringLiteral(": ") + text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

QMessageBox::StandardButtons standardButtons(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok:
        return QMessageBox::Ok;
    case MsgButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MsgButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case MsgButtons::AbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    // Reached only by a value outside the enum. Without a default label, a compiler can still warn
    // about an enumerator missing above.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton standardButton(MsgAnswer answer)
{
    switch (answer) {
    case MsgAnswer::Ok:
        return QMessageBox::Ok;
    case MsgAnswer::Cancel:
        return QMessageBox::Cancel;
    case MsgAnswer::Yes:
        return QMessageBox::Yes;
    case MsgAnswer::No:
        return QMessageBox::No;
    case MsgAnswer::Abort:
        return QMessageBox::Abort;
    case MsgAnswer::Retry:
        return QMessageBox::Retry;
    case MsgAnswer::Ignore:
        return QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon standardIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None:
        return QMessageBox::NoIcon;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// The answer a box closed without a choice gives, as Escape does.
MsgAnswer escapeAnswer(const MessageRequest& request)
{
    // Each answer must be among the buttons standardButtons() gives for the same request, because
    // modalBox() looks that button up in the box. The three sets left to the default all hold
    // Cancel.
    switch (request.buttons) {
    case MsgButtons::Ok:
        return MsgAnswer::Ok;
    case MsgButtons::YesNo:
        return MsgAnswer::No;
    case MsgButtons::AbortRetryIgnore:
        return MsgAnswer::Abort;
    default:
        return MsgAnswer::Cancel;
    }
}

MsgAnswer answerOf(int button, const MessageRequest& request)
{
    switch (button) {
    case QMessageBox::Ok:
        return MsgAnswer::Ok;
    case QMessageBox::Cancel:
        return MsgAnswer::Cancel;
    case QMessageBox::Yes:
        return MsgAnswer::Yes;
    case QMessageBox::No:
        return MsgAnswer::No;
    case QMessageBox::Abort:
        return MsgAnswer::Abort;
    case QMessageBox::Retry:
        return MsgAnswer::Retry;
    case QMessageBox::Ignore:
        return MsgAnswer::Ignore;
    // Any other result of exec() counts as closing the box without a choice.
    default:
        return escapeAnswer(request);
    }
}

} // namespace

// The previous handler is handed back so that a caller, such as ScopedHandler, can reinstall it
// later.
Dialogs::Handler Dialogs::setHandler(Handler handler)
{
    return std::exchange(currentHandler(), std::move(handler));
}

MsgAnswer Dialogs::ask(const MessageRequest& request)
{
    // A copy: the handler may replace itself while it runs.
    const Handler handler = currentHandler();
    return handler ? handler(request) : defaultHandler(request);
}

bool Dialogs::headless()
{
    // The cast also gives null when there is no application object, or one without widget support.
    // This test must come first, since widgets cannot be created in that state.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

MsgAnswer Dialogs::defaultHandler(const MessageRequest& request)
{
    if (headless()) {
        writeUnasked(request.caption, request.text);
        // The caller's defaultButton thus decides what an unattended run does, so it should be a
        // choice that can stand without a person's consent.
        return request.defaultButton;
    }
    return modalBox(request);
}

MsgAnswer Dialogs::modalBox(const MessageRequest& request)
{
    QMessageBox box(standardIcon(request.icon), request.caption, request.text, standardButtons(request.buttons),
                    QApplication::activeWindow());
    box.setDefaultButton(standardButton(request.defaultButton));
    // Closing the box then returns this button from exec(), as a click on it would: with YesNo,
    // Escape gives QMessageBox::No, which answerOf() turns into MsgAnswer::No.
    box.setEscapeButton(box.button(standardButton(escapeAnswer(request))));
    box.setWindowModality(Qt::ApplicationModal);
    return answerOf(box.exec(), request);
}

Dialogs::SaveFileHandler Dialogs::setSaveFileHandler(SaveFileHandler handler)
{
    return std::exchange(currentSaveFileHandler(), std::move(handler));
}

QString Dialogs::askSaveFileName(const SaveFileRequest& request)
{
    // Copied for the same reason as in ask(): replacing the stored handler during the call must
    // not destroy the one running.
    const SaveFileHandler handler = currentSaveFileHandler();
    return handler ? handler(request) : defaultSaveFileHandler(request);
}

QString Dialogs::defaultSaveFileHandler(const SaveFileRequest& request)
{
    if (headless()) {
        writeUnasked(request.caption, request.suggestedPath + QStringLiteral(" (no display: not saved)"));
        return QString();
    }
    return modalSaveFileDialog(request);
}

QString Dialogs::modalSaveFileDialog(const SaveFileRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.caption, request.suggestedPath, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user name a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    // With the suffix "png", a typed "plot" comes back as "plot.png".
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    return dialog.selectedFiles().value(0);
}

QString applicationTitle()
{
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

// The request keeps its default single OK button, so the answer carries nothing and is dropped.
void showMessage(const QString& text)
{
    MessageRequest request;
    request.kind = MessageRequest::Kind::Message;
    request.text = text;
    request.caption = applicationTitle();
    Dialogs::ask(request);
}

MsgAnswer messageBox(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon,
                     MsgAnswer defaultButton)
{
    MessageRequest request;
    request.kind = MessageRequest::Kind::Box;
    request.text = text;
    request.caption = caption;
    request.buttons = buttons;
    request.icon = icon;
    request.defaultButton = defaultButton;
    return Dialogs::ask(request);
}

QString getSaveFileName(const QString& caption, const QString& suggestedPath, const QString& filter,
                        const QString& defaultSuffix)
{
    // The fields are filled in the order SaveFileRequest declares them. All four are strings, so a
    // changed order would still compile.
    return Dialogs::askSaveFileName(SaveFileRequest{caption, suggestedPath, filter, defaultSuffix});
}

int failAtStart(const std::exception& error)
{
    // Written before any box opens, so the text is already out while the box waits for a person.
    std::fprintf(stderr, "%s: %s\n", applicationTitle().toUtf8().constData(), error.what());
    std::fflush(stderr);
    // Headless, the default handler would only write the same error to stderr again. An installed
    // handler is not called in that case either.
    if (!Dialogs::headless())
        showException(error);
    return 1;
}

void showException(const std::exception& error)
{
    MessageRequest request;
    request.kind = MessageRequest::Kind::Exception;
    request.text = QString::fromUtf8(error.what());
    request.caption = applicationTitle();
    request.icon = MsgIcon::Error;
    Dialogs::ask(request);
}

} // namespace forms
