#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

namespace forms {

// A multi-line edit whose lines follow the VCL's rule: the text split at line
// breaks, where a last empty line does not count ("" has 0 lines, "a\n" has 1,
// "a\nb" has 2). Edits by line keep the view's scroll position.
class Memo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit Memo(QWidget* parent = nullptr);

    // A vertical scroll bar always shown, or none.
    void setVerticalScrollBar(bool shown);

    int lineCount() const;
    // The line's text; an empty text for an index beyond the end.
    QString line(int index) const;
    QStringList lines() const;
    // Replaces the line's text; ignored for an index beyond the end.
    void setLine(int index, const QString& text);
    // Appends a line, ending the current last line first if it has no break.
    void addLine(const QString& text);
    // Removes the line with its break; ignored for an index beyond the end.
    void deleteLine(int index);
    // Removes every line.
    void clearLines() { clear(); }

protected:
    // Shift+Return makes a plain line break, as every Return does: a memo line has
    // no soft breaks.
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace forms
