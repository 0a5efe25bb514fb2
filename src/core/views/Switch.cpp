/*
 * Draws a labelled on/off switch by hand and presents it to assistive technology as a check box.
 * The base button keeps the checked state and the click handling; the code here only measures,
 * paints and exposes that state. sizeHint() and trackRect() share the same constants and margin,
 * and paintEvent() takes the positions of label, track, knob and focus ring from trackRect(), so a
 * change to one of these has to be matched in the others.
 */
#include "core/views/Switch.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {
constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
constexpr int gap = 8;

// What a screen reader sees. Its actions go through click(), as the mouse and the keyboard
// do: the owners act on clicked() (a confirmation first, or starting the server), while
// the stock button interface's toggle would flip the state behind their backs.
class SwitchAccessible : public QAccessibleWidget {
public:
    explicit SwitchAccessible(QWidget *w)
        : QAccessibleWidget(w, QAccessible::CheckBox) {}

    Switch *button() const { return static_cast<Switch *>(widget()); }

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty())
            s = button()->text();
        return s;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override {
        // Toggle and press do the same thing here. On a disabled switch both are swallowed rather
        // than passed on to the base class.
        if (action == toggleAction() || action == pressAction()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *switchAccessible(const QString &className, QObject *object) {
    if (className == QLatin1String("Switch") && object && object->isWidgetType())
        return new SwitchAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

Switch::Switch(const QString &text, QWidget *parent)
    : QAbstractButton(parent) {
    // A function-local static runs its initialiser once, so the first switch installs the factory
    // and later ones skip it.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(switchAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const {
    const QFontMetrics fm(font());
    // With a label 50 wide and a font 16 high this gives 50 + 8 + 34 + 6 = 98 by 26. An empty
    // label drops the gap as well.
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + gap;
    // Three pixels round the track for the focus ring.
    return {textWidth + trackWidth + 6, qMax(fm.height(), trackHeight) + 6};
}

QRect Switch::trackRect() const {
    // Measured from the right edge, so extra width goes between label and track. At 98 by 26 the
    // track starts at (61, 3).
    return {width() - trackWidth - 3, (height() - trackHeight) / 2, trackWidth, trackHeight};
}

void Switch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;

    if (!text().isEmpty()) {
        p.setPen(pal.color(group, QPalette::WindowText));
        const QRect textRect(0, 0, trackRect().left() - gap, height());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    }

    const QRectF track = QRectF(trackRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor on = pal.color(QPalette::Active, QPalette::Highlight);
    QColor off = pal.color(QPalette::Active, QPalette::WindowText);
    off.setAlphaF(0.22f);
    QColor fill = isChecked() ? on : off;
    // Scales the alpha instead of setting it, so a disabled switch that is off (0.22 * 0.45, about
    // 0.1) stays fainter than one that is on.
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.45f);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.fillPath(path, fill);

    // The inset track is 19 high, so the knob is 15 across with 2 to spare on each side.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    QColor knob = Qt::white;
    if (!isEnabled())
        knob.setAlphaF(0.7f);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.8));
    p.setBrush(knob);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));

    // A 2-pixel ring in the accent colour round the track, one pixel clear of it.
    if (hasFocus()) {
        // The pen is centred on this outline and covers 1 to 3 pixels outside the track, which
        // uses up the margin sizeHint() reserves.
        const QRectF ring = QRectF(trackRect()).adjusted(-2, -2, 2, 2);
        p.setPen(QPen(pal.color(QPalette::Active, QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}
