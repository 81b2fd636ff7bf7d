/*
 * Setting the caption, the design geometry or the font leads to fitWidth, which recomputes the
 * width from the current text.
 */
#include "AutoSizeLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

AutoSizeLabel::AutoSizeLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
}

void AutoSizeLabel::setDesignGeometry(int left, int top, int width, int height)
{
    designWidth_ = width;
    setGeometry(left, top, width, height);
    fitWidth();
}

void AutoSizeLabel::setCaption(const QString& text)
{
    setText(text);
    fitWidth();
}

void AutoSizeLabel::fitWidth()
{
    // A shorter text also shrinks the label again, but not below the design: with design width 40,
    // a 65-pixel text gives 65, a 20-pixel one 40.
    const int needed = std::max(designWidth_, fontMetrics().horizontalAdvance(text()));
    if (needed != width())
        resize(needed, height());
}

void AutoSizeLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitWidth();
}
