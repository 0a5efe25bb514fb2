/*
 * Shows the tabs as a list with its own row drawing and keeps the selected row and the tab in
 * AppState equal in both directions. A pick by the user goes through selectionMoved() to setTab();
 * a change made elsewhere comes back as tabChanged and follow() moves the selection. follow()
 * leaves a row alone that is already current and selected, which is what brings this round trip to
 * rest.
 */
#include "app/views/SidebarView.h"

#include "app/AppState.h"
#include "core/views/Icons.h"
#include "core/views/Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace {
struct TabRow {
    AppTab tab;
    const char *label;
    Symbol symbol;
};
// The order matters: follow() uses the number of an AppTab as the row index, so each entry must
// stand at the position equal to its tab's value. The labels are only marked here and are
// translated in the constructor.
constexpr TabRow rows[] = {
    {AppTab::models, QT_TRANSLATE_NOOP("SidebarView", "Models"), Symbol::models},
    {AppTab::chat, QT_TRANSLATE_NOOP("SidebarView", "Chat"), Symbol::chat},
    {AppTab::server, QT_TRANSLATE_NOOP("SidebarView", "Server"), Symbol::server},
};
// Rows as a sidebar draws them: a rounded highlight, the symbol, the label.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height grows with the font but is at least 30: a font 20 high gives 34, one 14 high
    // would give 28 and gets 30.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        return {option.rect.width(), qMax(30, option.fontMetrics.height() + 14)};
    }

    // The base class draws nothing here, so each state that should be visible (selected, hovered,
    // focused) has to be handled in this method.
    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool selected = option.state & QStyle::State_Selected;
        // The highlight is inset, so a row of 170 by 34 gets one of 158 by 32, and two
        // neighbouring rows keep 2 pixels between theirs.
        const QRect r = option.rect.adjusted(6, 1, -6, -1);
        // Selection goes before hover, so a selected row looks the same under the mouse. The
        // colours come from the Active group, which keeps the highlight unchanged when the window
        // loses focus.
        if (selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r), 6, 6);
            // Shaded as the accent buttons are, so the label reads at 4.5:1 or more.
            p->fillPath(path,
                        Style::readableFill(
                            option.palette.color(QPalette::Active, QPalette::Highlight),
                            option.palette.color(QPalette::Active, QPalette::HighlightedText)));
        } else if (option.state & QStyle::State_MouseOver) {
            // A faint tint of the text colour darkens a light theme and lightens a dark one.
            QColor hover = option.palette.color(QPalette::WindowText);
            hover.setAlphaF(0.06f);
            QPainterPath path;
            path.addRoundedRect(QRectF(r), 6, 6);
            p->fillPath(path, hover);
        }
        // With the focus, a ring inside the row in the selected text's colour, so it shows
        // on the highlight as well as off it.
        if (option.state & QStyle::State_HasFocus) {
            const QColor ring = option.palette.color(
                QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Highlight);
            p->setPen(QPen(ring, 2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 4, 4);
        }
        const int icon = 18;
        // Centred by height: in a highlight 32 high, the symbol starts 7 pixels below its top.
        const QRect iconRect(r.left() + 8, r.top() + (r.height() - icon) / 2, icon, icon);
        const QIcon symbol = index.data(Qt::DecorationRole).value<QIcon>();
        symbol.paint(p, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        // The text starts 34 pixels in: 8 of margin, 18 of symbol and 8 of gap.
        const QRect textRect = r.adjusted(8 + icon + 8, 0, -8, 0);
        p->setPen(option.palette.color(QPalette::Active, selected ? QPalette::HighlightedText
                                                                  : QPalette::WindowText));
        p->setFont(option.font);
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        p->restore();
    }
};

} // namespace

SidebarView::SidebarView(AppState &app, QWidget *parent)
    : QListWidget(parent)
    , app_(app) {
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(tr("Sidebar"));
    setFixedWidth(170);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(18, 18));
    setItemDelegate(new SidebarDelegate(this));
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A sidebar sits on the window background, not on a text field's.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setViewportMargins(0, 8, 0, 8);
    QPalette pal = palette();
    // The view fills its viewport with Base, so this has to be transparent for the window
    // background to show.
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);

    for (const TabRow &r : rows) {
        auto *item = new QListWidgetItem(Icons::icon(r.symbol), tr(r.label), this);
        item->setData(Qt::UserRole, int(r.tab));
        item->setData(Qt::AccessibleTextRole, tr(r.label));
    }

    // Connected only after the rows exist, so filling the list can't write a tab into the state.
    // The follow() below then selects the row of the tab already set.
    connect(this, &QListWidget::itemSelectionChanged, this, &SidebarView::selectionMoved);
    connect(&app, &AppState::tabChanged, this, &SidebarView::follow);
    follow();
}

void SidebarView::follow() {
    const int row = int(app_.tab());
    // Current and selected are separate in Qt: a Ctrl+click can deselect the current row, so
    // comparing the row number alone would miss that.
    if (currentRow() != row || !item(row)->isSelected())
        setCurrentRow(row);
}

void SidebarView::selectionMoved() {
    const auto picked = selectedItems();
    if (picked.isEmpty()) {
        // Nothing selected is not a tab: keep showing the current one.
        follow();
        return;
    }
    app_.setTab(AppTab(picked.first()->data(Qt::UserRole).toInt()));
}
