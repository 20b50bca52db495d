#pragma once

// The program's tag reader (the model's readFileMetadata() and readFirstPicture(), answered by the
// tag reader's module), which loads the module the first time a file's tags are read.
namespace TagModule {

// Loads the module now, on the calling thread: for a program that knows it will read tags soon.
void load();

} // namespace TagModule
