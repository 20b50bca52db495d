#pragma once

#include "engine_rig.h"
#include "ui/controls/transport_actions.h"
#include "ui/window/content_view.h"

#include <QCoreApplication>
#include <QSize>
#include <QTest>

#include <memory>

// The window's content on a fresh engine with fake outputs, shown: what each window test function
// starts from. A test class derives from it beside QObject, so `rig` and `view` read as its own.
struct WindowFixture
{
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<TransportActions> transport;
    std::unique_ptr<ContentView> view;

    // Builds the engine and the view and shows the view at `size`; false when it never appeared.
    [[nodiscard]] bool openWindow(QSize size)
    {
        rig = std::make_unique<EngineRig>();
        transport = std::make_unique<TransportActions>(*rig->engine);
        view = std::make_unique<ContentView>(*rig->engine, *transport);
        view->resize(size);
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    // The view goes first: it holds on to the actions and the engine.
    void closeWindow()
    {
        view.reset();
        transport.reset();
        rig.reset();
    }

    // Runs the refresh the engine's announcements scheduled, and the one that refresh may schedule.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};
