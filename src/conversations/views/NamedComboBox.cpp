/*
 * Supplies a custom accessibility interface for one combo box class through a QAccessible factory.
 * The first box constructed installs the factory; when Qt later needs an interface, the factory
 * matches the class name and returns one that reports the chosen entry as the value and not as the
 * name.
 */
#include "conversations/views/NamedComboBox.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class NamedComboAccessible : public QAccessibleWidget {
public:
    explicit NamedComboAccessible(QWidget *w)
        : QAccessibleWidget(w, QAccessible::ComboBox) {}

    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return box()->currentText();
        QString s = QAccessibleWidget::text(t);
        // The chosen entry serves as the name only when the box has no accessible name.
        if (t == QAccessible::Name && s.isEmpty())
            s = box()->currentText();
        return s;
    }

    // The entries, as Qt's own interface offers them: the list of the popup.
    int childCount() const override { return box()->view() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override {
        if (index == 0 && box()->view())
            return QAccessible::queryAccessibleInterface(box()->view());
        return nullptr;
    }
    // Compares the underlying objects, not the interface pointers; -1 means not a child.
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && box()->view() && child->object() == box()->view() ? 0 : -1;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override {
        if (action == showMenuAction() || action == pressAction()) {
            // On a disabled box the action is swallowed and does not reach the base class.
            if (box()->isEnabled())
                box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *namedComboAccessible(const QString &className, QObject *object) {
    // Returning null for other classes lets Qt go on to its other factories.
    if (className == QLatin1String("NamedComboBox") && object && object->isWidgetType())
        return new NamedComboAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

NamedComboBox::NamedComboBox(QWidget *parent)
    : QComboBox(parent) {
    // A static initialiser runs once, so further boxes do not install the factory again.
    static const bool factory = (QAccessible::installFactory(namedComboAccessible), true);
    Q_UNUSED(factory);
}
