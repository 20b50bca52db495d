#pragma once

#include <QString>

// The parts of the player that an empty start does not need (the GStreamer output, the tag reader)
// are built as modules of their own, loaded the first time they are used, so that a start with
// nothing to open maps none of their libraries. A module is looked for in lib/orvella/modules
// beside the installed program (bin/../lib/orvella/modules), then beside the program itself (the
// build tree); never along a search path.
namespace ModuleLoader {

// The address of `symbol` in the module file `fileName`, loading the module on the first call (it
// is never unloaded); nullptr when the module or the symbol cannot be found, with the loader's
// reason in `error`. Safe to call from any thread.
void *symbol(const char *fileName, const char *symbol, QString *error);

} // namespace ModuleLoader
