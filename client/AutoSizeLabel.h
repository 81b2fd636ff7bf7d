#pragma once

#include <QLabel>
#include <QString>

// A label that keeps its designed place and height and grows wide enough for its
// text, so a value never gets clipped (this font is wider than the one designed for).
class AutoSizeLabel : public QLabel {
    Q_OBJECT
public:
    AutoSizeLabel(const QString& text, QWidget* parent);

    // Places the label with its designed size; later texts only ever widen it.
    void setDesignGeometry(int left, int top, int width, int height);
    void setCaption(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitWidth();

    int designWidth_ = 0;
};
