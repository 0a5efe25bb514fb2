#include "app/views/ShortcutsWindow.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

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
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("ShortcutsWindow", text);
    };
    return {
        {tr("Window"),
         {
             {{QKeySequence(Qt::CTRL | Qt::Key_1)}, tr("Show the models")},
             {{QKeySequence(Qt::CTRL | Qt::Key_2)}, tr("Show the chats")},
             {{QKeySequence(Qt::CTRL | Qt::Key_3)}, tr("Show the server")},
             {{QKeySequence(Qt::CTRL | Qt::Key_Comma)}, tr("Open the settings")},
             {{QKeySequence(Qt::CTRL | Qt::Key_Question)}, tr("Show these keyboard shortcuts")},
             {{QKeySequence(Qt::CTRL | Qt::Key_W)},
              tr("Close the window (to the tray while its icon shows)")},
             {{QKeySequence(Qt::CTRL | Qt::Key_Q)}, tr("Quit Vantrel")},
             {{QKeySequence(Qt::Key_Tab), QKeySequence(Qt::SHIFT | Qt::Key_Tab)},
              tr("Move to the next or the previous control")},
         }},
        {tr("Chat"),
         {
             {{QKeySequence(QKeySequence::New)}, tr("Start a new chat")},
             {{QKeySequence(QKeySequence::Find)}, tr("Search the chats")},
             {{QKeySequence(Qt::Key_F2)}, tr("Rename the selected chat")},
             {{QKeySequence(QKeySequence::Delete)},
              tr("Delete the selected chat (in the list of chats)")},
             {{QKeySequence(Qt::Key_Escape)}, tr("Stop the answer being written")},
             {{QKeySequence(Qt::Key_Enter)}, tr("Send the message (in the message field)")},
             {{QKeySequence(Qt::SHIFT | Qt::Key_Enter)},
              tr("Start a new line (in the message field)")},
         }},
    };
}

} // namespace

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
        heading->setFirstColumnSpanned(true);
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
    list_->expandAll();
    column->addWidget(list_, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("shortcutsButtons"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeShortcuts"));
    close->setAccessibleName(close->text());
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    column->addWidget(buttons);
    resize(500, 440);
}
