#include "app/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace ModuleLoader {

void *symbol(const char *fileName, const char *symbol, QString *error)
{
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    const std::filesystem::path folder = program.parent_path();
    void *module = nullptr;
    QString why;
    for (const std::filesystem::path &candidate :
         {folder / ".." / "lib" / "orvella" / "modules" / fileName, folder / fileName}) {
        if (failed || !std::filesystem::is_regular_file(candidate, failed)) {
            failed.clear();
            continue;
        }
        // Symbols stay local to the module: the copies of the player's own code built into it
        // never stand in for the program's, nor the other way round. Bound when first called, as
        // the libraries a program links are: binding all of GStreamer's at once costs the load
        // time for functions never called (the module is linked with no undefined symbol).
        module = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (module)
            break;
        why = QString::fromLocal8Bit(dlerror());
    }
    if (!module) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("%1 no está instalado junto al programa")
                                         .arg(QString::fromLocal8Bit(fileName))
                                   : why;
        return nullptr;
    }
    void *address = dlsym(module, symbol);
    if (!address && error)
        *error = QString::fromLocal8Bit(dlerror());
    return address;
}

} // namespace ModuleLoader
