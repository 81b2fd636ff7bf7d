/*
 * Keeps a label's size in step with its caption by refitting after a change of text or a call to
 * setAutoSize().
 */
#include "Label.h"

namespace forms {

Label::Label(const QString& caption, QWidget* parent)
    : QLabel(caption, parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Label::setCaption(const QString& caption)
{
    if (caption == text())
        return;
    setText(caption);
    fit();
}

void Label::setAutoSize(bool autoSize)
{
    // An unchanged value still refits, which Form::place relies on.
    autoSize_ = autoSize;
    fit();
}

void Label::fit()
{
    if (autoSize_)
        resize(sizeHint());
}

} // namespace forms
