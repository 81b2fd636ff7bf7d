/*
 * Exercises message boxes and save-file dialogs in two ways: through a handler that stands in for
 * the user, and through the real modal windows, which a timer answers from inside their own event
 * loop. Handlers are scoped objects, so a test installs one for a block and the earlier one takes
 * over again when the block ends. The last tests cover the guarded calls, which turn an exception
 * thrown by a body or a signal handler into one recorded message. Two tests need a run without a
 * display and check for that before they call anything.
 */
#include "Dialogs.h"
#include "FloatingPoint.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Installs itself as the message handler for as long as it lives, keeps each request and returns a
// fixed answer. The handler captures this, so a Recorder must stay where it was built. Member
// order matters: scope comes last, so the list and the answer exist before the handler can be
// called and are destroyed only after it is gone.
struct Recorder {
    QList<forms::MessageRequest> requests;
    // Read anew at each call, so a test can change it between two requests.
    forms::MsgAnswer answer = forms::MsgAnswer::Ok;
    forms::ScopedDialogHandler scope{[this](const forms::MessageRequest& r) {
        requests << r;
        return answer;
    }};
};

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the test functions. The captions compared in
    // handlerSeesEveryKind come from this name, because showMessage and showException are given no
    // caption there.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("FernolClt")); }

    // Sends one request of each kind through the same handler and then checks the fields in the
    // order the calls were made.
    void handlerSeesEveryKind()
    {
        Recorder rec;
        forms::showMessage(QStringLiteral("Bitte erst Servernamen in die Box eintragen..."));
        forms::showException(std::runtime_error("Class not registered"));
        // Set only for the box below. Its default is No, so a Yes coming back can only be the
        // handler's answer.
        rec.answer = forms::MsgAnswer::Yes;
        const auto answer = forms::messageBox(QStringLiteral("Are you sure?"), QStringLiteral("Automation Warning"),
                                              forms::MsgButtons::YesNo, forms::MsgIcon::Warning, forms::MsgAnswer::No);
        QCOMPARE(answer, forms::MsgAnswer::Yes);
        // A failed QCOMPARE returns from the test, so the indexing below is reached only with
        // three entries in the list.
        QCOMPARE(rec.requests.size(), 3);

        QCOMPARE(rec.requests[0].kind, forms::MessageRequest::Kind::Message);
        QCOMPARE(rec.requests[0].text, QStringLiteral("Bitte erst Servernamen in die Box eintragen..."));
        QCOMPARE(rec.requests[0].caption, QStringLiteral("FernolClt"));
        QCOMPARE(rec.requests[0].buttons, forms::MsgButtons::Ok);

        QCOMPARE(rec.requests[1].kind, forms::MessageRequest::Kind::Exception);
        QCOMPARE(rec.requests[1].text, QStringLiteral("Class not registered"));
        QCOMPARE(rec.requests[1].caption, QStringLiteral("FernolClt"));
        QCOMPARE(rec.requests[1].icon, forms::MsgIcon::Error);

        QCOMPARE(rec.requests[2].kind, forms::MessageRequest::Kind::Box);
        QCOMPARE(rec.requests[2].caption, QStringLiteral("Automation Warning"));
        QCOMPARE(rec.requests[2].buttons, forms::MsgButtons::YesNo);
        QCOMPARE(rec.requests[2].icon, forms::MsgIcon::Warning);
        QCOMPARE(rec.requests[2].defaultButton, forms::MsgAnswer::No);
    }

    // The newest handler gets the request, and the one before it is back in force once the inner
    // scope ends.
    void scopedHandlersNest()
    {
        Recorder outer;
        {
            Recorder inner;
            forms::showMessage(QStringLiteral("inner"));
            QCOMPARE(inner.requests.size(), 1);
        }
        forms::showMessage(QStringLiteral("outer"));
        // One entry, not two: the message shown inside the block went to the inner recorder alone.
        QCOMPARE(outer.requests.size(), 1);
        QCOMPARE(outer.requests[0].text, QStringLiteral("outer"));
    }

    void defaultHandlerWithoutDisplayAnswersDefault()
    {
        // The answers below belong to a run without a display. A failure here ends the test before
        // any of the calls is made.
        QVERIFY(forms::Dialogs::headless());
        forms::MessageRequest question;
        question.text = QStringLiteral("Are you sure you want to close this application?");
        question.caption = QStringLiteral("Automation Warning");
        question.buttons = forms::MsgButtons::YesNo;
        question.defaultButton = forms::MsgAnswer::No;
        // Calls the default handler directly, so the result does not depend on which handler is
        // installed.
        QCOMPARE(forms::Dialogs::defaultHandler(question), forms::MsgAnswer::No);
        // And through the public functions with no handler installed.
        QCOMPARE(forms::messageBox(question.text, question.caption, question.buttons, forms::MsgIcon::Warning,
                                   forms::MsgAnswer::No),
                 forms::MsgAnswer::No);
        // There is no result to compare. The step passes when the call returns without waiting for
        // anybody.
        forms::showException(std::runtime_error("shown on stderr"));
    }

    // The enum values travel as int and are cast back in the test function, so the columns need no
    // type beyond the built-in ones.
    void modalBoxServesEventsAndAnswers_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("key"); // 0: click the button named by `clicked`
        // Read only when key is 0; rows that press a key put 0 here.
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("answer");
        using B = forms::MsgButtons;
        using A = forms::MsgAnswer;
        // The default is No, so the expected Yes shows that the click decided and not the default
        // button.
        QTest::newRow("Yes clicked") << int(B::YesNo) << int(A::No) << 0 << int(QMessageBox::Yes) << int(A::Yes);
        QTest::newRow("Enter takes the default No") << int(B::YesNo) << int(A::No) << int(Qt::Key_Return) << 0 << int(A::No);
        QTest::newRow("Enter takes the default Yes") << int(B::YesNo) << int(A::Yes) << int(Qt::Key_Return) << 0 << int(A::Yes);
        // The default is Yes here, so this row tells Escape apart from Enter: Escape must give No
        // and not the default.
        QTest::newRow("Escape answers No") << int(B::YesNo) << int(A::Yes) << int(Qt::Key_Escape) << 0 << int(A::No);
        // With OK as the only button, Escape has to answer Ok, since there is no refusing button
        // to fall back on.
        QTest::newRow("OK") << int(B::Ok) << int(A::Ok) << int(Qt::Key_Escape) << 0 << int(A::Ok);
        QTest::newRow("Cancel clicked") << int(B::OkCancel) << int(A::Ok) << 0 << int(QMessageBox::Cancel) << int(A::Cancel);
    }
    // modalBox blocks until the box is closed, so the answer has to come from a timer that fires
    // inside the box's own loop. The test therefore fails or hangs if that loop does not deliver
    // timer events.
    void modalBoxServesEventsAndAnswers()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, key);
        QFETCH(int, clicked);
        QFETCH(int, answer);
        forms::MessageRequest request;
        request.text = QStringLiteral("Are you sure you want to close this application?");
        request.caption = QStringLiteral("Automation Warning");
        request.buttons = forms::MsgButtons(buttons);
        request.icon = forms::MsgIcon::Warning;
        request.defaultButton = forms::MsgAnswer(defaultButton);

        // Answers once the box is up and a few other timer events went through its loop.
        int ticks = 0;
        QString seenText;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QTimer answerer;
        answerer.setInterval(5);
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The order of the two conditions counts: ticks grows only while a message box is the
            // active modal widget. Ticks 1 and 2 return here and the third goes on, which is why
            // the final count is exactly 3.
            if (!box || ++ticks < 3)
                return;
            // Stopped before the box is answered, so no further tick can raise the count or act on
            // a box that is closing.
            answerer.stop();
            // Text and icon are copied while the box is still open, because the comparisons run
            // only after modalBox has returned.
            seenText = box->text();
            seenIcon = box->icon();
            if (key != 0)
                QTest::keyClick(box, Qt::Key(key));
            else
                box->button(QMessageBox::StandardButton(clicked))->click();
        });
        // Must come before modalBox; nothing after that call runs until the box has been answered.
        answerer.start();
        QCOMPARE(int(forms::Dialogs::modalBox(request)), answer);
        // Proves that the box stayed open over several timer events and was closed by the third.
        QCOMPARE(ticks, 3);
        QCOMPARE(seenText, request.text);
        QCOMPARE(seenIcon, QMessageBox::Warning);
    }

    // The save-file handler nests like the message handler, and the request must reach it with its
    // four fields unchanged.
    void saveFileHandlerAnswersAndNests()
    {
        // Declared before the handler that captures it by reference, so it outlives that handler.
        QList<forms::SaveFileRequest> seen;
        forms::ScopedSaveFileHandler outer([&](const forms::SaveFileRequest& r) {
            seen << r;
            return QStringLiteral("/tmp/outer.png");
        });
        {
            // A null string is the answer for a cancelled dialog. This handler records nothing, so
            // the outer list shows whether the call leaked through.
            forms::ScopedSaveFileHandler inner([](const forms::SaveFileRequest&) { return QString(); });
            QCOMPARE(forms::getSaveFileName(QStringLiteral("Save image"), QStringLiteral("/tmp/a.png"),
                                            QStringLiteral("PNG images (*.png)"), QStringLiteral("png")),
                     QString());
        }
        // Same arguments as before, but the inner handler is gone, so the outer one answers.
        QCOMPARE(forms::getSaveFileName(QStringLiteral("Save image"), QStringLiteral("/tmp/a.png"),
                                        QStringLiteral("PNG images (*.png)"), QStringLiteral("png")),
                 QStringLiteral("/tmp/outer.png"));
        // Only the second call reached the outer handler.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].caption, QStringLiteral("Save image"));
        QCOMPARE(seen[0].suggestedPath, QStringLiteral("/tmp/a.png"));
        QCOMPARE(seen[0].filter, QStringLiteral("PNG images (*.png)"));
        QCOMPARE(seen[0].defaultSuffix, QStringLiteral("png"));
    }

    void saveFileWithoutDisplayIsCancelled()
    {
        // Checked first for the same reason as in the message test: only without a display is the
        // empty result expected without an answer from anyone.
        QVERIFY(forms::Dialogs::headless());
        QCOMPARE(forms::getSaveFileName(QStringLiteral("Save image"), QStringLiteral("/tmp/a.png"),
                                        QStringLiteral("PNG images (*.png)"), QStringLiteral("png")),
                 QString());
    }

    // The real dialog, answered by typing a name without a suffix, or by Escape.
    void modalSaveFileDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("a typed name gets the suffix") << true;
        QTest::newRow("Escape cancels") << false;
    }
    void modalSaveFileDialog()
    {
        QFETCH(bool, accept);
        // A fresh folder holds no typed.png, so accepting the name cannot bring up a question
        // about overwriting.
        QTemporaryDir folder;
        forms::SaveFileRequest request{QStringLiteral("Save image"), folder.filePath(QStringLiteral("offered.png")),
                                       QStringLiteral("PNG images (*.png)"), QStringLiteral("png")};
        QString offered;
        QTimer answerer;
        answerer.setInterval(5);
        connect(&answerer, &QTimer::timeout, this, [&] {
            // Ticks that come before the dialog is up find no QFileDialog and simply wait for the
            // next one.
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answerer.stop();
            // This is the object name of the name field inside Qt's own file dialog. A native
            // platform dialog has no such child, so the lookup relies on the Qt widget being used.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Read before the name is replaced below, to check that the suggested path was put
            // into the field.
            offered = name ? name->text() : QString();
            if (!accept) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            name->setText(QStringLiteral("typed"));
            // Return in the name field accepts the dialog. The request's suffix png then turns
            // "typed" into typed.png in the suggested folder.
            QTest::keyClick(name, Qt::Key_Return);
        });
        answerer.start();
        const QString chosen = forms::Dialogs::modalSaveFileDialog(request);
        QCOMPARE(offered, QStringLiteral("offered.png"));
        // Escape must give an empty string and not the suggested path.
        QCOMPARE(chosen, accept ? folder.filePath(QStringLiteral("typed.png")) : QString());
    }

    // An empty text in the second column means that the body throws nothing and no message may
    // appear.
    void guardedShowsTextAndGoesOn_data()
    {
        QTest::addColumn<std::function<void()>>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no error") << std::function<void()>([] {}) << "";
        QTest::newRow("runtime error") << std::function<void()>([] { throw std::runtime_error("OLE error 80004005"); })
                                       << "OLE error 80004005";
        // The literal is split before the e because e is a hex digit: written together, the escape
        // \x9f would swallow it.
        QTest::newRow("UTF-8 text") << std::function<void()>([] { throw std::runtime_error("Gr\xc3\xb6\xc3\x9f" "e"); })
                                    << QString::fromUtf8("Größe");
        QTest::newRow("division") << std::function<void()>([] { faults::intDiv(1, 0); }) << "Division by zero";
        // An int has no what() text, so a fixed message is expected.
        QTest::newRow("not a std::exception") << std::function<void()>([] { throw 42; }) << "Unknown error";
    }
    // Runs each body under guarded while a Recorder collects what would be shown.
    void guardedShowsTextAndGoesOn()
    {
        QFETCH(std::function<void()>, body);
        QFETCH(QString, shown);
        Recorder rec;
        bool after = false;
        forms::guarded(body);
        // Reached only if guarded let no exception through; otherwise the test function would be
        // left at the call.
        after = true;
        QVERIFY(after);
        QCOMPARE(rec.requests.size(), shown.isEmpty() ? 0 : 1);
        if (!shown.isEmpty())
            QCOMPARE(rec.requests[0].text, shown);
    }

    // Connects two guarded handlers to one signal. The first throws on each click, which must
    // neither break its own connection nor keep the second from running.
    void connectGuardedRunsHandlerUnderGuard()
    {
        Recorder rec;
        QPushButton button;
        int clicks = 0;
        forms::connectGuarded(&button, &QPushButton::clicked, this, [&] {
            ++clicks;
            throw std::runtime_error("The remote procedure call failed.");
        });
        // Starts as true because a plain push button sends checked = false. The change to false
        // proves that the second handler ran and received the signal's argument.
        bool lastChecked = true;
        forms::connectGuarded(&button, &QPushButton::clicked, this, [&](bool checked) { lastChecked = checked; });
        button.click();
        button.click();
        QCOMPARE(clicks, 2);
        QCOMPARE(lastChecked, false);
        // Two clicks give two messages: each throw is reported separately, and the second handler
        // adds none.
        QCOMPARE(rec.requests.size(), 2);
        QCOMPARE(rec.requests[1].text, QStringLiteral("The remote procedure call failed."));
    }

    // The connection lives only as long as its context object, like an ordinary Qt connection with
    // a context.
    void connectGuardedEndsWithContext()
    {
        QPushButton button;
        int clicks = 0;
        {
            QObject context;
            forms::connectGuarded(&button, &QPushButton::clicked, &context, [&] { ++clicks; });
            button.click();
        }
        // The context was destroyed with the block above, so this click must not reach the lambda
        // and the count stays at 1.
        button.click();
        QCOMPARE(clicks, 1);
    }
};

// Creates the QApplication that the widgets and modal loops above need.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
