#include "app/module_output.h"

#include "app/module_loader.h"
#include "app/output_module_entry.h"

#include <QCoreApplication>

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
    // The module loads here, on the calling thread, as its libraries would have loaded with the
    // program: a load on a thread of its own would hold up the caller's next load of a library
    // (the window's plugins), and the first open ahead would wait for it all the same.
    if (const OrvellaStartOutputFunction start = entries().start)
        start();
}
