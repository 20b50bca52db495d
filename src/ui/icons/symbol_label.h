#pragma once

#include <QWidget>

// A symbol drawn in the secondary text tone, centred in a frame of its own; not clickable.
class SymbolLabel final : public QWidget
{
    Q_OBJECT

public:
    SymbolLabel(const QString &symbol, int symbolSize, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_symbol;
    int m_symbolSize;
};
