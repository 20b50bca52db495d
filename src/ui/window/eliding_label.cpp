#include "ui/window/eliding_label.h"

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
    // Until a layout has given the label its width, there is no width to cut the text to (only
    // the default one of a new widget): the text is cut when the width comes, in resizeEvent.
    const QString shown = elided(testAttribute(Qt::WA_Resized) ? contentsRect().width() : 0);
    if (shown != this->text())
        setText(shown);
}

QString ElidingLabel::elided(int width) const
{
    // A few lines never show more than a few hundred characters: lay out no more than that, so
    // that a tag of megabytes costs what a title does.
    constexpr qsizetype enough = 2048;
    const QString text = m_fullText.size() > enough ? m_fullText.left(enough) + QChar(0x2026) : m_fullText;
    if (width <= 0)
        return text;
    const QFontMetrics metrics(font());
    if (m_maxLines <= 1)
        return metrics.elidedText(text, Qt::ElideRight, width);

    QTextLayout layout(text, font());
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
            const QString rest = text.mid(textLine.textStart());
            const QString lastLine = metrics.elidedText(rest, Qt::ElideRight, width);
            result += lastLine;
            break;
        }
        result += text.mid(textLine.textStart(), textLine.textLength());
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
