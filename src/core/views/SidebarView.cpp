/*
 * Shows one row per tab and keeps the selection and AppState's tab in step both ways. A selection
 * goes through selectionMoved() to setTab(), and tabChanged comes back through follow(). follow()
 * leaves a row that is already right alone, which stops the two from chasing each other.
 */
#include "core/views/SidebarView.h"

#include "core/AppState.h"
#include "core/views/Icons.h"

namespace {
struct TabRow {
    AppTab tab;
    const char *label;
    Symbol symbol;
};
// The order must match AppTab's numeric values, because follow() uses the tab's value as a row
// index.
constexpr TabRow rows[] = {
    {AppTab::models, "Models", Symbol::models},
    {AppTab::chat, "Chat", Symbol::chat},
    {AppTab::server, "Server", Symbol::server},
};
} // namespace

SidebarView::SidebarView(AppState &app, QWidget *parent)
    : QListWidget(parent)
    , app(app) {
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Sidebar"));
    setFixedWidth(170);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(18, 18));
    setSpacing(2);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A sidebar sits on the window background, not on a text field's.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListWidget { background: transparent; padding: 6px; }"
                                 "QListWidget::item { padding: 5px 6px; border-radius: 6px; }"));

    for (const TabRow &r : rows) {
        auto *item = new QListWidgetItem(Icons::icon(r.symbol), QString::fromUtf8(r.label), this);
        item->setData(Qt::UserRole, int(r.tab));
        item->setData(Qt::AccessibleTextRole, QString::fromUtf8(r.label));
    }

    // Connected after the rows are added, so filling the list cannot change the tab.
    connect(this, &QListWidget::itemSelectionChanged, this, &SidebarView::selectionMoved);
    connect(&app, &AppState::tabChanged, this, &SidebarView::follow);
    follow();
}

void SidebarView::follow() {
    const int row = int(app.tab());
    // The current row can lose its selection and stay current, so both are tested.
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
    app.setTab(AppTab(picked.first()->data(Qt::UserRole).toInt()));
}
