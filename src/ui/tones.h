#pragma once

class QWidget;

// Text in the primary, secondary or tertiary tone of the window text colour. The tone is kept on the
// widget so that a palette change (light to dark) can give every text its new colour.
namespace Tones {

enum Tone { Primary, Secondary, Tertiary };

void set(QWidget *widget, Tone tone);
// Gives every toned widget under `root` its colour from `root`'s current palette.
void applyAll(QWidget *root);

} // namespace Tones
