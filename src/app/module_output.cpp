#include "app/module_output.h"

#include "app/module_loader.h"
#include "app/output_module_entry.h"

#include <QCoreApplication>

#include <mutex>
#include <thread>

namespace {

struct Entries
{
    OrvellaOutputFactoryFunction makeFactory = nullptr;
    OrvellaStartOutputFunction start = nullptr;
    QString error;
};

// Loaded once for the whole process: the first caller loads, any other waits for it.
const Entries &entries()
{
    static const Entries loaded = [] {
        Entries result;
        QString why;
        result.makeFactory = reinterpret_cast<OrvellaOutputFactoryFunction>(
            ModuleLoader::symbol(ModuleOutputFactory::moduleFileName, orvellaOutputFactorySymbol, &why));
        if (result.makeFactory)
            result.start = reinterpret_cast<OrvellaStartOutputFunction>(
                ModuleLoader::symbol(ModuleOutputFactory::moduleFileName, orvellaStartOutputSymbol, &why));
        if (!result.makeFactory || !result.start) {
            result.makeFactory = nullptr;
            result.error = QCoreApplication::translate("ModuleOutputFactory",
                                                       "No se puede cargar la salida de sonido: %1")
                               .arg(why);
        }
        return result;
    }();
    return loaded;
}

// The thread of startInBackground(); the process waits for it on its way out.
struct BackgroundLoad
{
    std::thread thread;
    ~BackgroundLoad()
    {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

ModuleOutputFactory::ModuleOutputFactory() = default;

ModuleOutputFactory::~ModuleOutputFactory() = default;

AudioOutputFactory *ModuleOutputFactory::loaded()
{
    if (!m_tried) {
        m_tried = true;
        const Entries &module = entries();
        if (module.makeFactory)
            m_factory.reset(module.makeFactory());
        else
            m_error = module.error;
    }
    return m_factory.get();
}

AudioOutputResult ModuleOutputFactory::create(const QUrl &url)
{
    if (AudioOutputFactory *factory = loaded())
        return factory->create(url);
    return {nullptr, m_error};
}

void ModuleOutputFactory::openAhead(const QUrl &url)
{
    if (AudioOutputFactory *factory = loaded())
        factory->openAhead(url);
}

void ModuleOutputFactory::startInBackground()
{
    static BackgroundLoad load;
    static std::once_flag once;
    std::call_once(once, [] {
        load.thread = std::thread([] {
            if (const OrvellaStartOutputFunction start = entries().start)
                start();
        });
    });
}
