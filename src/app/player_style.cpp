#include "app/player_style.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QStyleOption>

PlayerStyle::PlayerStyle(const QString &key) : QProxyStyle(key)
{
}

QIcon PlayerStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    if (icon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    const bool rightToLeft =
        (option && option->direction == Qt::RightToLeft) || (!option && QApplication::isRightToLeft());
    const QString stem = rightToLeft
                             ? QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-rtl-")
                             : QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-");
    QIcon arrow;
    for (int size : {8, 16, 32}) {
        // Told the format and not to guess it: guessing asks every plugin first.
        QImageReader reader(stem + QString::number(size) + QStringLiteral(".png"), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage picture = reader.read();
        if (!picture.isNull())
            arrow.addPixmap(QPixmap::fromImage(picture));
    }
    // Qt without its built-in pictures: its own answer, whatever it costs.
    return arrow.isNull() ? QProxyStyle::standardIcon(icon, option, widget) : arrow;
}
