#pragma once

#include <QLabel>

// A label that shows at most `maxLines` lines and cuts the rest with an ellipsis at the end of the
// last one. Copying (its menu or Ctrl+C) gives the whole text when the shown text is cut.
class ElidingLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(int maxLines, QWidget *parent = nullptr);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString &text);
    bool isElided() const { return text() != m_fullText; }

    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString elided(int width) const;
    void copy() const;

    int m_maxLines;
    QString m_fullText;
};
