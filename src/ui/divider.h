#pragma once

#include <QWidget>

// A one-point separator line in the window text colour, faint, at `opacity` of a standard divider.
class Divider final : public QWidget
{
public:
    Divider(qreal opacity, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_opacity;
};
