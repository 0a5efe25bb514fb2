/*
 * Builds a read-only window from one fixed table of key sequences and translated actions, as a
 * tree with a bold heading for each group. The table is built afresh by each call to groups(), and
 * the constructor calls it twice: once to make the rows and once to measure the texts for the
 * window's width. Nothing here binds a key, so an edit to the table changes what is shown and not
 * what a key does.
 */
#include "app/views/ShortcutsWindow.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// One row of the list. Several sequences in keys are alternatives, not keys pressed one after
// another: the Tab row holds Tab and Shift+Tab and shows them on two lines.
struct Entry {
    QList<QKeySequence> keys;
    QString what;
};

struct Group {
    QString title;
    QList<Entry> entries;
};

// The keys as the owners set them: the menus of the main window, the chat screen's own
// shortcuts and the keys the message field reads itself. A test holds this list to them.
QList<Group> groups() {
    // Translation happens here, when the table is built. QT_TRANSLATE_NOOP only marks the literal
    // for the translation tools, so its context must be the same "ShortcutsWindow" as in this
    // lookup, or the text stays in the source language.
    const auto text = [](const char *source) {
        return QCoreApplication::translate("ShortcutsWindow", source);
    };
    // New, Find and Delete are standard keys, for which Qt takes the platform's first binding; the
    // other rows name fixed keys.
    return {
        {text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Window")),
         {
             {{QKeySequence(Qt::CTRL | Qt::Key_1)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Show the models"))},
             {{QKeySequence(Qt::CTRL | Qt::Key_2)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Show the chats"))},
             {{QKeySequence(Qt::CTRL | Qt::Key_3)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Show the server"))},
             {{QKeySequence(Qt::CTRL | Qt::Key_Comma)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Open the settings"))},
             {{QKeySequence(Qt::CTRL | Qt::Key_Question)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Show these keyboard shortcuts"))},
             {{QKeySequence(Qt::CTRL | Qt::Key_W)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow",
                                     "Close the window (to the tray while its icon shows)"))},
             {{QKeySequence(Qt::CTRL | Qt::Key_Q)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Quit Vantrel"))},
             {{QKeySequence(Qt::Key_Tab), QKeySequence(Qt::SHIFT | Qt::Key_Tab)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow",
                                     "Move to the next or the previous control"))},
         }},
        {text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Chat")),
         {
             {{QKeySequence(QKeySequence::New)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Start a new chat"))},
             {{QKeySequence(QKeySequence::Find)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Search the chats"))},
             {{QKeySequence(Qt::Key_F2)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Rename the selected chat"))},
             {{QKeySequence(QKeySequence::Delete)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow",
                                     "Delete the selected chat (in the list of chats)"))},
             {{QKeySequence(Qt::Key_Escape)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Stop the answer being written"))},
             {{QKeySequence(Qt::Key_Enter)},
              text(
                  QT_TRANSLATE_NOOP("ShortcutsWindow", "Send the message (in the message field)"))},
             {{QKeySequence(Qt::SHIFT | Qt::Key_Enter)},
              text(
                  QT_TRANSLATE_NOOP("ShortcutsWindow", "Start a new line (in the message field)"))},
             {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
              text(QT_TRANSLATE_NOOP("ShortcutsWindow", "Attach files to the message"))},
         }},
    };
}

} // namespace

// Qt::Window makes this a top-level window even when a parent is given; the parent still owns it
// and deletes it.
ShortcutsWindow::ShortcutsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("shortcutsWindow"));
    setWindowTitle(tr("Keyboard Shortcuts"));
    auto *column = new QVBoxLayout(this);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("shortcutsList"));
    list_->setAccessibleName(tr("Keyboard shortcuts"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({tr("Keys"), tr("Action")});
    list_->setRootIsDecorated(false);
    // The user can't fold a group, so every row stays in view once expandAll() has run below.
    list_->setItemsExpandable(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setWordWrap(true);
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(true);
    for (const Group &g : groups()) {
        auto *heading = new QTreeWidgetItem(list_, {g.title});
        QFont bold = heading->font(0);
        bold.setBold(true);
        heading->setFont(0, bold);
        // Spanning is a setting of the view, so the heading must already be in the tree; passing
        // list_ to its constructor saw to that.
        heading->setFirstColumnSpanned(true);
        // Enabled alone leaves out the selectable flag, and the text is still drawn in its normal
        // colour, not greyed.
        heading->setFlags(Qt::ItemIsEnabled);
        for (const Entry &e : g.entries) {
            QStringList keys;
            for (const QKeySequence &k : e.keys)
                keys << k.toString(QKeySequence::NativeText);
            // One line per sequence: each one is a way to do it.
            auto *item = new QTreeWidgetItem(heading, {keys.join(QLatin1Char('\n')), e.what});
            item->setFlags(Qt::ItemIsEnabled);
            item->setData(1, Qt::AccessibleTextRole, e.what);
        }
    }
    // This comes after the rows are added: groups start folded, and with expanding turned off the
    // user could not open them.
    list_->expandAll();
    column->addWidget(list_, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("shortcutsButtons"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeShortcuts"));
    close->setAccessibleName(close->text());
    // The Close button has the reject role, so its click arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    column->addWidget(buttons);
    // Wide enough for the longest action on one line, in every language.
    const QFontMetrics metrics = list_->fontMetrics();
    // Both widths are maxima over all groups, measured in the list's own font.
    int keysWidth = 0;
    int whatWidth = 0;
    for (const Group &g : groups())
        for (const Entry &e : g.entries) {
            // Each sequence is measured alone because each has its own line: the column needs the
            // widest one, not their sum.
            for (const QKeySequence &k : e.keys)
                keysWidth = qMax(keysWidth,
                                 metrics.horizontalAdvance(k.toString(QKeySequence::NativeText)));
            whatWidth = qMax(whatWidth, metrics.horizontalAdvance(e.what));
        }
    // The 90 is room beyond the bare text. With keys 120 and actions 400 wide the window becomes
    // 610 wide; with 80 and 300 the sum is 470 and the minimum of 500 applies.
    const int content = keysWidth + whatWidth + 90;
    resize(qMax(500, content), 440);
}
