#pragma once

#include <QLabel>
#include <QString>

namespace forms {

// A TLabel: with AutoSize (the default) it takes the size its caption needs, keeping
// its top-left corner, so a value such as "Calc, Line: 123" is never cut off.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& caption = QString(), QWidget* parent = nullptr);

    QString caption() const { return text(); }
    void setCaption(const QString& caption);

    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool autoSize);

private:
    void fit();

    bool autoSize_ = true;
};

} // namespace forms
