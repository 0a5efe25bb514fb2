#pragma once
// A one-line label that never needs more width than it gets: a text too long for it is cut
// in the middle ("hf.co/some…GGUF:Q4_K_M"), and the whole text stays in the tooltip and the
// accessible name. It asks for its whole text's width and accepts far less. Drawn as a
// TextLabel: shaped once per shown text.
#include "core/views/TextLabel.h"

class ElidedLabel : public TextLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The whole text; text() is what is drawn.
    QString fullText() const { return full_; }
    void setFullText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    QString full_;
};
