#pragma once

#include <QWidget>

class PlayerManager;
class QPushButton;

// What an empty playlist shows: a note list, "La playlist está vacía", the kinds of files that can
// be added, and a button that opens the open panel.
class EmptyPlaylistView final : public QWidget
{
    Q_OBJECT

public:
    EmptyPlaylistView(PlayerManager &player, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyAccent();

    QPushButton *m_choose = nullptr;
};
