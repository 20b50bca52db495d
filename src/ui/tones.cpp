/*
 * Writes a tone's colour into the widget's own palette and records the tone as a dynamic property,
 * which applyAll() reads back to recolour the widgets that carry it.
 */
#include "ui/tones.h"

#include "ui/style.h"

#include <QVariant>
#include <QWidget>

namespace Tones {

namespace {

constexpr const char *property = "orvellaTone";

void apply(QWidget *widget, Tone tone, const QPalette &source)
{
    const QColor color = tone == Primary     ? Style::primary(source)
                         : tone == Secondary ? Style::secondary(source)
                                             : Style::tertiary(source);
    QPalette palette = widget->palette();
    // Skips setPalette(), and the palette change event it sends, when nothing would change.
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

void set(QWidget *widget, Tone tone)
{
    widget->setProperty(property, int(tone));
    // The parent's palette comes first because the widget's own may be toned already: Secondary
    // set twice from it would give 0.55 times 0.55, about 0.30.
    const QWidget *parent = widget->parentWidget();
    apply(widget, tone, parent ? parent->palette() : widget->palette());
}

void applyAll(QWidget *root)
{
    const QPalette source = root->palette();
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        const QVariant tone = widget->property(property);
        if (tone.isValid())
            apply(widget, Tone(tone.toInt()), source);
    }
}

} // namespace Tones
