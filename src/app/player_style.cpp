#include "app/player_style.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleOption>

namespace {

// The menu bar's overflow arrow, read from Qt's own pictures when it is first drawn or measured:
// the menu bar builds its overflow button at once, and the arrow shows only when the menus do
// not fit, which the first frame never needs.
class OverflowArrowEngine final : public QIconEngine
{
public:
    OverflowArrowEngine(bool rightToLeft, QPointer<QStyle> fallback)
        : m_rightToLeft(rightToLeft), m_fallback(std::move(fallback))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        arrow().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return arrow().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return arrow().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return arrow().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return arrow().availableSizes(mode, state);
    }
    bool isNull() override { return arrow().isNull(); }
    QIconEngine *clone() const override { return new OverflowArrowEngine(m_rightToLeft, m_fallback); }

private:
    const QIcon &arrow()
    {
        if (m_read)
            return m_arrow;
        m_read = true;
        const QString stem =
            m_rightToLeft ? QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-rtl-")
                          : QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-");
        for (int size : {8, 16, 32}) {
            // Told the format and not to guess it: guessing asks every plugin first.
            QImageReader reader(stem + QString::number(size) + QStringLiteral(".png"), "png");
            reader.setAutoDetectImageFormat(false);
            const QImage picture = reader.read();
            if (!picture.isNull())
                m_arrow.addPixmap(QPixmap::fromImage(picture));
        }
        // Qt without its built-in pictures: the wrapped style's own answer, whatever it costs.
        if (m_arrow.isNull() && m_fallback)
            m_arrow = m_fallback->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        return m_arrow;
    }

    bool m_rightToLeft;
    QPointer<QStyle> m_fallback;
    bool m_read = false;
    QIcon m_arrow;
};

} // namespace

PlayerStyle::PlayerStyle(const QString &key) : QProxyStyle(key)
{
}

QIcon PlayerStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    if (icon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    const bool rightToLeft =
        (option && option->direction == Qt::RightToLeft) || (!option && QApplication::isRightToLeft());
    return QIcon(new OverflowArrowEngine(rightToLeft, baseStyle()));
}
