#pragma once

// The player's texts are written in Spanish in the source. Where a count chooses the words
// ("1 canción", "12 canciones"), tr() is given the count and Qt picks the form, which it does only
// through a loaded translation with plural forms: a Spanish one is built into the program.
namespace PlayerTexts {

// Installs the built-in Spanish texts on the running application (once, however often it is
// called), before anything shows a text. False when there is no application or they would not load.
bool install();

} // namespace PlayerTexts
