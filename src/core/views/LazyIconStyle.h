#pragma once
// The application style, with a few standard icons read on first draw. Qt makes a menu
// bar's overflow button, and a line edit's clear button, with their icons at construction;
// reading those icon files probes every image-format plugin, at start-up, for buttons that
// are rarely drawn at all.
#include <QProxyStyle>

class LazyIconStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Wraps a new instance of the style named `key` (the one the application would use).
    explicit LazyIconStyle(const QString &key);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
