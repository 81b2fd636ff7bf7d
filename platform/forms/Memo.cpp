/*
 * Gives a plain text editor access by line number on top of its QTextDocument, where each line is
 * one text block. A document has at least one block, so an empty last block is not counted, and
 * lineCount() is the bound that reading, replacing and deleting a line check against. Edits by
 * line use their own QTextCursor instead of the view's, so they do not scroll to the change.
 */
#include "Memo.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace forms {

Memo::Memo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setVerticalScrollBar(false);
}

void Memo::keyPressEvent(QKeyEvent* event)
{
    // Handled before the base class, which would make Shift+Return a separator inside the block,
    // and lineCount() would miss that line.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly()) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void Memo::setVerticalScrollBar(bool shown)
{
    setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

int Memo::lineCount() const
{
    const QTextDocument* doc = document();
    const int blocks = doc->blockCount();
    // length() includes the block's end, so 1 means an empty block.
    return doc->lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

QString Memo::line(int index) const
{
    if (index < 0 || index >= lineCount())
        return QString();
    return document()->findBlockByNumber(index).text();
}

QStringList Memo::lines() const
{
    QStringList result;
    const int count = lineCount();
    for (int i = 0; i < count; ++i)
        result << document()->findBlockByNumber(i).text();
    return result;
}

void Memo::setLine(int index, const QString& text)
{
    if (index < 0 || index >= lineCount())
        return;
    const QTextBlock block = document()->findBlockByNumber(index);
    QTextCursor cursor(block);
    // The selection stops short of the block's end, so the line keeps its break while the
    // insertion replaces its text.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void Memo::addLine(const QString& text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // Grouped so that one undo takes back both insertions.
    cursor.beginEditBlock();
    // After "a", adding "b" gives "a\nb\n"; after "a\n" the last block is empty and takes the text
    // directly.
    if (document()->lastBlock().length() > 1)
        cursor.insertText(QStringLiteral("\n"));
    cursor.insertText(text + QLatin1Char('\n'));
    cursor.endEditBlock();
}

void Memo::deleteLine(int index)
{
    if (index < 0 || index >= lineCount())
        return;
    const QTextBlock block = document()->findBlockByNumber(index);
    QTextCursor cursor(block);
    const QTextBlock next = block.next();
    if (next.isValid()) {
        cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
    } else {
        // The last line has no break of its own: take the one before it.
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        if (block.previous().isValid()) {
            cursor.setPosition(block.position() + block.length() - 1);
            cursor.setPosition(block.position() - 1, QTextCursor::KeepAnchor);
        }
    }
    cursor.removeSelectedText();
}

} // namespace forms
