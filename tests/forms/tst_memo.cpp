/*
 * Checks a text box whose plain text is also read and edited as a list of lines. The rule behind
 * the tables is that a line break ends a line instead of separating two, so a final break adds no
 * empty line. Table rows load a text into a new Memo, then either read its lines or apply one edit
 * and compare the whole text, which also shows whether the final break was kept. A further test
 * types the text through key events, and the last one covers the scroll bar setting.
 */
#include "Memo.h"

#include <QTest>

#include <functional>

using MemoStep = std::function<void(forms::Memo&)>;

class TestMemo : public QObject {
    Q_OBJECT
private slots:
    void linesOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // An empty text has no lines at all, not one empty line.
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("one without break") << "a" << QStringList{"a"};
        // Gives the same list as the row above: whether the last line is terminated does not show
        // in lines().
        QTest::newRow("one with break") << "a\n" << QStringList{"a"};
        QTest::newRow("two") << "a\nb" << QStringList{"a", "b"};
        QTest::newRow("two with break") << "a\nb\n" << QStringList{"a", "b"};
        // The break ends one empty line, so the count is 1 here and 2 for two breaks.
        QTest::newRow("only a break") << "\n" << QStringList{""};
        QTest::newRow("empty line inside") << "a\n\nb" << QStringList{"a", "", "b"};
        QTest::newRow("two empty lines") << "\n\n" << QStringList{"", ""};
    }
    void linesOfText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        forms::Memo memo;
        memo.setPlainText(text);
        QCOMPARE(memo.lineCount(), lines.size());
        QCOMPARE(memo.lines(), lines);
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(memo.line(i), lines[i]);
        // Valid indexes run from 0 to the count minus 1. One past the end and negative indexes
        // give an empty string instead of failing.
        QCOMPARE(memo.line(lines.size()), QString());
        QCOMPARE(memo.line(-1), QString());
    }

    void lineEdits_data()
    {
        QTest::addColumn<QString>("text");
        // The edit itself is a column, so one test body serves all rows. Each lambda is wrapped in
        // MemoStep because the value in a row must have exactly the type of its column.
        QTest::addColumn<MemoStep>("edit");
        QTest::addColumn<QString>("result");
        QTest::newRow("add to empty") << "" << MemoStep([](auto& m) { m.addLine("x"); }) << "x\n";
        // An unterminated last line gets its break first; otherwise the result would be "ax\n".
        QTest::newRow("add after unterminated") << "a" << MemoStep([](auto& m) { m.addLine("x"); }) << "a\nx\n";
        QTest::newRow("add after terminated") << "a\n" << MemoStep([](auto& m) { m.addLine("x"); }) << "a\nx\n";
        // The clear must remove the initial text completely, so that the first added line starts
        // at the top.
        QTest::newRow("hint lines") << "ServerBox"
                                    << MemoStep([](auto& m) {
                                           m.clearLines();
                                           m.addLine("Hier die Servernamen einsetzen");
                                           m.addLine("(ein Name pro Zeile)");
                                       })
                                    << "Hier die Servernamen einsetzen\n(ein Name pro Zeile)\n";
        QTest::newRow("set first") << "a\nb\n" << MemoStep([](auto& m) { m.setLine(0, "A: Idle (0 Jobs)"); })
                                   << "A: Idle (0 Jobs)\nb\n";
        // Replacing a line leaves its ending alone: an unterminated last line stays unterminated.
        QTest::newRow("set last unterminated") << "a\nb" << MemoStep([](auto& m) { m.setLine(1, "B"); }) << "a\nB";
        // "a\n" has one line, so index 1 means the empty rest behind the break, which is not a
        // line and must not be written to.
        QTest::newRow("set beyond end is ignored") << "a\n" << MemoStep([](auto& m) { m.setLine(1, "B"); }) << "a\n";
        QTest::newRow("set far beyond end is ignored") << "a" << MemoStep([](auto& m) { m.setLine(5, "B"); }) << "a";
        QTest::newRow("set negative is ignored") << "a" << MemoStep([](auto& m) { m.setLine(-1, "B"); }) << "a";
        QTest::newRow("set on empty is ignored") << "" << MemoStep([](auto& m) { m.setLine(0, "B"); }) << "";
        QTest::newRow("delete first") << "a\nb\n" << MemoStep([](auto& m) { m.deleteLine(0); }) << "b\n";
        QTest::newRow("delete last terminated") << "a\nb\n" << MemoStep([](auto& m) { m.deleteLine(1); }) << "a\n";
        // With no break of its own to remove, the last line takes the one before it along. The
        // remaining text is unterminated as before, whereas the terminated row above keeps its
        // final break.
        QTest::newRow("delete last unterminated") << "a\nb" << MemoStep([](auto& m) { m.deleteLine(1); }) << "a";
        QTest::newRow("delete only line") << "a" << MemoStep([](auto& m) { m.deleteLine(0); }) << "";
        QTest::newRow("delete beyond end is ignored") << "a\n" << MemoStep([](auto& m) { m.deleteLine(1); }) << "a\n";
        // The added line raises the count from 2 to 3, so index 2 is deleted and the text must
        // match the start exactly, including the final break.
        QTest::newRow("add then delete restores")
            << "A\nB\n" << MemoStep([](auto& m) {
                   m.addLine("LOCAL");
                   m.deleteLine(m.lineCount() - 1);
               })
            << "A\nB\n";
        QTest::newRow("clear") << "a\nb" << MemoStep([](auto& m) { m.clearLines(); }) << "";
    }
    void lineEdits()
    {
        QFETCH(QString, text);
        QFETCH(MemoStep, edit);
        QFETCH(QString, result);
        forms::Memo memo;
        memo.setPlainText(text);
        edit(memo);
        // Compares the raw text, since lines() would hide a lost or extra final break.
        QCOMPARE(memo.toPlainText(), result);
    }

    void typedLinesAreLines_data()
    {
        // Qt's text editors give Shift+Return a meaning of its own, a line separator inside the
        // paragraph. Here each combination has to end a line just as plain Return does.
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::NoModifier);
        QTest::newRow("Shift+Return") << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl+Return") << int(Qt::ControlModifier);
    }
    void typedLinesAreLines()
    {
        QFETCH(int, modifiers);
        forms::Memo memo;
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        QTest::keyClicks(&memo, QStringLiteral("alpha"));
        QTest::keyClick(&memo, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
        QTest::keyClicks(&memo, QStringLiteral("beta"));
        // Enter on the keypad is a different key code from Return and carries the keypad modifier,
        // so it is covered separately.
        QTest::keyClick(&memo, Qt::Key_Enter, Qt::KeyboardModifiers(modifiers) | Qt::KeypadModifier);
        // The second break ends "beta" and leaves the cursor on an empty rest, which does not
        // count as a third line.
        QCOMPARE(memo.lines(), (QStringList{"alpha", "beta"}));
        QCOMPARE(memo.toPlainText(), QStringLiteral("alpha\nbeta\n"));
    }

    void scrollBarOption()
    {
        forms::Memo memo;
        QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        memo.setVerticalScrollBar(true);
        // Switching the bar on means always visible, not only when the text overflows.
        QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
};

QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
