/*
 * Hands Qt accessible interfaces for registered sliders and for announcers, and holds back value
 * changes while a QuietValue lives. speakValuesAs keeps a slider's functions in a shared table;
 * the factory looks there when Qt asks for an interface, and that interface reads the table again
 * at each query. QuietValue counts its objects in a second table and replaces the process-wide
 * update handler for as long as that table has entries.
 */
#include "ui/accessibility.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace Accessibility {

namespace {

QHash<const QObject *, SpokenValue> &spokenSliders()
{
    static QHash<const QObject *, SpokenValue> sliders;
    return sliders;
}

// How many QuietValues live for each object. An entry goes when its count reaches zero, so an
// empty table means nothing is held back.
QHash<const QObject *, int> &quietObjects()
{
    static QHash<const QObject *, int> objects;
    return objects;
}

class SpokenSlider final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit SpokenSlider(QAbstractSlider *slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // QAccessibleInterface::valueInterface() asks here; without this answer the slider would
        // offer no value.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value || kind == QAccessible::Description)
            return spoken().words(slider()->value());
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return spoken().amount(slider()->value()); }
    // Screen readers move a slider with its keys, as a person does; a value set from outside would
    // bypass what a move means (a seek when released).
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return spoken().amount(slider()->maximum()); }
    QVariant minimumValue() const override { return spoken().amount(slider()->minimum()); }
    QVariant minimumStepSize() const override
    {
        // A difference of two amounts, so that an offset in amount() cancels out: with units /
        // 1000, a minimum of 0 and a single step of 1, it is 0.001 - 0 = 0.001.
        return spoken().amount(slider()->minimum() + slider()->singleStep()) -
               spoken().amount(slider()->minimum());
    }

private:
    QAbstractSlider *slider() const { return static_cast<QAbstractSlider *>(widget()); }
    // Looked up at each call, so a second speakValuesAs for the slider also reaches an interface
    // that already exists.
    SpokenValue spoken() const { return spokenSliders().value(object()); }
};

class AnnouncerInterface final : public QAccessibleObject
{
public:
    explicit AnnouncerInterface(Announcer *announcer) : QAccessibleObject(announcer) {}

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcer()->window());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? announcer()->text() : QString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = announcer()->text().isEmpty();
        return state;
    }
    QRect rect() const override { return {}; }

private:
    Announcer *announcer() const { return static_cast<Announcer *>(object()); }
};

QAccessibleInterface *makeInterface(const QString &, QObject *object)
{
    if (auto *announcer = qobject_cast<Announcer *>(object))
        return new AnnouncerInterface(announcer);
    // Only speakValuesAs fills the table, and it takes a QAbstractSlider, which is what makes the
    // cast valid.
    if (spokenSliders().contains(object))
        return new SpokenSlider(static_cast<QAbstractSlider *>(object));
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

void installFactory()
{
    static bool installed = false;
    if (!std::exchange(installed, true))
        QAccessible::installFactory(makeInterface);
}

QAccessible::UpdateHandler g_passOn = nullptr;

// Installed only while a QuietValue lives: drops the quiet objects' value changes and passes every
// other event on to where it would have gone.
void dropQuietValueChanges(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::ValueChanged && quietObjects().contains(event->object()))
        return;
    // With this handler still in place, updateAccessibility would call straight back into it, so
    // the earlier one stands in during the call. A null g_passOn means Qt's default handling,
    // reached through updateAccessibility.
    QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(g_passOn);
    if (g_passOn)
        g_passOn(event);
    else
        QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

} // namespace

void speakValuesAs(QAbstractSlider *slider, SpokenValue spoken)
{
    installFactory();
    spokenSliders().insert(slider, std::move(spoken));
    // The pointer is only a key here, as the slider is already being destroyed. Removing it keeps
    // a later object at the same address from being taken for this slider.
    QObject::connect(slider, &QObject::destroyed, [slider] { spokenSliders().remove(slider); });
}

QuietValue::QuietValue(QObject *object) : m_object(object)
{
    if (!m_object || !QAccessible::isActive())
        m_object = nullptr;
    if (!m_object)
        return;
    // Only the first entry swaps the handler: a second swap would save dropQuietValueChanges as
    // its own successor, and passing an event on would never end.
    if (quietObjects().isEmpty())
        g_passOn = QAccessible::installUpdateHandler(dropQuietValueChanges);
    ++quietObjects()[m_object];
}

QuietValue::~QuietValue()
{
    if (!m_object)
        return;
    // Two nested values on one object count 1, 2, 1, 0; its changes are heard again only at 0.
    if (--quietObjects()[m_object] == 0)
        quietObjects().remove(m_object);
    if (quietObjects().isEmpty())
        QAccessible::installUpdateHandler(std::exchange(g_passOn, nullptr));
}

Announcer::Announcer(QWidget *window) : QObject(window)
{
    installFactory();
}

QWidget *Announcer::window() const
{
    return static_cast<QWidget *>(parent());
}

void Announcer::announce(const QString &text)
{
    // Stored before the check, so text() is current even when no assistive technology is running.
    m_text = text;
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    // Screen readers speak a notification when it shows.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace Accessibility
