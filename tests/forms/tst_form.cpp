/*
 * Tests the form window and its controls with real widgets: placement and font, labels that resize
 * with their text, tab order, cursor numbers, and the close query. Controls are created without a
 * parent and handed to the form by place(), which makes the form their parent and so their owner.
 * The tests that close a window or click in it show it first and wait until it is exposed.
 */
#include "Dialogs.h"
#include "Form.h"
#include "Label.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestForm : public QObject {
    Q_OBJECT
private slots:
    void layoutAndFont()
    {
        forms::Form form;
        form.setCaption(QStringLiteral("FernolClt"));
        form.setClientSize(708, 342);
        // Must be on the heap, since the form becomes its parent below and deletes its children
        // when it is destroyed.
        auto* label = new QLabel(QStringLiteral("Iterationstiefe:"));
        form.place(label, 456, 224, 66, 13);
        QCOMPARE(form.caption(), QStringLiteral("FernolClt"));
        QCOMPARE(form.clientWidth(), 708);
        QCOMPARE(form.clientHeight(), 342);
        QCOMPARE(label->parentWidget(), &form);
        QCOMPARE(label->geometry(), QRect(456, 224, 66, 13));
        QCOMPARE(label->font().pointSize(), 8);
        // QFontInfo reports the font actually in use, not the one requested, so this fails on a
        // machine where Liberation Sans is not installed.
        QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Liberation Sans"));
    }

    void labelFitsItsCaption()
    {
        forms::Form form;
        auto* status = new forms::Label(QStringLiteral("lStatus"));
        form.place(status, 64, 8, 32, 13);
        status->setCaption(QStringLiteral("Calc, Line: 304"));
        QCOMPARE(status->pos(), QPoint(64, 8));
        // Measured with the label's own font instead of a fixed pixel count, so the check holds
        // whatever the text width turns out to be.
        QVERIFY(status->width() >= status->fontMetrics().horizontalAdvance(status->caption()));
        const int wide = status->width();
        status->setCaption(QStringLiteral("Idle"));
        // Auto size has to shrink the label for a shorter caption as well as widen it.
        QVERIFY(status->width() < wide);

        auto* fixed = new forms::Label(QStringLiteral("lTime"));
        // With auto size off, the 25 pixel width given to place() must stay, even for a caption
        // that needs more room.
        fixed->setAutoSize(false);
        form.place(fixed, 656, 8, 25, 13);
        fixed->setCaption(QStringLiteral("Direct..."));
        QCOMPARE(fixed->geometry(), QRect(656, 8, 25, 13));
    }

    void tabOrderFromList()
    {
        forms::Form form;
        auto* a = new QPushButton(QStringLiteral("bStart"));
        auto* b = new QPushButton(QStringLiteral("bStop"));
        auto* c = new QCheckBox(QStringLiteral("cLocal"));
        // Placed in the reverse of the wanted order, so the check fails if the tab order merely
        // follows placement.
        form.place(c, 0, 0, 50, 20);
        form.place(b, 0, 30, 50, 20);
        form.place(a, 0, 60, 50, 20);
        form.setTabOrderList({a, b, c});
        // The chain passes the form itself, which takes no focus.
        QList<QWidget*> order;
        // Walks the focus chain from a and collects four stops. The fourth must be a again, which
        // proves that the chain is a ring of exactly these three controls.
        for (QWidget* w = a; order.size() < 4; w = w->nextInFocusChain())
            if (w->focusPolicy() & Qt::TabFocus)
                order << w;
        QCOMPARE(order, (QList<QWidget*>{a, b, c, a}));
    }

    void cursorValues()
    {
        forms::Form form;
        form.setCursorValue(forms::crHourGlass);
        QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
        // The form gives back the number it was set to, while Qt receives the matching cursor
        // shape.
        QCOMPARE(form.cursorValue(), -11);
        form.setCursorValue(forms::crDefault);
        QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(form.cursorValue(), 0);
    }

    void closeQuery_data()
    {
        QTest::addColumn<int>("behaviour"); // 0 leave, 1 refuse, 2 throw
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("leaves CanClose") << 0 << true << "";
        QTest::newRow("refuses") << 1 << false << "";
        QTest::newRow("error keeps window open") << 2 << false << "The RPC server is unavailable.";
    }
    // Closes a visible form once per row and checks the outcome, the number of queries and the
    // boxes shown.
    void closeQuery()
    {
        QFETCH(int, behaviour);
        QFETCH(bool, closed);
        QFETCH(QString, shown);
        QStringList boxes;
        forms::ScopedDialogHandler recorder([&](const forms::MessageRequest& r) {
            boxes << r.text;
            return r.defaultButton;
        });
        forms::Form form;
        int queries = 0;
        form.setOnCloseQuery([&](bool& canClose) {
            ++queries;
            // The flag arrives as true, so a handler that leaves it alone allows closing. A failed
            // QVERIFY here leaves only the lambda, but the failure is still recorded.
            QVERIFY(canClose);
            if (behaviour == 1)
                canClose = false;
            // canClose is still true at this point, so the window stays open because of the
            // exception and not because of the flag.
            if (behaviour == 2)
                throw std::runtime_error("The RPC server is unavailable.");
        });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.close(), closed);
        QCOMPARE(form.isVisible(), !closed);
        QCOMPARE(queries, 1);
        QCOMPARE(boxes, shown.isEmpty() ? QStringList{} : QStringList{shown});
    }

    void checkBoxClickOnlyFromUser()
    {
        forms::Form form;
        auto* box = new QCheckBox(QStringLiteral("cLocal"));
        form.place(box, 448, 164, 57, 17);
        QList<bool> clicks;
        // clicked is emitted for user clicks, whereas setChecked only emits toggled. The two mouse
        // clicks record true and then false, and the later setChecked adds nothing.
        forms::connectGuarded(box, &QCheckBox::clicked, &form, [&] { clicks << box->isChecked(); });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A point near the left edge, where the check mark is drawn, at half of the 17 pixel
        // height.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 8));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 8));
        box->setChecked(true);
        QCOMPARE(clicks, (QList<bool>{true, false}));
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
