/*
 * Draws a list row by adjusting a copy of the item's style option and handing it to the widget's
 * style, which paints the row.
 */
#include "conversations/views/ConversationDelegate.h"

#include <QApplication>
#include <QPainter>

void ConversationDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    QStyleOptionViewItem opt = option;
    // Fills in the text from the index, so the changes below must come after it.
    initStyleOption(&opt, index);
    // One line: line breaks in a title show as spaces.
    opt.text.replace(u'\n', u' ');
    opt.textElideMode = Qt::ElideRight;
    opt.features &= ~QStyleOptionViewItem::WrapText;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

QSize ConversationDelegate::sizeHint(const QStyleOptionViewItem &option,
                                     const QModelIndex &) const {
    // A font 17 pixels high gives a row of 29.
    return {option.rect.width(), option.fontMetrics.height() + 12};
}
