#include "eliding_label.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTextLayout>

ElidingLabel::ElidingLabel(int maxLines, QWidget *parent) : QLabel(parent), m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(maxLines > 1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidingLabel::setFullText(const QString &text)
{
    if (text == m_fullText && !this->text().isNull())
        return;
    m_fullText = text;
    const QString shown = elided(contentsRect().width());
    if (shown != this->text())
        setText(shown);
}

QString ElidingLabel::elided(int width) const
{
    if (width <= 0)
        return m_fullText;
    const QFontMetrics metrics(font());
    if (m_maxLines <= 1)
        return metrics.elidedText(m_fullText, Qt::ElideRight, width);

    QTextLayout layout(m_fullText, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString result;
    for (int line = 0;; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        if (line == m_maxLines - 1) {
            // The last line allowed takes the rest of the text, cut to its width.
            const QString rest = m_fullText.mid(textLine.textStart());
            const QString lastLine = metrics.elidedText(rest, Qt::ElideRight, width);
            result += lastLine;
            break;
        }
        result += m_fullText.mid(textLine.textStart(), textLine.textLength());
    }
    layout.endLayout();
    return result;
}

QSize ElidingLabel::minimumSizeHint() const
{
    return {0, QFontMetrics(font()).height()};
}

int ElidingLabel::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    if (m_maxLines <= 1)
        return metrics.height();
    const int textWidth = width - contentsMargins().left() - contentsMargins().right();
    const QRect bounds = metrics.boundingRect(QRect(0, 0, qMax(1, textWidth), 1 << 20),
                                              Qt::TextWordWrap | Qt::TextWrapAnywhere, elided(textWidth));
    return qMax(metrics.height(), bounds.height()) + contentsMargins().top() + contentsMargins().bottom();
}

void ElidingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    const QString shown = elided(contentsRect().width());
    if (shown != text())
        setText(shown);
}

void ElidingLabel::copy() const
{
    // A selection that reaches the ellipsis stands for the text the ellipsis hides.
    QString copied = hasSelectedText() ? selectedText() : m_fullText;
    if (isElided() && (!hasSelectedText() || selectionStart() + copied.size() >= text().size())) {
        const int start = hasSelectedText() ? selectionStart() : 0;
        copied = m_fullText.mid(start);
    }
    QApplication::clipboard()->setText(copied);
}

void ElidingLabel::contextMenuEvent(QContextMenuEvent *event)
{
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        QLabel::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    menu.addAction(tr("Copiar"), this, &ElidingLabel::copy);
    menu.exec(event->globalPos());
}

void ElidingLabel::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QLabel::keyPressEvent(event);
}
