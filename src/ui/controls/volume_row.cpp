#include "ui/controls/volume_row.h"

#include "engine/player_manager.h"
#include "ui/accessibility.h"
#include "ui/controls/playlist_buttons.h"
#include "ui/icons/symbol_label.h"
#include "ui/style.h"
#include "ui/tones.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <cmath>

namespace {

// The volume slider: a press on the groove puts the knob under the pointer (and goes on as a drag
// from there), and each notch of the mouse wheel moves it by 5 %.
class VolumeSlider final : public QSlider
{
public:
    explicit VolumeSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle =
                style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            if (!handle.contains(event->position().toPoint())) {
                const QRect groove =
                    style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
                const int span = groove.width() - handle.width();
                const int offset = int(event->position().x()) - groove.x() - handle.width() / 2;
                setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(),
                                                                  qBound(0, offset, qMax(0, span)),
                                                                  qMax(1, span), option.upsideDown));
            }
        }
        // The knob is under the pointer now: the press takes hold of it, so a drag carries on.
        QSlider::mousePressEvent(event);
    }

    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        const int steps = qAbs(delta.y()) >= qAbs(delta.x()) ? delta.y() : -delta.x();
        // Fine-grained wheels and touchpads send parts of a notch: they add up to whole ones.
        m_wheel += event->inverted() ? -steps : steps;
        const int notches = m_wheel / QWheelEvent::DefaultDeltasPerStep;
        m_wheel -= notches * QWheelEvent::DefaultDeltasPerStep;
        if (notches != 0)
            setValue(value() + notches * (maximum() - minimum()) / 20);
        event->accept();
    }

private:
    int m_wheel = 0;
};

} // namespace

QString volumeSymbol(double volume)
{
    if (volume == 0)
        return QStringLiteral("speaker.slash.fill");
    if (volume >= 0 && volume < 0.34)
        return QStringLiteral("speaker.wave.1.fill");
    if (volume >= 0.34 && volume < 0.67)
        return QStringLiteral("speaker.wave.2.fill");
    return QStringLiteral("speaker.wave.3.fill");
}

QString volumePercentText(double volume)
{
    const double percent = volume * 100;
    // Truncated toward zero, never rounded: 0.29 * 100 is just below 29.
    const long long whole =
        std::isfinite(percent) ? static_cast<long long>(std::trunc(std::clamp(percent, -1e15, 1e15))) : 0;
    return QString::number(whole) + QStringLiteral(" %");
}

VolumeRow::VolumeRow(PlayerManager &player, QWidget *parent) : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("volumeRow"));

    m_buttons = new PlaylistButtons(player, this);

    m_symbol = new SymbolLabel(volumeSymbol(player.volume()), 16, this);
    m_symbol->setObjectName(QStringLiteral("volumeSymbol"));
    m_symbol->setFixedWidth(20);

    m_slider = new VolumeSlider(this);
    m_slider->setObjectName(QStringLiteral("volumeSlider"));
    // Read as "75 %", in percent, not in the slider's steps.
    Accessibility::speakValuesAs(m_slider,
                                 {[](int steps) { return std::trunc(double(steps) * 100 / sliderSteps); },
                                  [](int steps) { return volumePercentText(double(steps) / sliderSteps); }});
    m_slider->setToolTip(tr("Volumen"));
    m_slider->setAccessibleName(m_slider->toolTip());
    m_slider->setFixedWidth(145);
    m_slider->setRange(0, sliderSteps);
    // The keyboard moves it as the wheel does: 5 % an arrow, 10 % a page.
    m_slider->setSingleStep(sliderSteps / 20);
    m_slider->setPageStep(sliderSteps / 10);
    // A click gives it the keyboard too, so the arrows go on from where the pointer put it.
    m_slider->setFocusPolicy(Qt::StrongFocus);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            m_player.setVolume(double(value) / sliderSteps);
    });

    m_percent = new QLabel(this);
    m_percent->setObjectName(QStringLiteral("volumePercentLabel"));
    m_percent->setFont(Style::font(11, QFont::Normal, true));
    m_percent->setFixedWidth(38);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Tones::set(m_percent, Tones::Secondary);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_buttons);
    row->addStretch(1);
    row->addWidget(m_symbol);
    row->addWidget(m_slider);
    row->addWidget(m_percent);
    refresh();
}

void VolumeRow::refresh()
{
    const double volume = m_player.volume();
    m_symbol->setSymbol(volumeSymbol(volume));
    const int position =
        std::isfinite(volume) ? int(std::lround(std::clamp(volume, 0.0, 1.0) * sliderSteps)) : 0;
    if (m_slider->value() != position && !m_slider->isSliderDown()) {
        m_refreshing = true; // showing the engine's value is not a user's change
        const Accessibility::QuietValue quiet(m_slider);
        m_slider->setValue(position);
        m_refreshing = false;
    }
    const QString percent = volumePercentText(volume);
    if (m_percent->text() != percent)
        m_percent->setText(percent);
    m_buttons->refresh();
}
