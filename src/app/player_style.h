#pragma once

#include <QProxyStyle>

// The application's style: the desktop's own, unchanged but for how one built-in icon is read.
// Qt reads the menu bar's overflow arrow (a PNG of its own) without naming its format, which makes
// it load and ask every image-format plugin (WebP, TIFF, MNG and their libraries) while the window
// is being built; this reads the same pictures, as PNG, and only once the arrow is first drawn or
// measured (it shows only when the menus do not fit the window).
class PlayerStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    // `key` names the style to wrap, as QStyleFactory knows it.
    explicit PlayerStyle(const QString &key);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
